// One document through the driver's image pipeline, and the same work done by a reference made
// of well-kept libraries and one plain loop a step, for the pipeline benchmark and for the test
// that both make the same images.
//
// The pipeline side is what an application asks for once the agent holds a check: the JPEG
// stream of each side (the size search off, so one encode at quality 100), then the two-page
// Group 4 TIFF (bilevel, 200 dpi). Its first request fetches both sides from the agent.
//
// The reference starts from the same raw scans as the agent hands them out (fetched beforehand,
// untimed) and makes every pass the pipeline must make over them: the colour planes interlaced,
// the background found, the document moved and cut to its edges, the quarter turn, the
// recognition image where the driver reads the code line from one, the grey levels, the
// resolution reduction, the local threshold, the speck cleaning, the packing to bits, then the
// codecs: libjpeg for the JPEG streams and libtiff's Group 4 for the TIFF pages.
//
// What is compared (`SameImages`): the JPEG streams byte for byte (the same coder with the same
// settings over the same pixels makes the same bytes), the TIFF pages by their decoded bits,
// size and resolution (the two TIFF writers lay out their tags and strips each its own way, and
// the driver's pages carry its private tags, which the reference does not write).
#pragma once

#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "TarnXScannerInterface/TarnXScanner.h"
#include "libtiff_memory.h"
#include "platform/base/status.h"

namespace tarnx::bench {

namespace options {
constexpr std::uint32_t kTiff = 0x100000, kRawSide = 0x800000;
constexpr std::uint32_t kBilevel = 0x10000, kGrey = 0x20000, kColour = 0x40000;
constexpr std::uint32_t kDpi100 = 0x1000, kDpi200 = 0x2000, kDpi300 = 0x4000;
constexpr std::uint32_t kNone = 0x100, kG4 = 0x200, kJpeg = 0x400;
constexpr std::uint32_t kFront = 2, kBack = 4, kBoth = 6;
}  // namespace options

// What a document is asked for: the TIFF's sides bilevel at 200 dpi, the JPEG sides in
// `jpeg_colour` (options::kGrey or kColour) at `jpeg_dpi` (options::kDpi100 ...).
struct DocumentRequest {
  std::uint32_t jpeg_colour = options::kGrey;
  std::uint32_t jpeg_dpi = options::kDpi200;

  std::uint32_t Tiff() const {
    using namespace options;
    return kTiff | kBilevel | kDpi200 | kG4 | kBoth;
  }
  std::uint32_t Jpeg(std::uint32_t side) const {
    using namespace options;
    return kRawSide | jpeg_colour | jpeg_dpi | kJpeg | side;
  }
  std::int32_t Dpi() const { return jpeg_dpi == options::kDpi100 ? 100 : jpeg_dpi == options::kDpi300 ? 300 : 200; }
};

struct DocumentOutputs {
  HeapBlock tiff;
  HeapBlock jpeg[2];  // front, back
};

// The pipeline: the requests an application makes of a scanned check.
inline kj::base::Status RunPipeline(CTarnXScanner& driver, const DocumentRequest& r, DocumentOutputs& out) {
  if (auto s = driver.TarnX_GetImage(out.jpeg[0], r.Jpeg(options::kFront)); !s.ok()) return s;
  if (auto s = driver.TarnX_GetImage(out.jpeg[1], r.Jpeg(options::kBack)); !s.ok()) return s;
  return driver.TarnX_GetImage(out.tiff, r.Tiff());
}

// What the reference starts from: the scanner's settings, the pages' tag texts and each side's
// raw scan as the agent gives it.
struct ReferenceInput {
  std::int32_t bytes_per_pixel = 1;
  std::int32_t bytes_per_row = 0;
  bool colour = false;       // a colour imager, scanning at 300 dpi
  std::int32_t x_factor = 1;  // 2 in the scan mode of double horizontal resolution
  bool recognition = false;  // the front's recognition image is made
  float weights[3] = {};
  kvx::EdgeSearchLimits limits[2]{};
  kvx::TiffPageDescription description[2]{};
  std::vector<std::uint8_t> raw[2];
};

// The settings and the TIFF pages' texts of the document whose pipeline just ran (the TIFF
// request last).
inline void DescribeDocument(CTarnXScanner& driver, ReferenceInput& in) {
  in.bytes_per_pixel = static_cast<std::int32_t>(driver.bytes_per_pixel());
  in.bytes_per_row = in.bytes_per_pixel * driver.raw_line_width();
  in.colour = driver.colour_imager();
  in.x_factor = driver.scan_mode() == 't' ? 2 : 1;
  in.recognition = driver.document().recognition_fetched;
  std::copy(driver.grey_weights(), driver.grey_weights() + 3, in.weights);
  const std::uint32_t h = static_cast<std::uint32_t>(driver.horizontal_resolution());
  const std::uint32_t v = static_cast<std::uint32_t>(driver.vertical_resolution());
  for (int side = 0; side < 2; ++side) {
    in.limits[side] = EdgeLimitsFor(driver.scanner_type(), driver.scan_mode(), side == 1, h, v);
    in.description[side] = driver.PageDescription(side == 0);
  }
}

// The raw scans of the document the agent holds now, taken from it as the driver takes them.
// Its code-line stream is emptied too, so that nothing of it is left for the next document.
inline kj::base::Status FetchRawScans(CTarnXScanner& driver, ReferenceInput& in) {
  const std::uint8_t streams[3] = {kStreamFront, kStreamBack, kStreamMicr};
  for (int stream = 0; stream < 3; ++stream) {
    HeapBlock block;
    if (auto s = driver.agent().GetAgentBuffer(streams[stream], block); !s.ok()) return s;
    if (stream < 2) in.raw[stream].assign(block.data(), block.data() + block.size());
  }
  return kj::base::Status::Ok();
}

namespace reference {

using Bytes = std::vector<std::uint8_t>;

// Rows of `width` bytes, `bpp` bytes a pixel.
struct Image {
  Bytes px;
  std::int64_t width = 0, rows = 0;
  std::int32_t bpp = 1;
  std::uint8_t* Row(std::int64_t r) { return px.data() + r * width; }
  const std::uint8_t* Row(std::int64_t r) const { return px.data() + r * width; }
};

// The colour planes of each row (1200 bytes apart) into pixels of three bytes.
inline void Interlace(Image& im) {
  constexpr std::int64_t kPlane = 1200;
  const std::int64_t pixels = std::min(im.width / im.bpp, im.width / 3);
  Bytes row(static_cast<std::size_t>(im.width));
  for (std::int64_t r = 0; r < im.rows; ++r) {
    std::memcpy(row.data(), im.Row(r), row.size());
    std::uint8_t* out = im.Row(r);
    for (std::int64_t j = 0; j < pixels; ++j) {
      for (std::int64_t k = 0; k < 3; ++k) {
        const std::int64_t at = k * kPlane + j;
        out[3 * j + k] = at < im.width ? row[static_cast<std::size_t>(at)] : 0;
      }
    }
  }
}

// The background of three rows from `first`: each column's mean, and the band's mean x 100.
struct Background {
  Bytes levels;
  std::uint32_t mean_x100 = 0;
};
inline Background BackgroundOf(const Image& im, std::int64_t first) {
  Background b;
  b.levels.assign(static_cast<std::size_t>(im.width), 0);
  std::uint32_t total = 0;
  for (std::int64_t c = 0; c < im.width; ++c) {
    const std::uint32_t sum = std::uint32_t{im.Row(first)[c]} + im.Row(first + 1)[c] + im.Row(first + 2)[c];
    b.levels[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(sum / 3);
    total += sum;
  }
  b.mean_x100 = total * 100u / 3u / static_cast<std::uint32_t>(im.width);
  return b;
}
// The darker of the bands near the start and near the end (the end's on a tie).
inline Bytes DarkerBackground(const Image& im) {
  Background lead = BackgroundOf(im, 5), trail = BackgroundOf(im, im.rows - 8);
  return lead.mean_x100 < trail.mean_x100 ? std::move(lead.levels) : std::move(trail.levels);
}

struct Edges {
  std::int64_t first = 0, last = 0;
};

// The first and last document rows: the first of three rows running, from either end, with
// more than 50 bytes a pixel above the background + 30; the defaults where none is found or it
// lies too far in.
inline bool LeadTrailEdges(const kvx::EdgeSearchLimits& lim, const Image& im, const Bytes& bg, Edges& e) {
  Bytes limits(bg.size());
  for (std::size_t c = 0; c < bg.size(); ++c) limits[c] = static_cast<std::uint8_t>(bg[c] + 30);
  auto above = [&](std::int64_t r) {
    std::int64_t n = 0;
    for (std::int64_t c = 0; c < im.width; ++c) n += im.Row(r)[c] > limits[static_cast<std::size_t>(c)];
    return n;
  };
  const std::int64_t wanted = 50 * im.bpp;
  bool lead_found = false, trail_found = false;
  int lead_run = 0, trail_run = 0;
  std::int64_t lead = 0, trail_distance = 0;
  for (std::int64_t i = 1; i < im.rows / 2 && !(lead_found && trail_found); ++i) {
    if (!lead_found && above(i) > wanted) {
      if (++lead_run == 3) lead = i - 2, lead_found = true;
    } else {
      lead_run = 0;
    }
    if (!trail_found && above(im.rows - i) > wanted) {
      if (++trail_run == 3) trail_distance = i - 2, trail_found = true;
    } else {
      trail_run = 0;
    }
  }
  if (!lead_found || lead > std::int64_t{lim.default_lead_row} + lim.lead_allowance) lead = lim.default_lead_row;
  if (!trail_found || trail_distance > std::int64_t{lim.default_trail_distance} + lim.trail_allowance) {
    trail_distance = lim.default_trail_distance;
  }
  e = {lead, im.rows - trail_distance - 1};
  return e.first >= 0 && e.last < im.rows && e.last >= e.first;
}

// The first and last document columns (bytes): from either end, the third column of the half
// with more than 30 rows above its background + 70.
inline bool LeftRightEdges(const kvx::EdgeSearchLimits& lim, const Image& im, const Bytes& bg, Edges& e) {
  auto third_bright = [&](bool from_right) -> std::int64_t {
    int hits = 0;
    for (std::int64_t step = 0; step < im.width / 2; ++step) {
      const std::int64_t c = from_right ? im.width - 1 - step : step;
      const auto limit = static_cast<std::uint8_t>(bg[static_cast<std::size_t>(c)] + 70);
      std::int64_t n = 0;
      for (std::int64_t r = 0; r < im.rows; ++r) n += im.Row(r)[c] > limit;
      if (n > 30 && ++hits > 2) return step;
    }
    return -1;
  };
  const std::int64_t bpp = im.bpp;
  const std::int64_t left_step = third_bright(false), right_step = third_bright(true);
  std::int64_t left = left_step >= 0 ? left_step - left_step % bpp : lim.default_left_column;
  if (left_step >= 0 && left > bpp * (std::int64_t{lim.default_left_column} + lim.left_allowance)) left = 0;
  std::int64_t right_distance = right_step >= 0 ? right_step - right_step % bpp : lim.default_right_distance;
  if (right_step >= 0 && right_distance > bpp * (std::int64_t{lim.default_right_distance} + lim.right_allowance)) {
    right_distance = lim.default_right_distance;
  }
  e = {left, im.width - right_distance - 1};
  return e.first >= 0 && e.last < im.width && e.last >= e.first;
}

// The document moved to the end of each row, the rest painted with the background's mean.
inline bool ShiftLeftRight(const kvx::EdgeSearchLimits& lim, Image& im, const Bytes& bg) {
  std::uint64_t sum = 0;
  for (std::uint8_t b : bg) sum += b;
  const auto fill = static_cast<std::uint8_t>(sum / static_cast<std::uint64_t>(im.width));
  Edges e;
  if (!LeftRightEdges(lim, im, bg, e)) return false;
  const std::int64_t kept = e.last - e.first + 1, painted = im.width - kept;
  for (std::int64_t r = 0; r < im.rows; ++r) {
    std::uint8_t* row = im.Row(r);
    std::memmove(row + painted, row + e.first, static_cast<std::size_t>(kept));
    std::memset(row, fill, static_cast<std::size_t>(painted));
  }
  return true;
}

inline bool CutLeadTrail(const kvx::EdgeSearchLimits& lim, Image& im, const Bytes& bg) {
  Edges e;
  if (!LeadTrailEdges(lim, im, bg, e)) return false;
  im.px.erase(im.px.begin() + (e.last + 1) * im.width, im.px.end());
  im.px.erase(im.px.begin(), im.px.begin() + e.first * im.width);
  im.rows = e.last - e.first + 1;
  return true;
}

inline bool CutLeftRight(const kvx::EdgeSearchLimits& lim, Image& im, const Bytes& bg) {
  Edges e;
  if (!LeftRightEdges(lim, im, bg, e)) return false;
  const std::int64_t width = e.last - e.first + 1;
  Image cut{Bytes(static_cast<std::size_t>(width * im.rows)), width, im.rows, im.bpp};
  for (std::int64_t r = 0; r < im.rows; ++r) std::memcpy(cut.Row(r), im.Row(r) + e.first, static_cast<std::size_t>(width));
  im = std::move(cut);
  return true;
}

// A quarter turn clockwise: column i, read from the bottom row up, becomes row i.
inline void QuarterTurn(Image& im) {
  const std::int64_t columns = im.width / im.bpp, bpp = im.bpp;
  Image turned{Bytes(static_cast<std::size_t>(columns * im.rows * bpp)), im.rows * bpp, columns, im.bpp};
  for (std::int64_t i = 0; i < columns; ++i) {
    std::uint8_t* out = turned.Row(i);
    for (std::int64_t q = 0; q < im.rows; ++q) {
      std::memcpy(out + q * bpp, im.Row(im.rows - 1 - q) + i * bpp, static_cast<std::size_t>(bpp));
    }
  }
  im = std::move(turned);
}

// The weighted channel sums' low bytes: each channel's products as the driver truncates them.
struct Weights {
  std::int32_t product[3][256];
  explicit Weights(const float w[3]) {
    for (int k = 0; k < 3; ++k) {
      for (int b = 0; b < 256; ++b) product[k][b] = static_cast<std::int32_t>(static_cast<float>(b) * w[k]);
    }
  }
  std::uint8_t Of(const std::uint8_t* p, std::int32_t bpp) const {
    std::int32_t sum = 0;
    for (std::int32_t k = 0; k < std::min(bpp, 3); ++k) sum += product[k][p[k]];
    return static_cast<std::uint8_t>(sum);
  }
};

inline Image Grey(const Image& im, const Weights& w) {
  const std::int64_t width = im.width / im.bpp;
  Image grey{Bytes(static_cast<std::size_t>(width * im.rows)), width, im.rows, 1};
  for (std::int64_t r = 0; r < im.rows; ++r) {
    for (std::int64_t c = 0; c < width; ++c) grey.Row(r)[c] = w.Of(im.Row(r) + c * im.bpp, im.bpp);
  }
  return grey;
}

// The recognition engine's image of the front after the cut along the transport: the
// complemented grey levels, two rows and pixels of every three at 300 dpi.
inline Bytes RecognitionImage(const Image& im, const Weights& w, bool reduce_300) {
  std::int64_t width = im.width / im.bpp, rows = im.rows;
  if (reduce_300) rows -= rows % 3, width = width * 2 / 3;
  Bytes out;
  if (width <= 0 || rows <= 0) return out;
  out.reserve(static_cast<std::size_t>(width * rows));
  for (std::int64_t r = 0; r < rows; ++r) {
    if (reduce_300 && r % 3 == 2) continue;
    for (std::int64_t j = 0; j < width; ++j) {
      const std::int64_t pixel = reduce_300 ? j / 2 * 3 + j % 2 : j;
      out.push_back(static_cast<std::uint8_t>(~w.Of(im.Row(r) + pixel * im.bpp, im.bpp)));
    }
  }
  return out;
}

// Rows and widths are rounded up to whole pixels; what no source pixel fills stays zero.
inline std::int64_t WholePixels(std::int64_t v, std::int32_t bpp) { return (v + bpp - 1) / bpp * bpp; }

// 300 to 200 dpi: of every three rows and pixels the third is dropped (never a row's last pixel
// taken).
inline Image Reduce300To200(const Image& im) {
  const std::int64_t bpp = im.bpp;
  Image out{{}, WholePixels(im.width * 2 / 3, im.bpp), WholePixels(im.rows * 2 / 3, im.bpp), im.bpp};
  out.px.assign(static_cast<std::size_t>(out.width * out.rows), 0);
  const std::int64_t candidates = std::max<std::int64_t>(im.width / bpp - 1, 0);
  const std::int64_t taken = std::min(candidates - candidates / 3, out.width / bpp);
  std::int64_t o = 0;
  for (std::int64_t s = 0; s < im.rows && o < out.rows; ++s) {
    if ((s + 1) % 3 == 0) continue;
    for (std::int64_t j = 0; j < taken; ++j) {
      std::memcpy(out.Row(o) + j * bpp, im.Row(s) + (j / 2 * 3 + j % 2) * bpp, static_cast<std::size_t>(bpp));
    }
    ++o;
  }
  return out;
}

// 300 to 100 dpi: every third pixel of every third row.
inline Image Reduce300To100(const Image& im) {
  const std::int64_t bpp = im.bpp;
  Image out{{}, WholePixels(im.width / 3, im.bpp), WholePixels(im.rows / 3, im.bpp), im.bpp};
  out.px.assign(static_cast<std::size_t>(out.width * out.rows), 0);
  const std::int64_t taken = std::min(out.width / bpp, (im.width / bpp + 2) / 3);
  for (std::int64_t o = 0; o < out.rows && 3 * o < im.rows && 3 * o * im.width + 2 <= im.rows * im.width; ++o) {
    for (std::int64_t j = 0; j < taken; ++j) {
      std::memcpy(out.Row(o) + j * bpp, im.Row(3 * o) + 3 * j * bpp, static_cast<std::size_t>(bpp));
    }
  }
  return out;
}

// 200 to 100 dpi: every second byte of every second row, one after another.
inline Image Reduce200To100(const Image& im) {
  Image out{{}, WholePixels(im.width / 2, im.bpp), WholePixels(im.rows / 2, im.bpp), im.bpp};
  out.px.assign(static_cast<std::size_t>(out.width * out.rows), 0);
  const std::int64_t capacity = out.width * out.rows, per_row = im.width / 2;
  std::int64_t o = 0;
  for (std::int64_t s = 0; s + 1 < im.rows && o < capacity; s += 2) {
    const std::int64_t n = std::min(per_row, capacity - o);
    for (std::int64_t j = 0; j < n; ++j) out.px[static_cast<std::size_t>(o + j)] = im.Row(s)[2 * j];
    o += n;
  }
  return out;
}

// The local threshold: a pixel is white (255) when it is above max(37, 0.57 k + 0.365), k the
// sum of its 19 x 19 window over 256; rows padded to four bytes with zeros. The window sums are
// kept per column and slid down a row at a time, as any box filter does.
inline Image Threshold(const Image& grey) {
  constexpr std::int64_t kWindow = 19, kHalf = 9;
  const std::int64_t n = grey.width - kWindow, rows = grey.rows - kWindow;
  if (n < kWindow || rows < kWindow) return {};
  Image out{{}, (n + 3) & ~std::int64_t{3}, rows, 1};
  out.px.assign(static_cast<std::size_t>(out.width * out.rows), 0);
  std::vector<std::uint32_t> columns(static_cast<std::size_t>(grey.width), 0);
  for (std::int64_t r = 0; r < kWindow; ++r) {
    for (std::int64_t c = 0; c < grey.width; ++c) columns[static_cast<std::size_t>(c)] += grey.Row(r)[c];
  }
  for (std::int64_t i = 0; i < rows; ++i) {
    if (i > 0) {
      for (std::int64_t c = 0; c < grey.width; ++c) {
        columns[static_cast<std::size_t>(c)] += grey.Row(i + kWindow - 1)[c];
        columns[static_cast<std::size_t>(c)] -= grey.Row(i - 1)[c];
      }
    }
    std::uint32_t window = 0;
    for (std::int64_t c = 0; c < kWindow; ++c) window += columns[static_cast<std::size_t>(c)];
    const std::uint8_t* judged = grey.Row(i + kHalf) + kHalf;
    for (std::int64_t k = 0; k < n; ++k) {
      if (k > 0) window += columns[static_cast<std::size_t>(k + kWindow - 1)] - columns[static_cast<std::size_t>(k - 1)];
      const std::uint32_t level = window >> 8;
      const std::uint32_t threshold = std::max<std::uint32_t>(37, (57 * level + 36) / 100);
      out.Row(i)[k] = judged[k] > threshold ? 255 : 0;
    }
  }
  return out;
}

// Specks: every 5 x 5 window, rows from the top and each row from the left, on the image as the
// windows before it left it; a window whose border is one value gets that value inside.
inline void Despeckle(Image& im) {
  if (im.rows < 6 || im.width < 6) return;
  for (std::int64_t r = 0; r + 5 < im.rows; ++r) {
    for (std::int64_t c = 0; c + 5 < im.width; ++c) {
      std::uint8_t* w = im.Row(r) + c;
      const std::int64_t s = im.width;
      const std::uint8_t v = w[0];
      bool plain = true;
      for (std::int64_t i = 0; i < 5 && plain; ++i) {
        plain = w[i] == v && w[4 * s + i] == v && w[i * s] == v && w[i * s + 4] == v;
      }
      if (!plain) continue;
      for (std::int64_t i = 1; i <= 3; ++i) {
        for (std::int64_t j = 1; j <= 3; ++j) w[i * s + j] = v;
      }
    }
  }
}

// Bytes to bits, ink (anything but white) 1, the first pixel in the high bit.
inline Bytes Pack(const Image& im, std::int64_t& bytes_per_row) {
  bytes_per_row = (im.width + 7) / 8;
  Bytes bits(static_cast<std::size_t>(bytes_per_row * im.rows), 0);
  for (std::int64_t r = 0; r < im.rows; ++r) {
    std::uint8_t* out = bits.data() + r * bytes_per_row;
    for (std::int64_t c = 0; c < im.width; ++c) {
      if (im.Row(r)[c] != 0xFF) out[c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
    }
  }
  return bits;
}

// libjpeg at quality 100, its defaults otherwise, the resolution in the JFIF density fields.
inline bool Jpeg(const Image& im, std::int32_t x_dpi, std::int32_t y_dpi, HeapBlock& out) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* stream = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &stream, &size);
  cinfo.image_width = static_cast<JDIMENSION>(im.width / im.bpp);
  cinfo.image_height = static_cast<JDIMENSION>(im.rows);
  cinfo.input_components = im.bpp;
  cinfo.in_color_space = im.bpp == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  cinfo.density_unit = 1;
  cinfo.X_density = static_cast<UINT16>(x_dpi);
  cinfo.Y_density = static_cast<UINT16>(y_dpi);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(im.Row(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  const bool ok = stream != nullptr && size > 0;
  if (ok) {
    auto* copy = static_cast<std::uint8_t*>(std::malloc(size));
    if (copy == nullptr) {
      std::free(stream);
      return false;
    }
    std::memcpy(copy, stream, size);
    out.Adopt(copy, size);
  }
  std::free(stream);
  return ok;
}

// One Group 4 page of the TIFF with the driver's tag texts.
inline bool TiffPage(TIFF* tif, const Image& bilevel, const kvx::TiffPageDescription& d) {
  std::int64_t bytes_per_row = 0;
  Bytes bits = Pack(bilevel, bytes_per_row);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bilevel.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bilevel.rows));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(bilevel.rows));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(d.x_resolution));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(d.y_resolution));
  TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, d.document_name);
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, d.description1);
  TIFFSetField(tif, TIFFTAG_MAKE, d.make);
  TIFFSetField(tif, TIFFTAG_MODEL, d.model1);
  if (d.page_name_flag != 0) TIFFSetField(tif, TIFFTAG_PAGENAME, d.page_name);
  TIFFSetField(tif, TIFFTAG_SOFTWARE, d.software);
  TIFFSetField(tif, TIFFTAG_DATETIME, d.date_time);
  TIFFSetField(tif, TIFFTAG_ARTIST, d.artist);
  if (TIFFWriteEncodedStrip(tif, 0, bits.data(), static_cast<tmsize_t>(bits.size())) < 0) return false;
  return TIFFWriteDirectory(tif) == 1;
}

}  // namespace reference

// The reference: every pass over the raw scans, then the codecs. False when a step fails.
inline bool RunReference(const ReferenceInput& in, const DocumentRequest& r, DocumentOutputs& out) {
  using namespace reference;
  const Weights weights(in.weights);
  Image grey[2];
  Image bilevel[2];
  for (int side = 0; side < 2; ++side) {
    if (in.bytes_per_row <= 0) return false;
    Image im{in.raw[side], in.bytes_per_row, static_cast<std::int64_t>(in.raw[side].size()) / in.bytes_per_row,
             in.bytes_per_pixel};
    if (im.rows < 9) return false;
    im.px.resize(static_cast<std::size_t>(im.rows * im.width));
    const kvx::EdgeSearchLimits& lim = in.limits[side];
    if (in.colour) Interlace(im);
    Bytes bg = DarkerBackground(im);
    if (!ShiftLeftRight(lim, im, bg)) return false;
    bg = DarkerBackground(im);
    if (!CutLeadTrail(lim, im, bg)) return false;
    if (side == 0 && in.recognition && RecognitionImage(im, weights, in.colour).empty()) return false;
    if (!CutLeftRight(lim, im, bg)) return false;
    QuarterTurn(im);

    // The JPEG side: grey or colour at the request's resolution.
    const bool colour_jpeg = r.jpeg_colour == options::kColour;
    Image jpeg_side;
    if (colour_jpeg) {
      if (!in.colour) return false;
      jpeg_side = im;
    } else {
      grey[side] = in.colour ? Grey(im, weights) : im;
      jpeg_side = grey[side];
    }
    const std::int32_t dpi = r.Dpi();
    if (in.colour) {
      if (dpi == 200) jpeg_side = Reduce300To200(jpeg_side);
      if (dpi == 100) jpeg_side = Reduce300To100(jpeg_side);
    } else if (dpi == 100) {
      jpeg_side = Reduce200To100(jpeg_side);
    } else if (dpi == 300) {
      return false;
    }
    if (!Jpeg(jpeg_side, in.x_factor * dpi, dpi, out.jpeg[side])) return false;

    // The TIFF side: bilevel at 200 dpi, specks cleaned.
    if (colour_jpeg) grey[side] = in.colour ? Grey(im, weights) : std::move(im);
    bilevel[side] = Threshold(grey[side]);
    if (bilevel[side].px.empty()) return false;
    if (in.colour) bilevel[side] = Reduce300To200(bilevel[side]);
    Despeckle(bilevel[side]);
  }
  kvx::bench::MemFile file;
  TIFF* tif = kvx::bench::OpenMemory(file, "w");
  if (tif == nullptr) return false;
  const bool written = TiffPage(tif, bilevel[0], in.description[0]) && TiffPage(tif, bilevel[1], in.description[1]);
  TIFFClose(tif);
  if (!written) return false;
  auto* copy = static_cast<std::uint8_t*>(std::malloc(file.data.size()));
  if (copy == nullptr) return false;
  std::memcpy(copy, file.data.data(), file.data.size());
  out.tiff.Adopt(copy, file.data.size());
  return true;
}

// A TIFF's pages as ink bits (1 ink), with their sizes and resolutions.
struct DecodedPage {
  std::uint32_t width = 0, rows = 0;
  float x_dpi = 0, y_dpi = 0;
  std::vector<std::uint8_t> ink;  // one byte a pixel
  bool operator==(const DecodedPage&) const = default;
};
inline bool DecodeTiff(const HeapBlock& tiff, std::vector<DecodedPage>& pages) {
  kvx::bench::MemFile file;
  file.data.assign(tiff.data(), tiff.data() + tiff.size());
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = kvx::bench::OpenMemory(file, "r");
  if (tif == nullptr) return false;
  bool ok = true;
  do {
    DecodedPage p;
    std::uint16_t bits = 0, photometric = 0;
    ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.rows) == 1 &&
         TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) == 1 && bits == 1 &&
         TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
         TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.x_dpi) == 1 && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.y_dpi) == 1;
    if (!ok) break;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    p.ink.reserve(static_cast<std::size_t>(p.width) * p.rows);
    for (std::uint32_t r = 0; r < p.rows && ok; ++r) {
      ok = TIFFReadScanline(tif, line.data(), r) == 1;
      for (std::uint32_t c = 0; c < p.width && ok; ++c) {
        const bool set = (line[c / 8] >> (7 - c % 8)) & 1;
        p.ink.push_back(set == (photometric == PHOTOMETRIC_MINISWHITE) ? 1 : 0);
      }
    }
    pages.push_back(std::move(p));
  } while (ok && TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  return ok;
}

// Empty when the two outputs hold the same images (see the top of this file), else what differs.
inline std::string SameImages(const DocumentOutputs& ours, const DocumentOutputs& theirs) {
  for (int side = 0; side < 2; ++side) {
    const HeapBlock& a = ours.jpeg[side];
    const HeapBlock& b = theirs.jpeg[side];
    if (a.size() != b.size() || a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) != 0) {
      return std::string(side == 0 ? "the front" : "the back") + " JPEG streams differ (" + std::to_string(a.size()) +
             " and " + std::to_string(b.size()) + " bytes)";
    }
  }
  std::vector<DecodedPage> a, b;
  if (!DecodeTiff(ours.tiff, a)) return "the pipeline's TIFF does not decode";
  if (!DecodeTiff(theirs.tiff, b)) return "the reference's TIFF does not decode";
  if (a.size() != 2 || b.size() != 2) return "a TIFF has not two pages";
  for (std::size_t i = 0; i < 2; ++i) {
    if (a[i].width != b[i].width || a[i].rows != b[i].rows) {
      return "TIFF page " + std::to_string(i) + ": " + std::to_string(a[i].width) + " x " + std::to_string(a[i].rows) +
             " against " + std::to_string(b[i].width) + " x " + std::to_string(b[i].rows);
    }
    if (a[i].x_dpi != b[i].x_dpi || a[i].y_dpi != b[i].y_dpi) return "TIFF page " + std::to_string(i) + ": resolutions";
    if (a[i].ink != b[i].ink) return "TIFF page " + std::to_string(i) + ": the bits differ";
  }
  return {};
}

}  // namespace tarnx::bench
