#include "platform/devices/simulated_card_reader.h"

#include <cstdio>

namespace platform::devices {

namespace {

// Hex of the text XORed with a fixed stream: enough that no clear track reaches the record.
std::string StandInCipher(const std::string& clear) {
  static constexpr unsigned char kStream[] = {0x5a, 0x13, 0xc7, 0x8e, 0x21, 0xf4, 0x6b, 0x90};
  std::string out;
  out.reserve(clear.size() * 2);
  for (std::size_t i = 0; i < clear.size(); ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X",
                  static_cast<unsigned char>(clear[i]) ^ kStream[i % sizeof kStream]);
    out += hex;
  }
  return out;
}

std::string Track1(const std::string& pan, const std::string& expiry, const std::string& holder) {
  return "%B" + pan + "^" + holder + "^" + expiry + "1010000000000000?";
}

std::string Track2(const std::string& pan, const std::string& expiry) {
  return ";" + pan + "=" + expiry + "10100000000000?";
}

// First four and last four digits kept, as encrypting readers show them.
std::string MaskedPan(const std::string& pan) {
  if (pan.size() <= 8) return std::string(pan.size(), '0');
  return pan.substr(0, 4) + std::string(pan.size() - 8, '0') + pan.substr(pan.size() - 4);
}

}  // namespace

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
  r.tracks[0] = StandInCipher(Track1(pan, expiry, holder));
  r.tracks[1] = StandInCipher(Track2(pan, expiry));
  r.readable[0] = Track1(MaskedPan(pan), "0000", holder);
  r.readable[1] = Track2(MaskedPan(pan), "0000");
  r.value_a = 0;                           // all tracks read
  r.value_b = "9011880B1A2C4E000012";      // key serial number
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
  if (!attached) open_ = false;
}

void SimulatedCardReader::Deliver(const CardRead& read) {
  last_ = read;
  if (OnCardData) OnCardData();
}

void SimulatedCardReader::Swipe(const CardRead& read) {
  if (!open_) return;
  if (flash_mode_) {
    flash_.push_back(read);
    return;
  }
  Deliver(read);
}

void SimulatedCardReader::FailRead() {
  if (open_ && OnReadError) OnReadError();
}

int SimulatedCardReader::SendCommand(const std::string& command, std::string& reply) {
  commands_.push_back(command);
  if (!open_) {
    reply.clear();
    return -1;
  }
  if (command == "16") {
    reply = count_reply_.empty() ? std::to_string(flash_.size()) : count_reply_;
  } else if (command == "17") {
    reply.clear();
    if (!flash_.empty()) Deliver(flash_.front());
  } else if (command == "18") {
    reply.clear();
    if (!flash_.empty() && !stuck_) flash_.pop_front();
  } else {
    reply.clear();
    return -1;
  }
  return 0;
}

}  // namespace platform::devices
