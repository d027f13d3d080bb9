// Synthetic checks for the simulated scanner: check sides (grey or colour, at the model's
// resolution, with the dark background above and below the check, its edges, paper, ink and a
// code-line band), their raw line streams as the scanner sends them (framed, with run-in and
// trailing lines, darkened and scaled by the scanner's optics), MICR waveform bytes, transport
// records, and the document timeline each model reports in its status record.
//
// The optics: every calibration capture sees a flat dark level; the gain tables in device memory
// vary by column. A side encoded with them comes out of the agent's shading correction as the
// side itself, to within one grey level.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/usbscanner/sim_scanner.h"

namespace sim::usbscanner {

struct ModelGeometry {
  int model = 1;
  int channels = 1;
  int resolution = 200;
  int front_endpoint = 0, back_endpoint = 0, micr_endpoint = 2;
  int transport_endpoint = 3;  // -1: none
  int third_endpoint = -1;
  bool mirror = false;          // the scanner sends each line right to left
  bool back_reversed = false;   // the back side's lines come last first
  int front_tail = 0;           // lines the agent drops after the front side
  bool own_back_gains = false;  // the back side has a gain table of its own
  std::size_t line_bytes() const {
    return static_cast<std::size_t>(channels) * 4 * resolution;
  }
};

ModelGeometry GeometryOf(int model);

inline constexpr std::uint8_t kDarkLevel = 12;
// Document lines start here (front) and at kBackFirstLine (back).
inline constexpr int kFrontFirstLine = 1000;
inline constexpr int kBackFirstLine = 2000;

// Gain of line byte i for the front or back side (64..95; 64 is unity at the default scale).
std::uint8_t FrontGain(std::size_t i);
std::uint8_t BackGain(std::size_t i);

// Writes the gain tables into device memory where the model keeps them, and sets what the
// calibration pulses (registers 20, 29, 18) put on the streams.
void InstallOptics(SimScanner& scanner, int model);

// The track's background as the imagers see it beside and around a check.
inline constexpr std::uint8_t kTrackLevel = 24;

// Lines of track each imager of the model sees before the check's leading edge and after its
// trailing edge (the front's and the back's imagers sit at different places along the track).
struct TrackMargins {
  int lead = 0, trail = 0;
};
TrackMargins TrackMarginsOf(const ModelGeometry& g, bool back);

// A check side of `lines` lines, the check's bottom edge at the end of each line: each byte
// 20..230.
std::vector<std::uint8_t> SyntheticSide(const ModelGeometry& g, int lines, bool back,
                                        unsigned seed);
// Raw line records: 16 run-in lines, the side's lines from `first_line`, `trailer` more lines
// and one closing record after them; the side darkened and divided by the gains (mirrored and reversed as
// the model sends it).
std::vector<std::uint8_t> RawImageStream(const ModelGeometry& g, const std::vector<std::uint8_t>& side,
                                         int first_line, int trailer, bool back);
// A magnetic read-head waveform of a code line with `characters` characters.
std::vector<std::uint8_t> MicrWaveform(int characters, unsigned seed);
// The MICR stream of a check whose code line is `printed` in E-13B, as the model's head and
// converter give it (micr_line.h); the DS7100 (model 5) starts its converter 108 ms before the
// check reaches the head.
std::vector<std::uint8_t> CodeLineStream(const ModelGeometry& g, std::string_view printed,
                                         unsigned seed);
// Transport records of (A, B) pairs; |A| < 0xFF00, 0 <= B < 2048.
std::vector<std::uint8_t> TransportRecords(const std::vector<std::pair<int, int>>& values);

struct CheckDocument {
  std::uint8_t option = 0x09;  // bit 0 both sides, bit 3 code line, bit 4 images (WL-Z)
  std::vector<std::uint8_t> front, back;  // the sides as the driver should get them
  std::vector<std::uint8_t> micr;
  std::vector<std::pair<int, int>> transport;
  int extra_front_lines = 0;  // lines beyond the check (a document longer than the scanner takes)
  // WL-Z (model 4) with its code-line pass: the status reads the check stays at the imager on
  // its way back; 0 is the scanner's own stay. A test of the state table alone sets a longer
  // one, so that the agent's work on the code-line streams ends within it on a loaded machine.
  int return_stay_reads = 0;
};

// A check of `lines` lines with both sides (each with the track's margins of the model around
// it), a code line and transport records.
CheckDocument MakeCheck(const ModelGeometry& g, int lines, unsigned seed);

// The status timeline of `doc` on the model. The last phase stays until the next check is
// queued, which a host does once the agent has ended the check (its module idle again): a new
// check's start bits would otherwise hide the end bits the agent still waits for.
SimDocument TimelineFor(const ModelGeometry& g, const CheckDocument& doc);

// The stages of a document on its timeline, each by the phase it begins with: taken in (the
// first phase), its code line under the read head (the first phase that sends the MICR
// stream), its images ready (the phase that raises image ready), out of the track (the last
// phase, which raises done). A fault or a jam placed at a stage's phase comes at that stage.
enum class DocumentStage { kFeed, kCodeLine, kImage, kEject };
std::size_t PhaseOf(const ModelGeometry& g, const SimDocument& d, DocumentStage stage);

}  // namespace sim::usbscanner
