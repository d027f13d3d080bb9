#pragma once

// Reads a fuzz input as the fields a target fills: bytes, big-endian words, and values near the
// limits that matter (more often than a random word would land there). Past the end it reads
// zeros, so every input decodes to something.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kj::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

  // When the next byte is below `below`, one of `anchors` moved by up to `spread` either way;
  // otherwise any word.
  template <class T, std::size_t N>
  T Near(const T (&anchors)[N], std::uint8_t below, int spread) {
    const std::uint8_t pick = Byte();
    if (pick < below) return static_cast<T>(anchors[pick % N] + (Byte() % (2 * spread + 1)) - spread);
    if constexpr (std::is_signed_v<T>) {
      return I32();
    } else {
      return U32();
    }
  }

  const std::uint8_t* rest() const { return data_ + pos_; }
  std::size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace kj::fuzz
