/*
 * Reads a magnetic card reader that presents itself as a keyboard, through Linux input events. A
 * background thread waits on the device, feeds its key events to a decoder that collects
 * characters until Enter, and splits each finished line into tracks. The result is handed to the
 * caller's post function, and only the posted function stores the read and calls the handlers.
 * Opening starts the thread; closing wakes and joins it before the descriptors are released. A
 * factory at the end chooses between this reader, a simulated one and a detached one from a
 * setting.
 */
#include "platform/devices/input_card_reader.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::devices {

namespace {

// A key's character on a US keyboard, without and with shift; 0 for keys that type none.
struct KeyChars {
  char plain;
  char shifted;
};

// Digits and letter rows are looked up by their distance from the first key of the row, as Linux
// numbers each row from left to right. Shift with KEY_5 is index 4, '%', which starts track 1.
// Keypad digits are not covered and give {0, 0}.
KeyChars CharsOf(std::uint16_t code) {
  static constexpr std::string_view kDigits = "1234567890";
  static constexpr std::string_view kDigitsShifted = "!@#$%^&*()";
  if (code >= KEY_1 && code <= KEY_0) {
    return {kDigits[code - KEY_1], kDigitsShifted[code - KEY_1]};
  }
  static constexpr std::string_view kTop = "qwertyuiop";
  static constexpr std::string_view kMiddle = "asdfghjkl";
  static constexpr std::string_view kBottom = "zxcvbnm";
  auto letter = [](char c) {
    return KeyChars{c, static_cast<char>(std::toupper(static_cast<unsigned char>(c)))};
  };
  if (code >= KEY_Q && code <= KEY_P) return letter(kTop[code - KEY_Q]);
  if (code >= KEY_A && code <= KEY_L) return letter(kMiddle[code - KEY_A]);
  if (code >= KEY_Z && code <= KEY_M) return letter(kBottom[code - KEY_Z]);
  switch (code) {
    case KEY_MINUS: return {'-', '_'};
    case KEY_EQUAL: return {'=', '+'};
    case KEY_LEFTBRACE: return {'[', '{'};
    case KEY_RIGHTBRACE: return {']', '}'};
    case KEY_SEMICOLON: return {';', ':'};
    case KEY_APOSTROPHE: return {'\'', '"'};
    case KEY_GRAVE: return {'`', '~'};
    case KEY_BACKSLASH: return {'\\', '|'};
    case KEY_COMMA: return {',', '<'};
    case KEY_DOT: return {'.', '>'};
    case KEY_SLASH: return {'/', '?'};
    case KEY_SPACE: return {' ', ' '};
    default: return {0, 0};
  }
}

// The track that starts at `at` (its start sentinel) and ends at the next '?', or "" when it
// has no end.
std::string_view TrackAt(std::string_view line, std::size_t at) {
  const std::size_t end = line.find('?', at + 1);
  if (end == std::string_view::npos) return {};
  return line.substr(at, end - at + 1);
}

// A track the reader could not read arrives as its start sentinel, 'E' and '?', for example "%E?".
bool Unread(std::string_view track) { return track.size() == 3 && track[1] == 'E'; }

}  // namespace

// Returns a line only on Enter; every other event gives nothing and just changes the state kept
// between calls.
std::optional<SwipeLine> KeyLineDecoder::Feed(const KeyEvent& event) {
  if (event.type != EV_KEY) return std::nullopt;
  if (event.code == KEY_LEFTSHIFT || event.code == KEY_RIGHTSHIFT) {
    shift_ = event.value != 0;
    return std::nullopt;
  }
  if (event.value != 1) return std::nullopt;  // releases and repeats type nothing
  if (event.code == KEY_ENTER || event.code == KEY_KPENTER) {
    // Enter hands over the text and the failure flag, then resets both, so a bad swipe does not
    // spoil the next one.
    SwipeLine line{true, failed_, std::move(line_)};
    line_.clear();
    failed_ = false;
    return line;
  }
  const KeyChars chars = CharsOf(event.code);
  const char c = shift_ ? chars.shifted : chars.plain;
  // A key that types nothing, or a character beyond kMaxSwipeLine, spoils the whole line. Later
  // characters are dropped, but the line still ends at Enter and is reported as failed.
  if (c == 0 || line_.size() >= kMaxSwipeLine) {
    failed_ = true;
    return std::nullopt;
  }
  if (!failed_) line_.push_back(c);
  return std::nullopt;
}

// Tracks must follow each other with nothing between or after them, and at least one must have
// been read. "%E?;1=2?" skips track 1, moves on by 3 and stores ";1=2?" as the second track; "%E?"
// alone gives nothing.
std::optional<CardRead> ParseSwipeLine(std::string_view line) {
  CardRead read;
  bool any = false;
  std::size_t at = 0;
  if (!line.empty() && line[0] == '%') {
    const std::string_view track = TrackAt(line, 0);
    if (track.empty()) return std::nullopt;
    if (!Unread(track)) {
      read.tracks[0] = std::string(track);
      read.card_data = read.tracks[0];
      any = true;
    }
    at = track.size();
  }
  for (int n = 1; n <= 2 && at < line.size(); ++n) {
    const char start = line[at];
    // The slot follows from the position in the line: the second track must start with ';', the
    // third with ';' or '+'.
    if (start != ';' && !(n == 2 && start == '+')) return std::nullopt;
    const std::string_view track = TrackAt(line, at);
    if (track.empty()) return std::nullopt;
    if (!Unread(track)) {
      read.tracks[n] = std::string(track);
      any = true;
    }
    at += track.size();
  }
  if (at != line.size() || !any) return std::nullopt;
  return read;
}

InputCardReader::InputCardReader(std::string device_path,
                                 std::function<void(std::function<void()>)> post)
    : path_(std::move(device_path)), post_(std::move(post)) {}

InputCardReader::~InputCardReader() { Close(); }

std::string InputCardReader::TrackData(int n) const {
  return n >= 1 && n <= 3 ? last_.tracks[n - 1] : std::string();
}

int InputCardReader::SendCommand(const std::string& /*command*/, std::string& reply) {
  reply.clear();
  return -1;
}

void InputCardReader::SetReaderOpen(bool open) {
  if (!open) {
    Close();
    return;
  }
  if (fd_ >= 0) return;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A failed open is not reported; the reader just stays closed.
  if (fd < 0) return;
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    ::close(fd);
    return;
  }
  // Only this program sees the reader's keys while it is open (a file in tests refuses this).
  (void)::ioctl(fd, EVIOCGRAB, 1);
  fd_ = fd;
  stop_fd_ = stop_fd;
  // This token stands for the current opening. Posted reads hold it weakly, so dropping it in
  // Close cancels them.
  alive_ = std::make_shared<int>(0);
  thread_ = std::thread(&InputCardReader::ReadLoop, this, fd, stop_fd, alive_);
}

void InputCardReader::Close() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  (void)::ioctl(fd_, EVIOCGRAB, 0);
  ::close(fd_);
  ::close(stop_fd_);
  fd_ = stop_fd_ = -1;
  alive_.reset();  // reads posted and not yet run are dropped
  last_ = CardRead{};
}

void InputCardReader::ReadLoop(int fd, int stop_fd, std::shared_ptr<int> alive) {
  const std::weak_ptr<int> weak = alive;
  // The thread gives up its own reference, leaving alive_ as the only owner; otherwise the token
  // would outlive Close while the thread held it.
  alive.reset();
  KeyLineDecoder decoder;
  std::array<unsigned char, sizeof(input_event) * 64> buffer;
  std::size_t held = 0;  // bytes of a partial event kept from the last read
  for (;;) {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stopping is checked before reading, so keys still waiting do not delay Close.
    if (fds[0].revents != 0) return;
    const ssize_t got = ::read(fd, buffer.data() + held, buffer.size() - held);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;  // the device went away (unplugged) or the file ended
    held += static_cast<std::size_t>(got);
    std::size_t used = 0;
    // Only whole events are decoded. With 24-byte events and 60 bytes held, two are used and 12
    // bytes move to the front for the next read. Less than one event is ever left over, so the
    // next read always has room.
    for (; held - used >= sizeof(input_event); used += sizeof(input_event)) {
      input_event ev;
      // Copied out, since the byte buffer need not be aligned for an input_event.
      std::memcpy(&ev, buffer.data() + used, sizeof ev);
      const auto line = decoder.Feed({ev.type, ev.code, ev.value});
      // Enter with nothing before it is ignored, unless a key in that line had failed.
      if (!line || (line->text.empty() && !line->failed)) continue;
      std::optional<CardRead> read;
      if (!line->failed) read = ParseSwipeLine(line->text);
      // Handlers and last_ are touched only where post runs this function. The token check
      // protects against a closed or destroyed reader only if that is the same thread that calls
      // Close.
      post_([this, weak, read = std::move(read)]() mutable {
        if (weak.expired()) return;
        if (!read) {
          if (OnReadError) OnReadError();
          return;
        }
        // Stored before the handler runs, so that TrackData called from it returns this swipe.
        last_ = std::move(*read);
        if (OnCardData) OnCardData();
      });
    }
    std::memmove(buffer.data(), buffer.data() + used, held - used);
    held -= used;
  }
}

CardReaderChoice CardReaderChoiceFromEnvironment(
    std::function<void(std::function<void()>)> post) {
  CardReaderChoice choice;
  if (const char* setting = std::getenv("KJ_CARD_READER")) choice.setting = setting;
  choice.post = std::move(post);
  return choice;
}

namespace {

bool NamesACardReader(std::string name) {
  // The suffix is matched before lower-casing, so it must be in lower case; the words match in
  // either case, as in "usb-Card_Reader-event-kbd".
  if (!name.ends_with("-event-kbd")) return false;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"card", "swipe", "stripe", "msr", "magtek", "mag-tek"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string FindInputReader(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> found;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (NamesACardReader(name)) found.push_back(it->path().string());
    if (found.size() > 256) break;  // a folder of devices, not of anything
  }
  if (found.empty()) return {};
  // Directory order is not fixed, so sorting makes the choice the same each time when several
  // readers match.
  std::sort(found.begin(), found.end());
  return found.front();
}

}  // namespace

// An empty setting searches device_dir, "none" skips the search, and text other than "simulated"
// is taken as a device path. Without a path or a post function the result is a detached reader, so
// callers never get null.
std::shared_ptr<CardReader> OpenCardReader(const CardReaderChoice& choice) {
  if (choice.setting == "simulated") return std::make_shared<SimulatedCardReader>();
  std::string path;
  if (choice.setting.empty()) {
    path = FindInputReader(choice.device_dir);
  } else if (choice.setting != "none") {
    path = choice.setting;
  }
  if (!path.empty() && choice.post) {
    return std::make_shared<InputCardReader>(std::move(path), choice.post);
  }
  auto none = std::make_shared<SimulatedCardReader>();
  none->SetAttached(false);
  return none;
}

}  // namespace platform::devices
