// What one card read leaves in the swipe window, and the rules that read it.
//
// The swipe record is "|0000|" T1 "|" T2 "|" T3 "|" A "|" B "|" C "||" D "|||": the three track
// texts of the reader and its values A to D, which the gateway takes as one magnetic-data field.
// An encrypting reader's Encrypted text is its two readable tracks followed by the record.
//
// SwipeCapture holds both for the window and overwrites them when they are dropped (payment sent,
// cancelled, window unloaded, entries cleared), so no copy of the tracks outlives the payment.
// It never prints itself; callers name a card by the last four digits at most.
#pragma once

#include <string>
#include <string_view>

#include "platform/devices/card_reader.h"

namespace kj::swipe {

std::string BuildSwipeRecord(const platform::devices::CardReader& reader);

// "American Express", "VISA", "Master Card" or "Discover" for the first digit of a card number;
// empty for any other text.
std::string_view CardTypeName(std::string_view digit);

// The third character of a card text (after "%B"), empty when the text is shorter.
std::string CardDigit(std::string_view card_text);

// The leading number of a flash reader's reply, rounded to the nearest whole number; 0 when the
// reply does not begin with one.
long FlashCount(std::string_view reply);

// Overwrites the text's characters before emptying it.
void WipeText(std::string& text) noexcept;

class SwipeCapture {
 public:
  SwipeCapture() = default;
  ~SwipeCapture() { Wipe(); }
  SwipeCapture(const SwipeCapture&) = delete;
  SwipeCapture& operator=(const SwipeCapture&) = delete;

  void Set(std::string record, std::string encrypted);
  const std::string& Record() const { return record_; }
  const std::string& Encrypted() const { return encrypted_; }
  void Wipe() noexcept;

 private:
  std::string record_;
  std::string encrypted_;
};

}  // namespace kj::swipe
