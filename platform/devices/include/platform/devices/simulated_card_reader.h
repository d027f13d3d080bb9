// A card reader that tests and the demo drive by hand: attach or detach it, swipe a card (as a
// plain or an encrypting reader carries it), fail a read, and keep reads in flash memory that the
// commands "16" (count), "17" (deliver the oldest) and "18" (drop the oldest) work on.
//
// Events are raised synchronously from the call that causes them, so drive it from the thread
// that owns the window. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/devices/card_reader.h"

namespace platform::devices {

// What one swipe leaves in the reader.
struct CardRead {
  std::string tracks[3];
  std::string readable[2];
  std::string card_data;
  std::int32_t value_a = 0;
  std::string value_b, value_c, value_d;
  // An encrypting reader's clear tracks 1 and 2, enciphered anew by the reader at each swipe
  // (never given out by the reader); empty for a plain read.
  std::string clear[2];
};

// A card as a non-encrypting reader gives it: ISO tracks 1 and 2 in the clear, no track 3.
// `expiry` is YYMM as the card carries it.
CardRead PlainCardRead(const std::string& pan, const std::string& expiry,
                       const std::string& holder);
// The same card through an encrypting reader: the tracks enciphered (hex), readable tracks with
// the middle of the number masked, and the reader's key serial, print and device values. The
// cipher is a stand-in that only keeps the clear text out of the record. Swiped through a
// SimulatedCardReader, each swipe takes the reader's next key serial (its transaction counter
// counts up) and the tracks are enciphered under it, so no two swipes read alike.
CardRead EncryptingCardRead(const std::string& pan, const std::string& expiry,
                            const std::string& holder);

class SimulatedCardReader final : public CardReader {
 public:
  bool ReaderOpen() const override { return open_; }
  void SetReaderOpen(bool open) override { open_ = open && attached_; }
  std::string CardData() const override { return last_.card_data; }
  std::string TrackData(int n) const override;
  std::string ReadableTrack(int n) const override;
  std::int32_t ValueA() const override { return last_.value_a; }
  std::string ValueB() const override { return last_.value_b; }
  std::string ValueC() const override { return last_.value_c; }
  std::string ValueD() const override { return last_.value_d; }
  int SendCommand(const std::string& command, std::string& reply) override;

  // A detached reader cannot be opened.
  void SetAttached(bool attached);
  // A card passes the head: an open reader raises its card-data event; a flash reader keeps it.
  void Swipe(const CardRead& read);
  // A swipe that could not be read.
  void FailRead();
  // Reads go to flash memory instead of raising events.
  void SetFlashMode(bool on) { flash_mode_ = on; }
  // "18" no longer drops anything: a reader whose memory never empties.
  void SetStuck(bool stuck) { stuck_ = stuck; }
  // A reply to "16" that is not a count.
  void SetCountReply(std::string reply) { count_reply_ = std::move(reply); }

  std::size_t FlashCount() const { return flash_.size(); }
  const std::vector<std::string>& Commands() const { return commands_; }

 private:
  void Deliver(const CardRead& read);
  // An encrypting read under the reader's next key serial.
  CardRead NextEncryptedRead(const CardRead& read);

  bool attached_ = true;
  bool open_ = false;
  bool flash_mode_ = false;
  bool stuck_ = false;
  std::string count_reply_;
  std::uint32_t key_counter_ = 0x12;  // the key serial's transaction counter (21 bits)
  CardRead last_;
  std::deque<CardRead> flash_;
  std::vector<std::string> commands_;
};

}  // namespace platform::devices
