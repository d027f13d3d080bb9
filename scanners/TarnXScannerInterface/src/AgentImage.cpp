// The first stage of a side: the raw scan from the agent, its background, edges and orientation,
// and the recognition image of the front.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "GreyLevels.h"
#include "TarnXScannerInterface/TarnXScanner.h"
#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"
#include "kvxcommon/VectorClones.h"

namespace tarnx {

namespace {
constexpr const char* kUnit = "AgentImage";
using kj::base::Status;

// x / 1000 of `permille` x `resolution`, in unsigned arithmetic as the limits are computed.
std::int32_t Of(std::uint32_t permille, std::uint32_t resolution) {
  return static_cast<std::int32_t>(permille * resolution / 1000u);
}

// The background of three rows from `first`: the vector and its mean level x 100.
struct Background {
  std::vector<std::uint8_t> vector;
  std::uint32_t mean_x100 = 0;
};
Background BackgroundOf(kvx::IImageUtil& iu, ImageRecord& raw, std::int32_t first) {
  Background b;
  b.vector.assign(static_cast<std::size_t>(raw.bytes_per_row), 0);
  std::int32_t size = static_cast<std::int32_t>(raw.data.size());
  std::int32_t width = raw.bytes_per_row, height = raw.rows;
  iu.IU_FillBackgroundVector(raw.data.slot(), &size, &width, &height, raw.bytes_per_pixel, first, 3,
                             b.vector.data(), &b.mean_x100);
  return b;
}

// Pixels 0, 1, 3, 4, 6, 7, ... of `src`, `count` of them, side by side into `dst`: each pair one
// run of two pixels (a run of a fixed number of bytes for one and three bytes a pixel, which the
// compiler vectorises).
template <int kBytes>
KVX_VECTOR_CLONES void KeepTwoOfThree(const std::uint8_t* __restrict src, std::int32_t count, std::int32_t bpp,
                                      std::uint8_t* __restrict dst) {
  const std::size_t n = kBytes == 0 ? static_cast<std::size_t>(bpp) : kBytes;
  const std::size_t pairs = static_cast<std::size_t>(count) / 2;
  for (std::size_t g = 0; g < pairs; ++g) {
    for (std::size_t b = 0; b < 2 * n; ++b) dst[2 * n * g + b] = src[3 * n * g + b];
  }
  if (count % 2 != 0) {
    for (std::size_t b = 0; b < n; ++b) dst[2 * n * pairs + b] = src[3 * n * pairs + b];
  }
}
void TwoOfEveryThreePixels(const std::uint8_t* src, std::int32_t count, std::int32_t bpp, std::uint8_t* dst) {
  if (bpp == 1) {
    KeepTwoOfThree<1>(src, count, bpp, dst);
  } else if (bpp == 3) {
    KeepTwoOfThree<3>(src, count, bpp, dst);
  } else {
    KeepTwoOfThree<0>(src, count, bpp, dst);
  }
}

// Of the bands near the start and the end, the one with the lower mean (the end's on a tie).
std::vector<std::uint8_t> DarkerBackground(kvx::IImageUtil& iu, ImageRecord& raw) {
  Background lead = BackgroundOf(iu, raw, 5);
  Background trail = BackgroundOf(iu, raw, raw.rows - 8);
  return lead.mean_x100 < trail.mean_x100 ? std::move(lead.vector) : std::move(trail.vector);
}
}  // namespace

kvx::EdgeSearchLimits EdgeLimitsFor(std::int32_t type, char scan_mode, bool back, std::uint32_t h,
                                    std::uint32_t v) {
  kvx::EdgeSearchLimits l{0, 0, Of(925, h), 0, 0, 0, Of(925, h), Of(62, h)};
  if (type == 4 || type == 6) {
    l.default_lead_row = Of(back ? 350 : 250, v);
    l.default_trail_distance = Of(250, v);
    l.lead_allowance = Of(250, v);
    l.trail_allowance = Of(250, v);
  } else if (type == 5 && scan_mode == 't') {
    l = {Of(1000, h), Of(1000, h), Of(1170, v), Of(665, v),
         Of(500, h),  Of(500, h),  Of(1000, v), Of(500, v)};
  } else if (type == 5 && !back) {
    l.default_lead_row = Of(1075, v);
    l.default_trail_distance = Of(1335, v);
    l.lead_allowance = Of(500, v);
    l.trail_allowance = Of(500, v);
  } else if (type == 5) {
    l.default_lead_row = Of(2160, v);
    l.default_trail_distance = Of(250, v);
    l.lead_allowance = Of(250, v);
    l.trail_allowance = Of(500, v);
  }
  return l;
}

std::int32_t PrepareRawSide(kvx::IImageUtil& iu, const RawSideGeometry& g, ImageRecord& raw,
                            const std::function<void(const ImageRecord&)>& between) {
  raw.bytes_per_pixel = g.bytes_per_pixel;
  raw.bytes_per_row = g.bytes_per_row;
  raw.rows = g.bytes_per_row > 0 ? static_cast<std::int32_t>(raw.data.size() / g.bytes_per_row) : 0;
  // The background bands lie 5 rows in from either end; a scan without them (or ragged past
  // a whole row) is no side.
  if (raw.rows < 9 || g.bytes_per_pixel <= 0) return -kvx::kIuEdgeStepFailed;
  raw.data.set_size(static_cast<std::size_t>(raw.rows) * g.bytes_per_row);
  std::int32_t size = static_cast<std::int32_t>(raw.data.size());
  std::int32_t width = raw.bytes_per_row, height = raw.rows;
  auto sync = [&] {
    raw.data.set_size(static_cast<std::size_t>(std::max(size, 0)));
    raw.bytes_per_row = width;
    raw.rows = height;
  };
  if (g.colour) {
    // Its result is kept by no one: a scan it could not interlace is judged by the edges.
    static_cast<void>(iu.IU_InterlaceRgb(raw.data.slot(), &size, &width, &height, g.bytes_per_pixel));
  }
  std::vector<std::uint8_t> background = DarkerBackground(iu, raw);
  std::int32_t rc = iu.IU_ShiftRawImage(g.limits, raw.data.slot(), &size, &width, &height,
                                        g.bytes_per_pixel, background.data(), kvx::kCropLeftRight);
  sync();
  if (rc == 0) {
    background = DarkerBackground(iu, raw);
    rc = iu.IU_CropRawImage(g.limits, raw.data.slot(), &size, &width, &height, g.bytes_per_pixel,
                            background.data(), kvx::kCropLeadTrail);
    sync();
  }
  if (rc == 0) {
    if (between) between(raw);
    rc = iu.IU_CropRawImage(g.limits, raw.data.slot(), &size, &width, &height, g.bytes_per_pixel,
                            background.data(), kvx::kCropLeftRight);
    sync();
  }
  if (rc == 0) {
    rc = iu.IU_ReorientImage(raw.data.slot(), &size, &width, &height, g.bytes_per_pixel);
    size = width * height;
    sync();
  }
  return rc == 0 ? 0 : -rc;
}

bool BuildRecognitionImage(const ImageRecord& raw, const float weights[3], bool reduce_300,
                           RecognitionImage& out) {
  out.Clear();
  const std::int32_t bpp = std::max(raw.bytes_per_pixel, 1);
  std::int32_t width = raw.bytes_per_row / bpp;
  std::int32_t rows = raw.rows;
  if (reduce_300) {
    rows -= rows % 3;
    width = width * 2 / 3;
  }
  const std::int32_t height = reduce_300 ? rows * 2 / 3 : rows;
  if (width <= 0 || height <= 0) return true;  // nothing to read
  if (!out.data.Resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))) {
    return false;
  }
  out.width = width;
  out.height = height;
  const GreyLevels grey(weights, bpp);
  // At 300 dpi a row's kept pixels (two of every three: the width is two thirds of the row's
  // pixels, so the last one kept lies inside the row) are put side by side first.
  std::vector<std::uint8_t> kept;
  if (reduce_300) kept.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp));
  std::uint8_t* dst = out.data.data();
  for (std::int32_t r = 0; r < rows; ++r) {
    if (reduce_300 && r % 3 == 2) continue;  // rows 3, 6, 9, ... counting from 1
    const std::uint8_t* row = raw.data.data() + static_cast<std::size_t>(r) * raw.bytes_per_row;
    if (reduce_300) {
      TwoOfEveryThreePixels(row, width, bpp, kept.data());
      row = kept.data();
    }
    grey.Row(row, width, bpp, dst, true);
    dst += width;
  }
  return true;
}

Status CTarnXScanner::AcquireSide(SideImages& side) {
  if (side.fetched) return Status::Ok();
  const bool front = side.side == 0;
  if (Status s = agent_.GetAgentBuffer(front ? kStreamFront : kStreamBack, side.raw.data); !s.ok()) {
    return KVXScannerLib::KvxFailure(data_code::kImageFailed, kUnit,
                                     "the agent did not deliver the side");
  }
  side.fetched = true;
  if (images_.iu == nullptr)
    return kj::base::Status(kj::base::StatusKind::kUnavailable, data_code::kImageFailed, kUnit,
                            "no image library");
  RawSideGeometry g;
  g.bytes_per_pixel = static_cast<std::int32_t>(bytes_per_pixel_);
  g.bytes_per_row = g.bytes_per_pixel * raw_line_width_;
  g.colour = colour_imager_;
  g.limits = EdgeLimitsFor(scanner_type_, scan_mode_, !front, static_cast<std::uint32_t>(h_resolution_),
                           static_cast<std::uint32_t>(v_resolution_));
  // The recognition image of the front, when the code line or the OCR zones read it.
  const bool wanted = front && ((!micr_off_ && OcrDirectiveOf(ocr_directive_) != 0) || ocr.active);
  bool recognition_ok = true;
  const std::int32_t rc = PrepareRawSide(*images_.iu, g, side.raw, [&](const ImageRecord& raw) {
    if (!wanted) return;
    // The reduction follows the imager's own resolution: the engine reads rows of 800 pixels
    // whatever resolution a request later asks for.
    recognition_ok = BuildRecognitionImage(raw, grey_weights_, colour_imager_, doc_.recognition);
    doc_.recognition_fetched = recognition_ok;
    if (recognition_ok) Agent_GetOcr(side.side);
  });
  if (rc != 0) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(rc));
    return KVXScannerLib::KvxFailure(rc, kUnit,
                                     "the side's edges or orientation could not be found");
  }
  if (!recognition_ok)
    return kj::base::Status(kj::base::StatusKind::kResourceExhausted, data_code::kImageFailed,
                            kUnit, "no memory for the recognition image");
  return Status::Ok();
}

}  // namespace tarnx
