// The card reader a window uses, and a real reader through the machine's input devices.
//
// USB magnetic-stripe readers on Linux present themselves as keyboards ("keyboard wedge"): a
// swipe arrives on the reader's event device (/dev/input/eventN) as key presses typing the
// tracks, "%B...^...^...?;...=...?" and Enter. InputCardReader reads that device, takes it for
// itself while open (EVIOCGRAB, so the tracks are not typed into another window), decodes the
// keys, and raises the card-data event on the owner's thread through a post function.
//
// OpenCardReader picks the reader from the setting KJ_CARD_READER:
//   "simulated"   the simulated reader, attached (the demo and the browser front end: the page
//                 can swipe it)
//   "none"        no reader (the window says none was detected)
//   a path        that event device
//   unset or ""   the first device under /dev/input/by-id whose name tells a card reader
//                 ("...card...", "...swipe...", "...stripe...", "...msr...", "...magtek..."),
//                 ending in "-event-kbd"; none: no reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/devices/card_reader.h"
#include "platform/devices/simulated_card_reader.h"

namespace platform::devices {

// The longest line (all tracks of one swipe) a reader may type; a longer one is a failed read.
inline constexpr std::size_t kMaxSwipeLine = 512;

// One key event as the kernel gives it (struct input_event's type, code and value).
struct KeyEvent {
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
};

// What a line of keys gave.
struct SwipeLine {
  bool complete = false;  // Enter ended a line
  bool failed = false;    // too long, or a key that is no track character
  std::string text;
};

// Keys to characters as a US keyboard types them (the layout every wedge reader emits), shift
// included; Enter ends the line. Bounded: a line longer than kMaxSwipeLine fails.
class KeyLineDecoder {
 public:
  // Feeds one event; returns the line when Enter ended it (then starts a new one).
  std::optional<SwipeLine> Feed(const KeyEvent& event);

 private:
  std::string line_;
  bool shift_ = false;
  bool failed_ = false;
};

// A typed line as a read: track 1 ("%...?"), track 2 (";...?") and track 3 (";...?" or "+...?"
// after track 2) in the clear, track 1 also as the card text. A track the reader marks as unread
// ("%E?", ";E?") is left empty; nullopt when no track was read or the line is not tracks.
std::optional<CardRead> ParseSwipeLine(std::string_view line);

class InputCardReader final : public CardReader {
 public:
  // `post` runs its task on the thread that owns the window (any thread may call it).
  InputCardReader(std::string device_path, std::function<void(std::function<void()>)> post);
  ~InputCardReader() override;
  InputCardReader(const InputCardReader&) = delete;
  InputCardReader& operator=(const InputCardReader&) = delete;

  bool ReaderOpen() const override { return fd_ >= 0; }
  // Opens the device and starts reading (fails quietly when it cannot be opened), or stops.
  void SetReaderOpen(bool open) override;
  std::string CardData() const override { return last_.card_data; }
  std::string TrackData(int n) const override;
  std::string ReadableTrack(int) const override { return {}; }  // not an encrypting reader
  std::int32_t ValueA() const override { return 0; }
  std::string ValueB() const override { return {}; }
  std::string ValueC() const override { return {}; }
  std::string ValueD() const override { return {}; }
  // A keyboard reader has no flash memory: every command fails.
  int SendCommand(const std::string& command, std::string& reply) override;

  const std::string& device_path() const { return path_; }

 private:
  void ReadLoop(int fd, int stop_fd, std::shared_ptr<int> alive);
  void Close();

  std::string path_;
  std::function<void(std::function<void()>)> post_;
  int fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
  CardRead last_;  // owner thread only
  // Posted tasks hold this weakly: they do nothing once the reader is gone or closed.
  std::shared_ptr<int> alive_;
};

struct CardReaderChoice {
  std::string setting;                   // KJ_CARD_READER
  std::string device_dir = "/dev/input/by-id";
  std::function<void(std::function<void()>)> post;  // the window's thread
};

// The setting as the environment gives it.
CardReaderChoice CardReaderChoiceFromEnvironment(std::function<void(std::function<void()>)> post);

// The reader the choice names; a detached simulated reader when there is none, so the window
// says that no reader was found.
std::shared_ptr<CardReader> OpenCardReader(const CardReaderChoice& choice);

}  // namespace platform::devices
