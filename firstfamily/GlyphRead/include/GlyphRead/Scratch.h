// The scratch memory of one recognition call.
//
// Every buffer a call works in (the band, its copies, the segments, the smoothing and
// binarisation steps' scratch, the OCR area) is taken through the call's Scratch. It takes from
// the heap, within a budget of bytes counted over the whole call: a take that the budget or the
// heap refuses fails, and the call ends with -6 (nothing read). The exports give every call an
// unbounded Scratch of its own; a caller that must bound a call's memory, or a test that makes a
// take fail, hands a Scratch with a budget.
//
// Thread safety: one Scratch per call; it is not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace glyphread {

class Scratch {
 public:
  explicit Scratch(std::size_t budget = std::numeric_limits<std::size_t>::max())
      : budget_(budget) {}

  // `v` becomes `n` copies of `value`; false (v left as it was) when the budget or the heap
  // refuses.
  template <class T>
  [[nodiscard]] bool Take(std::vector<T>& v, std::size_t n, const T& value = T()) {
    if (n > (budget_ - taken_) / sizeof(T)) return false;
    try {
      v.assign(n, value);
    } catch (const std::bad_alloc&) {
      return false;
    }
    taken_ += n * sizeof(T);
    return true;
  }

  // Bytes taken so far in this call.
  std::size_t taken() const { return taken_; }

 private:
  std::size_t budget_;
  std::size_t taken_ = 0;
};

}  // namespace glyphread
