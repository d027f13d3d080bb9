// The raw record of a waveform reading: one entry per character place, in the order the head
// meets them, spaces for empty places. Both waveform readers keep one; they differ in their code
// sets and sizes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "KVXRecog/Engine.h"
#include "KVXRecog/readers/PeakTracker.h"

namespace kvxrecog {

template <std::size_t Capacity>
class RawRecord {
 public:
  // codeSet: the characters of the codes, the space and reject codes among them.
  // limit: the places the record has (at most Capacity).
  RawRecord(const char* codeSet, std::uint8_t space, std::uint8_t reject,
            std::size_t limit = Capacity)
      : codeSet_(codeSet), space_(space), reject_(reject), limit_(std::min(limit, Capacity)) {}

  // Appends a character entry for a window whose first peak lies at `distance`. While the gap
  // from the previous character, rounded down to a multiple of 4, exceeds 700 units (more than
  // one pitch and a half), a space takes the place between; there is no space ahead of the first
  // entry and none in the record's last place, and an entry beyond the last place sets the
  // overflow mark instead.
  // `possible`: the characters the window's peaks leave possible (LineCharacter::possible).
  void Append(std::uint8_t code, int confidence, std::int32_t amplitude, std::int32_t position,
              std::uint16_t distance, std::uint16_t possible = 0) {
    if (count_ > 0) {
      while (count_ < limit_ - 1 && (Ahead(previous_, distance) & ~3) > 700) {
        entries_[count_++] = Entry{space_, 66, -1, position, 0};
        previous_ = static_cast<std::uint16_t>(previous_ + 500);
      }
    }
    if (count_ >= limit_) {
      overflow_ = true;
      return;
    }
    entries_[count_++] = Entry{code, static_cast<std::uint8_t>(confidence), amplitude, position, possible};
    previous_ = distance;
  }

  bool overflow() const { return overflow_; }
  std::size_t size() const { return count_; }

  // The characters of the record; the slot of each is its entry's 1-based place.
  void ToLine(LineRecord& line) const {
    line = LineRecord{};
    for (std::size_t i = 0; i < count_; ++i) {
      const Entry& e = entries_[i];
      if (e.code == space_) continue;
      LineCharacter& c = line.characters[line.count++];
      c.slot = static_cast<int>(i) + 1;
      c.position = e.position;
      c.amplitude = e.amplitude;
      c.confidence = e.confidence;
      c.character = codeSet_[e.code];
      c.possible = e.possible;
      if (e.code == reject_) ++line.rejects;
      if (c.character == 'O') ++line.onUs;
    }
  }

 private:
  struct Entry {
    std::uint8_t code;
    std::uint8_t confidence;
    std::int32_t amplitude;
    std::int32_t position;
    std::uint16_t possible;
  };
  const char* codeSet_;
  std::uint8_t space_;
  std::uint8_t reject_;
  std::size_t limit_;
  std::array<Entry, Capacity> entries_{};
  std::size_t count_ = 0;
  std::uint16_t previous_ = 0;
  bool overflow_ = false;
};

}  // namespace kvxrecog
