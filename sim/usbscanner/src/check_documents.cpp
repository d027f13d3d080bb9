#include "sim/usbscanner/check_documents.h"

#include <algorithm>
#include <cmath>

#include "platform/win/testing/slow_build.h"
#include "sim/usbscanner/micr_line.h"

namespace sim::usbscanner {

namespace {

constexpr std::uint32_t Bit(int n) { return 1u << n; }

Phase At(std::uint32_t s, int line = 0) {
  Phase p;
  p.s = s;
  p.line = static_cast<std::uint16_t>(line);
  return p;
}

// Gain tables where each model keeps them: one table of line bytes, or one plane per colour.
struct GainPlace {
  std::vector<std::uint32_t> front, back;
};

GainPlace GainPlaceOf(int model) {
  switch (model) {
    case 1: case 2: case 7: return {{0x4C00}, {}};
    case 3: return {{0x4260, 0x4BC0, 0x5520}, {}};
    case 4: return {{0x4260}, {0x5E80}};
    case 5: return {{0x4BC0}, {0x67E0}};
    case 6: return {{0x4260, 0x4BC0, 0x5520}, {0x5E80, 0x67E0, 0x7140}};
    default: return {};
  }
}

void WriteGains(SimScanner& scanner, const ModelGeometry& g,
                const std::vector<std::uint32_t>& where, std::uint8_t (*gain)(std::size_t)) {
  const std::size_t w = g.line_bytes();
  if (where.size() == 1) {
    std::vector<std::uint8_t> table(w);
    for (std::size_t i = 0; i < w; ++i) table[i] = gain(i);
    scanner.SetMemory(where[0], table);
    return;
  }
  const std::size_t pixels = w / g.channels;
  for (std::size_t c = 0; c < where.size(); ++c) {
    std::vector<std::uint8_t> plane(pixels);
    for (std::size_t j = 0; j < pixels; ++j) plane[j] = gain(j * g.channels + c);
    scanner.SetMemory(where[c], plane);
  }
}

void PutRecord(std::vector<std::uint8_t>* out, int number, const std::uint8_t* line,
               std::size_t w) {
  for (int i = 0; i < 5; ++i) {
    out->push_back(0x00);
    out->push_back(0xFF);
  }
  out->push_back(static_cast<std::uint8_t>(number));
  out->push_back(static_cast<std::uint8_t>(number >> 8));
  out->insert(out->end(), line, line + w);
}

std::vector<std::uint8_t> FlatLines(const ModelGeometry& g, int lines, std::uint8_t value) {
  const std::size_t w = g.line_bytes();
  const std::vector<std::uint8_t> line(w, value);
  std::vector<std::uint8_t> out;
  for (int n = 0; n < lines; ++n) PutRecord(&out, 1 + n, line.data(), w);
  return out;
}

}  // namespace

ModelGeometry GeometryOf(int model) {
  ModelGeometry g;
  g.model = model;
  switch (model) {
    case 3:
      g.channels = 3;
      g.resolution = 300;
      break;
    case 4:
      g.channels = 3;
      g.resolution = 600;
      g.back_endpoint = 2;
      g.transport_endpoint = -1;
      g.third_endpoint = 0;
      g.back_reversed = true;
      break;
    case 5: case 6:
      g.channels = model == 6 ? 3 : 1;
      g.resolution = model == 6 ? 300 : 200;
      g.back_endpoint = 2;
      g.micr_endpoint = 3;
      g.transport_endpoint = -1;
      g.back_reversed = true;
      break;
    default:
      break;
  }
  g.mirror = model == 1;
  g.own_back_gains = model == 4 || model == 5 || model == 6;
  if (model == 1 || model == 2 || model == 3 || model == 7) g.front_tail = g.resolution * 3 / 4;
  return g;
}

std::uint8_t FrontGain(std::size_t i) { return static_cast<std::uint8_t>(64 + (i * 7) % 32); }
std::uint8_t BackGain(std::size_t i) { return static_cast<std::uint8_t>(64 + (i * 5) % 32); }

void InstallOptics(SimScanner& scanner, int model) {
  const ModelGeometry g = GeometryOf(model);
  const GainPlace place = GainPlaceOf(model);
  WriteGains(scanner, g, place.front, FrontGain);
  if (!place.back.empty()) WriteGains(scanner, g, place.back, BackGain);
  // A calibration sees the dark level only: 16 run-in lines, 40, and two more and a closing one.
  const auto flat = FlatLines(g, 16 + 40 + 3, kDarkLevel);
  scanner.set_calibration(20, {g.front_endpoint, flat});
  scanner.set_calibration(29, {g.back_endpoint, flat});
  // The head at rest: a small wobble around zero.
  std::vector<std::uint8_t> rest(12000);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    rest[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>((i % 7) - 3));
  }
  scanner.set_calibration(18, {g.micr_endpoint, rest});
}

std::vector<std::uint8_t> SyntheticSide(const ModelGeometry& g, int lines, bool back,
                                        unsigned seed) {
  const int width = 4 * g.resolution;
  const std::size_t w = g.line_bytes();
  std::vector<std::uint8_t> side(w * static_cast<std::size_t>(lines));
  // The check is 2.75 inches tall inside the 4-inch scan width, its bottom edge riding on the
  // track's floor at the end of each line (the driver's edge search looks for it there); the
  // code line runs 3/16 to 7/16 inch above its bottom edge.
  const int bottom = width;
  const int top = bottom - g.resolution * 11 / 4;
  const int band_low = bottom - g.resolution * 7 / 16;
  const int band_high = bottom - g.resolution * 3 / 16;
  const int edge = std::max(1, g.resolution / 100);
  unsigned state = seed * 2654435761u + (back ? 97u : 13u);
  auto noise = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % 7) - 3;
  };
  for (int y = 0; y < lines; ++y) {
    const bool check_edge = y < edge || y >= lines - edge;
    for (int x = 0; x < width; ++x) {
      int v;
      if (x < top || x >= bottom) {
        v = kTrackLevel;  // the scanner's background beyond the check
      } else if (x < top + edge || x >= bottom - edge || check_edge) {
        v = 70;  // the paper's edge
      } else if (!back && x >= band_low && x < band_high) {
        // Code-line characters: dark bars in groups.
        v = ((y / std::max(1, g.resolution / 25)) % 3 == 0) ? 40 : 205;
      } else if (!back && ((x - top) / (g.resolution / 8)) % 4 == 1 && (y / 7) % 5 < 3) {
        v = 55;  // handwriting and print
      } else if (back && (x + y) % (g.resolution / 2) < 6) {
        v = 90;  // an endorsement's strokes
      } else {
        v = 200 + noise();  // paper
      }
      for (int c = 0; c < g.channels; ++c) {
        const int tint = g.channels == 3 ? (c == 0 ? 6 : c == 1 ? 0 : -8) : 0;
        side[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x) * g.channels + c] =
            static_cast<std::uint8_t>(std::clamp(v + tint, 20, 230));
      }
    }
  }
  return side;
}

std::vector<std::uint8_t> RawImageStream(const ModelGeometry& g,
                                         const std::vector<std::uint8_t>& side, int first_line,
                                         int trailer, bool back) {
  const std::size_t w = g.line_bytes();
  const int lines = static_cast<int>(side.size() / w);
  std::vector<std::uint8_t> out;
  out.reserve((static_cast<std::size_t>(lines) + 16 + trailer + 1) * (w + 12));
  const std::vector<std::uint8_t> run_in(w, static_cast<std::uint8_t>(kDarkLevel + 30));
  for (int n = 0; n < 16; ++n) PutRecord(&out, first_line - 16 + n, run_in.data(), w);
  const bool reversed = back && g.back_reversed;
  std::vector<std::uint8_t> raw(w);
  for (int n = 0; n < lines; ++n) {
    const int source = reversed ? lines - 1 - n : n;
    const std::uint8_t* v = side.data() + static_cast<std::size_t>(source) * w;
    for (std::size_t i = 0; i < w; ++i) {
      const unsigned gain = back && g.own_back_gains ? BackGain(i) : FrontGain(i);
      raw[i] = static_cast<std::uint8_t>(
          std::min(254u, kDarkLevel + (v[i] * 64u + gain - 1) / gain));
    }
    if (g.mirror) std::reverse(raw.begin(), raw.end());
    PutRecord(&out, first_line + n, raw.data(), w);
  }
  for (int n = 0; n <= trailer; ++n) PutRecord(&out, first_line + lines + n, run_in.data(), w);
  return out;
}

std::vector<std::uint8_t> MicrWaveform(int characters, unsigned seed) {
  std::vector<std::uint8_t> out;
  unsigned state = seed + 7;
  for (int c = 0; c < characters; ++c) {
    state = state * 1103515245u + 12345u;
    const int digit = static_cast<int>((state >> 16) % 14);
    // Each character: a few flux peaks whose heights and spacing depend on the character.
    for (int t = 0; t < 96; ++t) {
      const double phase = (t + digit * 3) * 0.21;
      const int peak = static_cast<int>(60 * std::sin(phase) * ((t % 24) < 12 + digit % 5 ? 1 : 0));
      out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(peak)));
    }
    for (int t = 0; t < 32; ++t) out.push_back(static_cast<std::uint8_t>((t % 3) - 1));
  }
  return out;
}

std::vector<std::uint8_t> CodeLineStream(const ModelGeometry& g, std::string_view printed,
                                         unsigned seed) {
  MagneticRead read;
  read.seed = seed;
  read.run_in_ms = g.model == 5 ? 108 : 0;
  return CodeLineWaveform(printed, read);
}

std::vector<std::uint8_t> TransportRecords(const std::vector<std::pair<int, int>>& values) {
  std::vector<std::uint8_t> out;
  for (auto [a, b] : values) {
    const unsigned m = static_cast<unsigned>(std::abs(a));
    const std::uint8_t b3 = static_cast<std::uint8_t>(((m & 0x80) ? 0x40 : 0) |
                                                      ((b & 0x80) ? 0x20 : 0) | (a < 0 ? 1 : 0));
    out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(m >> 8), static_cast<std::uint8_t>(m & 0x7F),
                           b3, static_cast<std::uint8_t>((b >> 8) & 0x07),
                           static_cast<std::uint8_t>(b & 0x7F)});
  }
  return out;
}

TrackMargins TrackMarginsOf(const ModelGeometry& g, bool back) {
  // Inches of track before and after the check that each imager sees, in thousandths.
  int lead = 0, trail = 0;
  switch (g.model) {
    case 5:
      lead = back ? 2160 : 1075;
      trail = back ? 250 : 1335;
      break;
    case 4: case 6:
      lead = back ? 350 : 250;
      trail = 250;
      break;
    default:
      break;
  }
  return {lead * g.resolution / 1000, trail * g.resolution / 1000};
}

CheckDocument MakeCheck(const ModelGeometry& g, int lines, unsigned seed) {
  CheckDocument d;
  // Each side as its imager sees it: the track's background before the check's leading edge
  // and after its trailing edge, then the check.
  auto side = [&](bool back) {
    const TrackMargins m = TrackMarginsOf(g, back);
    const std::size_t w = g.line_bytes();
    std::vector<std::uint8_t> out(w * static_cast<std::size_t>(m.lead), kTrackLevel);
    const std::vector<std::uint8_t> check = SyntheticSide(g, lines, back, seed);
    out.insert(out.end(), check.begin(), check.end());
    out.resize(out.size() + w * static_cast<std::size_t>(m.trail), kTrackLevel);
    return out;
  };
  d.front = side(false);
  d.back = side(true);
  d.micr = MicrWaveform(30, seed);
  for (int i = 0; i < 20; ++i) {
    d.transport.push_back({(i % 2 ? -1 : 1) * (100 + 37 * i + static_cast<int>(seed % 50)),
                           (i * 91 + static_cast<int>(seed)) % 2048});
  }
  d.option = g.model == 4 ? 0x19 : 0x09;
  return d;
}

SimDocument TimelineFor(const ModelGeometry& g, const CheckDocument& doc) {
  SimDocument d;
  d.option = doc.option;
  const bool both = doc.option & 0x01;
  const bool micr = doc.option & 0x08;
  std::vector<std::uint8_t> front = doc.front;
  if (doc.extra_front_lines > 0) {
    front.resize(front.size() + g.line_bytes() * static_cast<std::size_t>(doc.extra_front_lines), 150);
  }
  // The agent keeps a line once the next one arrived, never uses the last record, and drops
  // the front's tail after the last line it keeps.
  const auto front_raw = RawImageStream(g, front, kFrontFirstLine, g.front_tail + 2, false);
  const auto back_raw = RawImageStream(g, doc.back, kBackFirstLine, 2, true);
  const std::uint32_t s_start = Bit(31) | Bit(30);
  switch (g.model) {
    case 5: case 6: {
      Phase p0 = At(s_start);
      p0.until_sub18 = 15;
      Phase p1 = At(Bit(28));
      p1.data.push_back({g.front_endpoint, front_raw});
      if (both) p1.data.push_back({g.back_endpoint, back_raw});
      if (micr) p1.data.push_back({g.micr_endpoint, doc.micr});
      p1.until_drained = true;
      p1.polls = 2;
      d.phases = {p0, p1, At(Bit(23) | Bit(22) | Bit(21))};
      break;
    }
    case 4: {
      Phase p0 = At(s_start);
      p0.until_sub18 = micr ? 13 : 15;
      Phase images = At(Bit(28));
      images.data.push_back({g.front_endpoint, front_raw});
      if (both) images.data.push_back({g.back_endpoint, back_raw});
      images.until_drained = true;
      images.polls = 2;
      const Phase done = At(Bit(23) | Bit(22));
      if (!micr) {
        d.phases = {p0, images, done};
        break;
      }
      Phase p1 = At(Bit(28));
      p1.data.push_back({g.micr_endpoint, doc.micr});
      p1.data.push_back({g.third_endpoint, front_raw});
      p1.until_drained = true;
      p1.polls = 2;
      Phase p2 = At(Bit(21));
      p2.until_stopped = 1u << g.micr_endpoint | 1u << g.third_endpoint;
      p2.polls = 2;
      // The second pass starts while the code-line bit may still be settling. The check stays
      // at the imager on its way back for four status reads: the agent must have finished the
      // code-line streams' work by then (it waits for the check there, and a check it missed
      // never comes back). A slower build stretches the stay as it stretches that work.
      Phase p3 = At(Bit(28) | Bit(21));
      p3.polls = doc.return_stay_reads > 0 ? doc.return_stay_reads
                                           : 4 * platform::win::testing::kSlowBuildFactor;
      Phase p4 = At(0);
      p4.until_sub18 = 15;
      d.phases = {p0, p1, p2, p3, p4, images, done};
      break;
    }
    default: {
      const int run_in = g.resolution * 3 / 2;
      Phase p0 = At(s_start);
      p0.until_sub18 = 15;
      Phase p1 = At(Bit(28), kFrontFirstLine + run_in);
      p1.data.push_back({g.front_endpoint, front_raw});
      if (micr) p1.data.push_back({g.micr_endpoint, doc.micr});
      p1.data.push_back({g.transport_endpoint, TransportRecords(doc.transport)});
      p1.until_drained = true;
      p1.polls = 2;
      Phase p2 = At(Bit(21) | Bit(23));
      if (both && g.model != 7) {
        p2.until_sub18 = 14;
        Phase p3 = At(Bit(18));
        p3.data.push_back({g.back_endpoint, back_raw});
        p3.until_drained = true;
        Phase p4 = At(Bit(22), kBackFirstLine);
        p4.until_stopped = 1u << g.back_endpoint;
        d.phases = {p0, p1, p2, p3, p4, At(Bit(25))};
      } else {
        p2.until_sub21 = both ? 1 : 3;
        d.phases = {p0, p1, p2, At(Bit(25))};
      }
      break;
    }
  }
  // The status word: the document in the track from its start; once its streams are out, the
  // code line and the image ready (the images fetchable); then done and out of the track.
  for (Phase& p : d.phases) p.shows = kWordInTrack;
  Phase& last = d.phases.back();
  last.raises = kWordCodeLineReady | kWordImageReady;
  last.shows = kWordInTrack | kWordImagesFetchable;
  last.polls = std::max(last.polls, 2);
  Phase done = At(last.s, last.line);
  done.raises = kWordDone;
  done.shows = kWordImagesFetchable;
  d.phases.push_back(done);
  return d;
}

std::size_t PhaseOf(const ModelGeometry& g, const SimDocument& d, DocumentStage stage) {
  const std::size_t last = d.phases.empty() ? 0 : d.phases.size() - 1;
  for (std::size_t i = 0; i < d.phases.size(); ++i) {
    const Phase& p = d.phases[i];
    if (stage == DocumentStage::kCodeLine) {
      for (const StreamChunk& c : p.data) {
        if (c.endpoint == g.micr_endpoint) return i;
      }
    }
    if (stage == DocumentStage::kImage && (p.raises & kWordImageReady) != 0) return i;
  }
  return stage == DocumentStage::kFeed ? 0 : last;
}

}  // namespace sim::usbscanner
