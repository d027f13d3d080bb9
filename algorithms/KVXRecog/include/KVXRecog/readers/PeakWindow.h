// The peaks of the character being collected, in arrival order, with their rank by strength.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>

#include "KVXRecog/readers/PeakTracker.h"

namespace kvxrecog {

template <std::size_t Capacity>
class PeakWindow {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == Capacity; }
  const Peak& operator[](std::size_t i) const { return peaks_[i]; }
  const Peak& front() const { return peaks_[0]; }

  void Clear() { count_ = 0; }
  // Appends; the caller makes room first.
  void Push(const Peak& p) {
    if (count_ < Capacity) peaks_[count_++] = p;
  }
  void Remove(std::size_t k) {
    if (k >= count_) return;
    for (std::size_t i = k; i + 1 < count_; ++i) peaks_[i] = peaks_[i + 1];
    --count_;
  }
  // Drops the first peak and every following peak up to the next positive one.
  void DropLeading() {
    if (count_ == 0) return;
    Remove(0);
    while (count_ > 0 && peaks_[0].amplitude <= 0) Remove(0);
  }

  // Takes a new peak: a full window first loses its weakest peak, or, when that is the first
  // peak, its leading peaks up to the next positive one; an emptied window takes only a
  // positive peak.
  // `limit` (at most Capacity) is the window's room for a reader that keeps fewer peaks.
  void Admit(const Peak& p, std::size_t limit = Capacity) {
    if (count_ >= limit) {
      const std::size_t weakest = Ranked()[count_ - 1];
      if (weakest != 0) {
        Remove(weakest);
      } else {
        DropLeading();
      }
    }
    if (empty() && p.amplitude <= 0) return;
    Push(p);
  }

  // Peak indices by decreasing magnitude; of equal magnitudes the older comes first.
  std::array<std::size_t, Capacity> Ranked() const {
    std::array<std::size_t, Capacity> order{};
    for (std::size_t i = 0; i < count_; ++i) {
      std::size_t j = i;
      while (j > 0 && Magnitude(order[j - 1]) < Magnitude(i)) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = i;
    }
    return order;
  }
  int Magnitude(std::size_t i) const { return std::abs(peaks_[i].amplitude); }
  // The magnitude of the peak of rank r (0 the strongest), or 0 beyond the window.
  int RankedMagnitude(std::size_t r) const {
    if (r >= count_) return 0;
    return Magnitude(Ranked()[r]);
  }
  // How far peak i lies after the first peak.
  int Offset(std::size_t i) const { return Ahead(peaks_[0].distance, peaks_[i].distance); }

 private:
  std::array<Peak, Capacity> peaks_{};
  std::size_t count_ = 0;
};

}  // namespace kvxrecog
