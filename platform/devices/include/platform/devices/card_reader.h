// The USB magnetic-stripe card reader as the swipe window uses it: open and close, the texts of
// the last card read, the reader's own values, flash-memory commands, and two events.
//
// One reader belongs to one window. Its events (a card was read, a swipe could not be read) are
// raised on the thread that owns the window: a back end that learns of a read on another thread
// posts it there first. A handler may read every member; the texts hold only the last read.
//
// Track texts are card data: callers keep them out of logs, dumps and error texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform::devices {

class CardReader {
 public:
  virtual ~CardReader() = default;

  // Opening may fail (no reader attached): ReaderOpen then stays false.
  virtual bool ReaderOpen() const = 0;
  virtual void SetReaderOpen(bool open) = 0;

  // A non-encrypting reader's card text (track 1 as read).
  virtual std::string CardData() const = 0;
  // Track n (1 to 3) of the last read; an encrypting reader gives its enciphered form.
  virtual std::string TrackData(int n) const = 0;
  // An encrypting reader's masked tracks 1 and 2, which head its swipe record.
  virtual std::string ReadableTrack(int n) const = 0;
  // The reader's values that go into the swipe record (status, key serial, print, device).
  virtual std::int32_t ValueA() const = 0;
  virtual std::string ValueB() const = 0;
  virtual std::string ValueC() const = 0;
  virtual std::string ValueD() const = 0;

  // Flash-memory commands ("16" count, "17" deliver the oldest read, "18" drop it); the reply
  // text replaces `reply`. Returns the reader's status number.
  virtual int SendCommand(const std::string& command, std::string& reply) = 0;

  std::function<void()> OnCardData;
  std::function<void()> OnReadError;
};

}  // namespace platform::devices
