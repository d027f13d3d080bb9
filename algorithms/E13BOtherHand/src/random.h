#pragma once

// Deterministic random numbers for the print variation: std::mt19937 seeded through
// std::seed_seq (both fully specified by the standard), and uniform and normal numbers made here
// from its raw outputs, because the standard's distributions differ between libraries.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>

namespace e13b_other_hand::internal {

class Rng {
 public:
  Rng(std::initializer_list<std::uint32_t> seeds) {
    std::seed_seq seq(seeds);
    engine_.seed(seq);
  }

  std::uint32_t Next() { return static_cast<std::uint32_t>(engine_()); }

  // Uniform in (0, 1).
  double Unit() { return (static_cast<double>(Next()) + 0.5) / 4294967296.0; }
  // Uniform in [lo, hi).
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  // Uniform in [-a, a).
  double Symmetric(double a) { return Uniform(-a, a); }
  // An integer in [0, n).
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Unit() * n) % n; }
  bool Chance(double p) { return Unit() < p; }
  // Standard normal (Box-Muller, one value per call).
  double Normal() {
    const double u1 = Unit();
    const double u2 = Unit();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
  // A seed for a sub-stream, drawn from this one.
  std::uint32_t Fork() { return Next(); }

 private:
  std::mt19937 engine_;
};

}  // namespace e13b_other_hand::internal
