// The scanner's magnetic read head over a check's code line.
//
// The line is the one the simulated paper prints (sim/paper): E-13B characters on 0.013-inch
// squares, 0.117 inch high, one to each 0.125-inch cell with its right edge on the cell's right
// edge, the cells counted from the check's right edge. The check moves under the head leading
// edge (its right edge) first at the transport's speed, and the converter samples the head at a
// fixed rate. What the head gives is the change of the magnetised ink under it: at every edge
// where a column's vertical extent of ink changes, a pulse proportional to the change (positive
// where ink begins, negative where it ends), spread by the read gap. Each sample is one signed
// byte; the converter clips at +-127.
//
// Every random choice (line gain, the noise) comes from the seed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sim::usbscanner {

struct MagneticRead {
  std::uint32_t seed = 1;
  double rate = 27126;        // converter samples per second
  double speed = 10;          // transport speed, inches per second
  double peak = 56;           // pulse of an edge the full 0.117 inch high, in converter steps
  double gap = 0.0022;        // spread of the read gap (standard deviation), inches
  double noise = 0.8;         // white noise, standard deviation in converter steps
  double gain_spread = 0.1;   // the line's gain drawn from 1 +- spread
  double run_in_ms = 0;       // the converter runs this long before the check reaches the head
};

// The vertical extent of ink, in 0.013-inch squares, of column `column` (0 the rightmost) of the
// E-13B character `c`; 0 beyond the character's width and for a character not printed.
double InkExtent(char c, int column);

// The head's samples for a check whose code line is `printed`: the run-in, the check's right
// margin up to the line, the line, and a quarter inch after its last character.
std::vector<std::uint8_t> CodeLineWaveform(std::string_view printed, const MagneticRead& read);

}  // namespace sim::usbscanner
