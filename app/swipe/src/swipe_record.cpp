#include "app/swipe/swipe_record.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace kj::swipe {

std::string BuildSwipeRecord(const platform::devices::CardReader& reader) {
  // Values are read in record order, the tracks included, as the reader expects to be asked.
  std::string r = "|0000|";
  r += reader.TrackData(1);
  r += '|';
  r += reader.TrackData(2);
  r += '|';
  r += reader.TrackData(3);
  r += '|';
  r += std::to_string(reader.ValueA());
  r += '|';
  r += reader.ValueB();
  r += '|';
  r += reader.ValueC();
  r += "||";
  r += reader.ValueD();
  r += "|||";
  return r;
}

std::string_view CardTypeName(std::string_view digit) {
  if (digit == "3") return "American Express";
  if (digit == "4") return "VISA";
  if (digit == "5") return "Master Card";
  if (digit == "6") return "Discover";
  return {};
}

std::string CardDigit(std::string_view card_text) {
  return card_text.size() >= 3 ? std::string(card_text.substr(2, 1)) : std::string();
}

long FlashCount(std::string_view reply) {
  // Leading blanks, a sign, digits and one decimal point; anything after is ignored.
  std::size_t i = 0;
  while (i < reply.size() && reply[i] == ' ') ++i;
  std::string number;
  if (i < reply.size() && (reply[i] == '-' || reply[i] == '+')) number += reply[i++];
  bool point = false;
  bool digits = false;
  for (; i < reply.size() && number.size() < 32; ++i) {
    const char c = reply[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      number += c;
      digits = true;
    } else if (c == '.' && !point) {
      number += c;
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0;
  const double value = std::strtod(number.c_str(), nullptr);
  // A reply too large to be a count is clamped; the drain's cap bounds it anyway.
  if (value > 1e9) return 1000000000L;
  if (value < -1e9) return -1000000000L;
  return std::lround(value);
}

void WipeText(std::string& text) noexcept {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = '\0';
  text.clear();
}

void SwipeCapture::Set(std::string record, std::string encrypted) {
  Wipe();
  record_ = std::move(record);
  encrypted_ = std::move(encrypted);
}

void SwipeCapture::Wipe() noexcept {
  WipeText(record_);
  WipeText(encrypted_);
}

}  // namespace kj::swipe
