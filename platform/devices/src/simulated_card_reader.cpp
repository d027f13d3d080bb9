/*
 * Simulates a card reader in memory and builds the card reads it is fed with. A swipe on an open
 * reader is first encrypted under the next key counter if it carries clear tracks, then either
 * delivered to the handler or, in flash mode, queued. Queued reads are fetched with text commands:
 * "16" counts them, "17" delivers the oldest and "18" removes it. Delivery and removal are
 * separate, so a read stays queued until the caller removes it.
 */
#include "platform/devices/simulated_card_reader.h"

#include <cstdio>

namespace platform::devices {

namespace {

constexpr char kKeySerialPrefix[] = "9011880B1A2C4E";  // key set and device, 14 hex digits

// Hex of the text XORed with a stream drawn from the key (a stand-in for the reader's cipher:
// enough that no clear track reaches the record, and that each key gives other text).
std::string StandInCipher(const std::string& clear, std::uint32_t key = 0) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(key) * 0xD1B54A32D192ED03ULL);
  std::string out;
  out.reserve(clear.size() * 2);
  for (char c : clear) {
    // The state advances once per character and its top byte is the mask, so the same character
    // gives different hex at different places. Each character becomes two digits: four digits of a
    // card number give eight.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X",
                  static_cast<unsigned char>(c) ^ static_cast<unsigned char>(state >> 56));
    out += hex;
  }
  return out;
}

// The key serial number: the prefix and the transaction counter in 6 hex digits.
std::string KeySerial(std::uint32_t counter) {
  char tail[8];
  // The mask keeps 21 bits, which fit in six digits: counter 0x12 gives "000012", for a serial of
  // 20 digits in all.
  std::snprintf(tail, sizeof tail, "%06X", counter & 0x1FFFFFu);
  return kKeySerialPrefix + std::string(tail);
}

std::string Track1(const std::string& pan, const std::string& expiry, const std::string& holder) {
  return "%B" + pan + "^" + holder + "^" + expiry + "1010000000000000?";
}

std::string Track2(const std::string& pan, const std::string& expiry) {
  return ";" + pan + "=" + expiry + "10100000000000?";
}

// First four and last four digits kept, as encrypting readers show them.
std::string MaskedPan(const std::string& pan) {
  // With eight digits or fewer the first and last four would show the whole number, so all become
  // zeros. A longer one keeps its length: 1234567890123456 becomes 1234000000003456.
  if (pan.size() <= 8) return std::string(pan.size(), '0');
  return pan.substr(0, 4) + std::string(pan.size() - 8, '0') + pan.substr(pan.size() - 4);
}

}  // namespace

// Leaves the clear fields empty, which is how Swipe knows to pass the read on unchanged.
CardRead PlainCardRead(const std::string& pan, const std::string& expiry,
                       const std::string& holder) {
  CardRead r;
  r.tracks[0] = Track1(pan, expiry, holder);
  r.tracks[1] = Track2(pan, expiry);
  r.card_data = r.tracks[0];
  return r;
}

CardRead EncryptingCardRead(const std::string& pan, const std::string& expiry,
                            const std::string& holder) {
  CardRead r;
  // Filled so that Swipe can encrypt the tracks again under a new counter; the tracks set below
  // are for use of the read without a swipe.
  r.clear[0] = Track1(pan, expiry, holder);
  r.clear[1] = Track2(pan, expiry);
  r.tracks[0] = StandInCipher(r.clear[0], 0x12);
  r.tracks[1] = StandInCipher(r.clear[1], 0x12);
  r.readable[0] = Track1(MaskedPan(pan), "0000", holder);
  r.readable[1] = Track2(MaskedPan(pan), "0000");
  r.value_a = 0;                           // all tracks read
  r.value_b = KeySerial(0x12);             // key serial number
  r.value_c = "61403000" + StandInCipher(pan.substr(0, 4)); // print of the stripe
  r.value_d = "B1C2D3E4F5061728";          // device serial
  return r;
}

std::string SimulatedCardReader::TrackData(int n) const {
  return n >= 1 && n <= 3 ? last_.tracks[n - 1] : std::string();
}

std::string SimulatedCardReader::ReadableTrack(int n) const {
  return n >= 1 && n <= 2 ? last_.readable[n - 1] : std::string();
}

void SimulatedCardReader::SetAttached(bool attached) {
  attached_ = attached;
  // Attaching again does not reopen the reader.
  if (!attached) open_ = false;
}

void SimulatedCardReader::Deliver(const CardRead& read) {
  // The read is copied before the handler runs, and the argument is not used afterwards. It may
  // refer to the front of flash_, which the handler can remove by sending "18".
  last_ = read;
  if (OnCardData) OnCardData();
}

CardRead SimulatedCardReader::NextEncryptedRead(const CardRead& read) {
  CardRead r = read;
  // Advances before use and wraps from 0x1FFFFF to 0. Tracks and serial must use the same value.
  key_counter_ = (key_counter_ + 1) & 0x1FFFFFu;
  for (int i = 0; i < 2; ++i) r.tracks[i] = StandInCipher(r.clear[i], key_counter_);
  r.value_b = KeySerial(key_counter_);
  // Cleared only after the encryption above has used them, so no clear track reaches last_ or the
  // queue.
  r.clear[0].clear();
  r.clear[1].clear();
  return r;
}

void SimulatedCardReader::Swipe(const CardRead& read) {
  // A swipe on a closed reader is lost and does not use up a counter value.
  if (!open_) return;
  const CardRead swiped = read.clear[0].empty() && read.clear[1].empty() ? read
                                                                          : NextEncryptedRead(read);
  if (flash_mode_) {
    flash_.push_back(swiped);
    return;
  }
  Deliver(swiped);
}

void SimulatedCardReader::FailRead() {
  if (open_ && OnReadError) OnReadError();
}

int SimulatedCardReader::SendCommand(const std::string& command, std::string& reply) {
  // Recorded even when the reader is closed and the command is refused.
  commands_.push_back(command);
  if (!open_) {
    reply.clear();
    return -1;
  }
  if (command == "16") {
    reply = count_reply_.empty() ? std::to_string(flash_.size()) : count_reply_;
  } else if (command == "17") {
    reply.clear();
    // An empty queue still counts as success, but no handler is called.
    if (!flash_.empty()) Deliver(flash_.front());
  } else if (command == "18") {
    reply.clear();
    // While stuck_ is set the command succeeds yet the read stays, so "17" delivers it again.
    if (!flash_.empty() && !stuck_) flash_.pop_front();
  } else {
    reply.clear();
    return -1;
  }
  return 0;
}

}  // namespace platform::devices
