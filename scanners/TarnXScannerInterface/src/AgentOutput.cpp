// Image requests of the newer driver: the options word, the stages of a side after its first
// (stamp, colour, resolution, image quality, compression) and the four outputs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "GreyLevels.h"
#include "TarnXScannerInterface/TarnXScanner.h"
#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"
#include "kvxcommon/VectorClones.h"

namespace tarnx {

namespace {
// Turns an options word into one finished image: a TIFF of one or two pages, a DIB, a BMP or the
// bare compressed rows. Agent_GetImage checks the request, keeps it in request_ and runs each side
// asked for through Agent_SetupImageSide, where one stage's result is the next one's input. A
// stage moves its block on, copies it where the source must survive, or sets a flag that lets the
// next stage read the raw scan or its grey levels directly. The raw scan is not changed here, so
// later requests for the document start from it again.
constexpr const char* kUnit = "AgentImage";
using kj::base::Status;
namespace R = KVXScannerLib::KVXResult;

// Sub-tags under which TiffPageOf adds the private text (1002) and the zone records (1001) to a
// finished page.
constexpr std::uint16_t kPrivateTextSubTag = 1002;
constexpr std::uint16_t kZoneSubTag = 1001;
// Outcome codes that TarnX_GetImage sends through ReportOutcome.
constexpr std::uint8_t kImageBuilt = 13, kImageNotBuilt = 14;

// The stages fail through this helper, which traces the exact code but does not itself set
// last_result_. Agent_GetImage records a general code for the whole request, so the trace is where
// a stage's own code can be found.
Status ImageError(std::int32_t code, const char* what) {
  ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(code));
  return KVXScannerLib::KvxFailure(code, kUnit, what);
}

// A text into its record field: cut to the field less its NUL.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  // Lengths count bytes: a 40-byte text for a 32-byte field copies 31 bytes and puts the NUL at
  // index 31, and an empty text leaves just the NUL.
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

// A zone's record of the private tag: its result cut to the 69 characters the 70-byte text holds
// with its NUL, and as many bytes of its confidences (their 32-bit values in memory order).
kvx::TiffZoneRecord ZoneRecordOf(const OcrZone& z) {
  // The zeroed start supplies the NUL behind the zone id and the result text, because the copies
  // below stop one byte short of each field and write no terminator.
  kvx::TiffZoneRecord r{};
  r.font_code = static_cast<std::uint16_t>(RecognitionFontCode(z.font));
  r.result_flags = z.result_flags;
  std::memcpy(r.zone_id, z.id.data(), std::min(z.id.size(), sizeof r.zone_id - 1));
  // A result of 100 characters is stored as 69 with result_length 69, so the length in the record
  // describes the stored text and not the zone's full result.
  const std::size_t n = std::min<std::size_t>(z.result_length, sizeof r.result_text - 1);
  r.result_length = static_cast<std::int32_t>(n);
  std::memcpy(r.result_text, z.text.data(), n);
  std::memcpy(r.confidences, z.confidences.data(), n);
  return r;
}

// Every byte of the block bitwise inverted (a loop the compiler turns into vector code: nothing
// else is read or written through the bytes).
void Invert(std::uint8_t* __restrict p, std::size_t n) {
  // The complement is computed as an int, and the cast brings it back to one byte: 0 becomes 255
  // and 255 becomes 0.
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(~p[i]);
}

// Shared by copy, move and borrow, so the trace shows the same line whichever way a stage takes
// its source over.
void TraceStraightCopy(bool invert) { ErrorUtils::Trace("Image_StraightCopy invert=%s", invert ? "True" : "False"); }

// `target` := `source` (bitwise inverted when asked), geometry included.
bool StraightCopy(ImageRecord& target, const ImageRecord& source, bool invert) {
  TraceStraightCopy(invert);
  const std::size_t n = source.data.size();
  // An empty source is a failure, which is how a stage notices that the one before it left
  // nothing. When both arguments are the same record, as in the G4 stage, the block already has n
  // bytes and the copy is skipped, because memcpy must not be given overlapping ranges.
  if (n == 0 || !target.data.Resize(n)) return false;
  if (&target != &source) std::memcpy(target.data.data(), source.data.data(), n);
  if (invert) Invert(target.data.data(), n);
  target.bytes_per_row = source.bytes_per_row;
  target.rows = source.rows;
  target.bytes_per_pixel = source.bytes_per_pixel;
  return true;
}

// The straight copy of a stage whose source is freed right after it: the block itself moves to
// `target` (the same bytes and geometry, without copying them), inverted in place when asked.
bool StraightMove(ImageRecord& target, ImageRecord& source, bool invert) {
  TraceStraightCopy(invert);
  // The two records must be different ones. Just the block moves: the source's geometry fields are
  // still read below, and clearing that record is left to the stage that called.
  if (source.data.size() == 0) return false;
  target.data = std::move(source.data);
  if (invert) Invert(target.data.data(), target.data.size());
  target.bytes_per_row = source.bytes_per_row;
  target.rows = source.rows;
  target.bytes_per_pixel = source.bytes_per_pixel;
  return true;
}

// The straight copy of a stage that is not changed afterwards and whose source is the raw scan:
// the stage is the raw record itself (`is_raw`), no copy is made.
bool StraightBorrow(bool& is_raw, const ImageRecord& raw) {
  TraceStraightCopy(false);
  // An empty raw scan leaves the flag false and fails the stage, as an empty copy would. The stage
  // that consumes a borrowed record must reset the flag, or the next request would read the raw
  // scan in place of its own stage.
  is_raw = raw.data.size() != 0;
  return is_raw;
}

// The first and third byte of each of `pixels` pixels of three bytes swapped, in place (built for
// the vector units the processor has: the loads of every third byte need their shuffles).
KVX_VECTOR_CLONES void SwapFirstAndThird(std::uint8_t* __restrict p,
                                                                         std::size_t pixels) {
  // The middle byte stays where it is: 10, 20, 30 becomes 30, 20, 10. A second pass would restore
  // the old order, so a colour side may go through this once per request.
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t first = p[3 * i];
    p[3 * i] = p[3 * i + 2];
    p[3 * i + 2] = first;
  }
}

// Colour rows to the DIB's blue, green, red, in place.
void SwapRedAndBlue(ImageRecord& rgb) { SwapFirstAndThird(rgb.data.data(), rgb.data.size() / 3); }

// One byte a pixel: the low byte of the weighted channel sum, each product truncated.
bool ConvertRgbToGray(ImageRecord& out, const ImageRecord& in, const float weights[3]) {
  ErrorUtils::Trace("Image_ConvertRgbToGray");
  const std::int32_t bpp = std::max(in.bytes_per_pixel, 1);
  // Counts whole pixels: 2402 bytes at three a pixel give 800, and the last two bytes of the row
  // are not read.
  const std::int32_t width = in.bytes_per_row / bpp;
  if (width <= 0 || in.rows <= 0 ||
      !out.data.Resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(in.rows))) {
    return false;
  }
  const GreyLevels grey(weights, bpp);
  for (std::int32_t r = 0; r < in.rows; ++r) {
    // The two sides advance differently: the source by its full row length in bytes, the output by
    // one byte a pixel with no padding.
    grey.Row(in.data.data() + static_cast<std::size_t>(r) * in.bytes_per_row, width, bpp,
             out.data.data() + static_cast<std::size_t>(r) * width, false);
  }
  out.bytes_per_row = width;
  out.rows = in.rows;
  out.bytes_per_pixel = 1;
  return true;
}

// The grey levels of the unstamped raw scan: the side's grey record, converted by the first
// request of the document that asks for them (the raw scan stays as it is until the next
// document).
bool GreyOfRaw(SideImages& side, const float weights[3]) {
  // A filled record is answered as it stands, so the weights passed in matter just for the first
  // conversion. The trace line is the same in both cases.
  if (!side.grey.data.empty()) {
    ErrorUtils::Trace("Image_ConvertRgbToGray");
    return true;
  }
  return ConvertRgbToGray(side.grey, side.raw, weights);
}

// The stamped record is freed once its colour is adjusted: its block moves on. The raw scan
// (nothing stamped) stays: it is copied.
bool ConvertRgbToBgr(ImageRecord& out, SideImages& side) {
  ErrorUtils::Trace("Image_ConvertRgbToBgr");
  // Rows that are not three bytes a pixel are refused because the swap walks the block in triples.
  // The raw scan has to be copied first, since the swap works in place and would otherwise change
  // the colours that later requests read.
  const bool ok = side.stamped_is_raw
                      ? side.raw.bytes_per_pixel == 3 && StraightCopy(out, side.raw, false)
                      : side.stamped.bytes_per_pixel == 3 && StraightMove(out, side.stamped, false);
  if (ok) SwapRedAndBlue(out);
  return ok;
}
}  // namespace

// Each group of bits is tested from the lowest up and the first one set wins; a group without a
// bit takes its default: TIFF, bilevel, 200 dpi, G4. For example 0x142406 gives format 1
// (0x100000), colour 3 with photometric 2 (0x40000), 200 dpi (0x2000), compression 6 (0x400) and
// sides 6, which is the front (2) plus the back (4), without endorsement.
ImageRequest DecodeImageOptions(std::uint32_t o) {
  ImageRequest r;
  r.format = (o & 0x100000) ? 1 : (o & 0x200000) ? 2 : (o & 0x400000) ? 3 : (o & 0x800000) ? 4 : 1;
  r.colour = (o & 0x10000) ? 1 : (o & 0x20000) ? 2 : (o & 0x40000) ? 3 : 1;
  r.photometric = (o & 0x40000) ? 2 : 1;
  r.resolution = (o & 0x1000) ? 100 : (o & 0x2000) ? 200 : (o & 0x4000) ? 300 : 200;
  r.compression = (o & 0x100) ? 1 : (o & 0x200) ? 4 : (o & 0x400) ? 6 : 4;
  r.sides = static_cast<std::int32_t>(o & 6);
  r.endorse = (o & 0x1000000) != 0;
  return r;
}

// Stores the decoded request in request_ before judging it, because the stages and the page
// description read it from there; a refused request therefore replaces the former one too. The
// checks run from the request itself to the device: the combination, what the imager can make,
// then whether a back exists.
Status CTarnXScanner::Agent_ValidateImageRequest(std::uint32_t options) {
  request_ = DecodeImageOptions(options);
  const ImageRequest& q = request_;
  struct Allowed {
    std::int32_t colour, compression;
  };
  static constexpr Allowed kTiffOrRaw[] = {{3, 6}, {3, 1}, {2, 6}, {2, 1}, {1, 1}, {1, 4}};
  // DIB and BMP take uncompressed rows alone, so the compression bit has to be given. 0x200000
  // decodes to format 2, bilevel, with the default compression 4 and is refused, while 0x200100
  // passes.
  static constexpr Allowed kDibOrBmp[] = {{3, 1}, {2, 1}, {1, 1}};
  bool valid = false;
  if (q.format == 1 || q.format == 4) {
    for (const Allowed& a : kTiffOrRaw) valid |= a.colour == q.colour && a.compression == q.compression;
  } else {
    for (const Allowed& a : kDibOrBmp) valid |= a.colour == q.colour && a.compression == q.compression;
  }
  if (!valid) {
    ErrorUtils::Trace("Agent_ValidateImageRequest - IsImageOptionsValid failed - imageoptions=0x%x", options);
    return Record(KVXScannerLib::KvxFailure(data_code::kBadRequest, kUnit,
                                            "format, colour and compression do not go together"));
  }
  ErrorUtils::Trace("Agent_IsImageOptionsValid - True");
  // A grey imager delivers 200 dpi without colour, so colour 3 and 300 dpi are refused here. The
  // later stages have branches for both cases, but a request that came through this check does not
  // reach them.
  if (!colour_imager_ && (q.colour > 2 || q.resolution > 200)) {
    ErrorUtils::Trace("Agent_ValidateImageRequest - IsImagerCompatible failed - Color=%d, Dpi=%d", q.colour,
                      q.resolution);
    return Record(KVXScannerLib::KvxFailure(data_code::kImagerCannot, kUnit,
                                            "the grey imager cannot make it"));
  }
  // Bit 4 asks for the back, alone or together with the front.
  if ((q.sides & 4) && !double_sided_) {
    ErrorUtils::Trace("Agent_ValidateImageRequest - Side request failed - Not m_DoubleSidedActive");
    return Record(
        KVXScannerLib::KvxFailure(data_code::kBadRequest, kUnit, "the back is not scanned"));
  }
  // Page names are written when a TIFF holds both sides; a single page goes without one.
  page_names_ = q.format == 1 && q.sides == 6;
  ErrorUtils::Trace("Agent_ValidateImageRequest - passed");
  return Status::Ok();
}

// Runs the stages in their fixed order and stops at the first failure. The text is stamped at scan
// resolution before colour and size change. Image quality is judged on the resized rows, and it
// has to come before compression, which moves or frees them.
Status CTarnXScanner::Agent_SetupImageSide(SideImages& side, bool endorse) {
  ErrorUtils::Trace("Agent_SetupImageSide - Side %d ", side.side);
  if (Status s = AcquireSide(side); !s.ok()) return s;
  if (Status s = Image_ApplyVirtualTextEndorsement(side, endorse); !s.ok()) return s;
  if (Status s = Image_AdjustColor(side); !s.ok()) return s;
  if (Status s = Image_AdjustDpi(side); !s.ok()) return s;
  Image_PerformIQA(side);
  return Image_ApplyCompression(side);
}

// Makes the stamped record: a private copy of the raw scan when there is text to apply, otherwise
// just the flag that the raw scan serves as it is. Stamping happens in a DIB, because that is what
// the text routine draws on, and the rows are then read back into the copy.
Status CTarnXScanner::Image_ApplyVirtualTextEndorsement(SideImages& side, bool endorse) {
  ErrorUtils::Trace("Image_ApplyVirtualTextEndorsement");
  ImageRecord& st = side.stamped;
  const bool stamp = endorse && endorsement.text_enable;
  // The copy is needed before stamping, because text written into the raw scan would show up in
  // later requests that did not ask for it.
  if (!(stamp ? StraightCopy(st, side.raw, false) : StraightBorrow(side.stamped_is_raw, side.raw))) {
    return ImageError(data_code::kStampCopyFailed, "the side could not be copied");
  }
  if (!stamp) return Status::Ok();
  const std::int32_t width = st.bytes_per_row / std::max(st.bytes_per_pixel, 1);
  // Uses the imager's own resolutions and not the requested one, because the side has not been
  // reduced yet.
  EndorsementRect r = EndorsementRectOf(width, st.rows, h_resolution_, v_resolution_, endorsement);
  // Compression 4 passes validation with bilevel alone, so both halves of the test describe
  // bilevel requests.
  if (request_.compression == 4 || (request_.compression == 1 && request_.colour == 1)) {
    // Bilevel outputs: the text 9 pixels further right and down, inside the image.
    r.right = std::max(std::min(width - 9, r.right + 9), 0);
    r.bottom = std::max(std::min(st.rows - 9, r.bottom + 9), 0);
    r.left = std::min(r.left + 9, r.right);
    r.top = std::min(r.top + 9, r.bottom);
  }
  HeapBlock dib;
  std::int32_t dib_size = 0;
  // The colour count follows the imager and not the request: at this point the rows are still as
  // scanned, either three-byte colour (0x1000000) or grey (256).
  std::int32_t rc = images_.iu->IU_RawToDib(st.data.data(), st.rows, width, h_resolution_, v_resolution_,
                                            colour_imager_ ? 0x1000000 : 256, dib.slot(), &dib_size, 1);
  // The size is stored before the result is tested, and a negative one counts as 0, so the block's
  // size is set on the failure path as well.
  dib.set_size(static_cast<std::size_t>(std::max(dib_size, 0)));
  if (rc != 0) return ImageError(rc, "the side could not be laid out for the text");
  rc = images_.iu->IU_ApplyTextToDIB(dib.data(), endorsement.text.c_str(), r.left, r.top, r.right, r.bottom,
                                     endorsement.font.c_str(), endorsement.font_size, endorsement.orientation);
  if (rc != 0) return ImageError(rc, "the text could not be stamped");
  std::int32_t raw_size = 0;
  std::uint8_t* rows = images_.iu->IU_DibToRaw(dib.data(), &raw_size, 1);
  HeapBlock raw;
  // The block takes ownership of the rows the library returned, so each return below releases
  // them.
  raw.Adopt(rows, static_cast<std::size_t>(std::max(raw_size, 0)));
  if (raw.empty()) return ImageError(data_code::kStampCopyFailed, "the stamped side could not be read back");
  // The stamped rows go back into the copy's existing block, so they must not be longer than it.
  // The record's size and geometry stay those of the scan.
  if (raw.size() > st.data.size()) {
    return ImageError(data_code::kStampTooLarge, "the stamped side is larger than the side");
  }
  std::memcpy(st.data.data(), raw.data(), raw.size());
  return Status::Ok();
}

// Makes the coloured record from the stamped one. Bilevel goes through grey first and is then
// binarised; grey is converted from colour or passed on; colour is passed on, with its channels
// swapped for DIB and BMP. Whatever the outcome, the stamped stage is released at the end, which
// is why failures are collected in result instead of returned at once.
Status CTarnXScanner::Image_AdjustColor(SideImages& side) {
  const ImageRecord& in = side.Stamped();
  ImageRecord& out = side.coloured;
  Status result;
  auto fail = [&](std::int32_t code, const char* what) { result = ImageError(code, what); };
  if (request_.colour == 1 || request_.colour == 2) {
    ImageRecord work;
    // For a bilevel request the grey levels are an intermediate in a local record that goes away
    // with this block; for a grey request they are the stage's output.
    ImageRecord& grey = request_.colour == 1 ? work : out;
    // The grey image the binarisation reads: the work record, the raw scan itself or its grey
    // levels.
    bool grey_is_raw = false, grey_of_raw = false;
    bool ok;
    if (colour_imager_) {
      ErrorUtils::Trace(request_.colour == 1 ? "Image_AdjustColor from color to gray - convert to gray"
                                             : "Image_AdjustColor from color to gray");
      // Grey levels of the unstamped scan are cached in side.grey and shared between requests. A
      // stamped side gets its own conversion below, because its levels contain the text and must
      // not enter that cache.
      if (side.stamped_is_raw) {
        ok = GreyOfRaw(side, grey_weights_);
        (request_.colour == 1 ? grey_of_raw : side.coloured_is_grey) = ok;
      } else {
        ok = ConvertRgbToGray(grey, in, grey_weights_);
      }
    } else {
      ErrorUtils::Trace("Image_AdjustColor from gray to gray - straight copy");
      if (side.stamped_is_raw) {
        // The flag set depends on who reads the raw scan next: the binarisation just below, or the
        // resolution stage through coloured_is_raw.
        ok = StraightBorrow(request_.colour == 1 ? grey_is_raw : side.coloured_is_raw, side.raw);
      } else {
        ok = StraightMove(grey, side.stamped, false);
      }
    }
    if (!ok) {
      fail(data_code::kStampCopyFailed, "no memory for the grey image");
    } else if (request_.colour == 1) {
      ErrorUtils::Trace("Image_AdjustColor - binarize gray");
      ErrorUtils::Trace("Image_BinarizeGray");
      // Exactly one source applies: the raw scan of a grey imager, the cached levels of a colour
      // scan, or the local record when the side was stamped.
      const ImageRecord& source = grey_is_raw ? side.raw : grey_of_raw ? side.grey : work;
      std::int32_t rows = source.rows, row_length = source.bytes_per_row;
      std::uint8_t* bits = nullptr;
      const std::int32_t rc = images_.iu->IU_BinarizeImage(0, source.data.data(), &rows, &row_length, 1, &bits);
      if (rc != 0) {
        // No record owns the output yet on this path, so it is freed by hand; free accepts the
        // null pointer of a call that allocated nothing.
        std::free(bits);
        fail(rc, "the side could not be binarised");
      } else {
        // The binarised image still has one byte for each pixel, and rows and row length are taken
        // as the call left them. Packing to bits is left to the compression stage.
        out.data.Adopt(bits, static_cast<std::size_t>(rows) * static_cast<std::size_t>(row_length));
        out.rows = rows;
        out.bytes_per_row = row_length;
        out.bytes_per_pixel = 1;
      }
    }
  } else if (!colour_imager_) {
    ErrorUtils::Trace("Image_AdjustColor from gray to rgb - impossible!");
    fail(data_code::kImageFailed, "a grey imager makes no colour");
  } else if (request_.format == 2 || request_.format == 3) {
    // Swapped here because a DIB stores blue first. These two formats are validated with
    // compression 1 alone, so the swap for the JPEG coder in Image_JpegDib does not follow and
    // undo this one.
    ErrorUtils::Trace("Image_AdjustColor from rgb to bgr");
    if (!ConvertRgbToBgr(out, side)) fail(data_code::kStampCopyFailed, "no memory for the colour image");
  } else {
    ErrorUtils::Trace("Image_AdjustColor from rgb to rgb - straight copy");
    const bool ok = side.stamped_is_raw ? StraightBorrow(side.coloured_is_raw, side.raw)
                                        : StraightMove(out, side.stamped, false);
    if (!ok) fail(data_code::kStampCopyFailed, "no memory for the colour image");
  }
  // Released on failure as well, and the flag is dropped with it, so the next request for this
  // side starts without a leftover stage.
  side.stamped.Clear();
  side.stamped_is_raw = false;
  return result;
}

// Makes the resized record. The branches pick a reduction as a pointer to a library method, or
// none when the request already matches the imager, which scans at 300 dpi in colour and 200 dpi
// in grey; the shared code below then runs it or passes the rows on.
Status CTarnXScanner::Image_AdjustDpi(SideImages& side) {
  const ImageRecord& in = side.Coloured();
  ImageRecord& out = side.resized;
  using Reduce = std::int32_t (kvx::IImageUtil::*)(const std::uint8_t*, std::uint8_t**, std::int32_t*,
                                                   std::int32_t*, std::int32_t*, std::int32_t);
  Reduce reduce = nullptr;
  Status result;
  if (colour_imager_) {
    if (request_.resolution == 100) {
      ErrorUtils::Trace("Image_AdjustDpi from 300 to 100");
      reduce = &kvx::IImageUtil::IU_Reduce300dpiTo100dpi;
    } else if (request_.resolution == 200) {
      ErrorUtils::Trace("Image_AdjustDpi from 300 to 200");
      reduce = &kvx::IImageUtil::IU_Reduce300dpiTo200dpi;
    } else {
      ErrorUtils::Trace("Image_AdjustDpi from 300 to 300 - straight copy");
    }
  } else if (request_.resolution == 100) {
    ErrorUtils::Trace("Image_AdjustDpi from 200 to 100");
    reduce = &kvx::IImageUtil::IU_Reduce200dpiTo100dpi;
  } else if (request_.resolution == 200) {
    ErrorUtils::Trace("Image_AdjustDpi from 200 gray to 200 gray - straight copy");
  } else {
    ErrorUtils::Trace("Image_AdjustDpi from 200 to 300 - not implemented");
    result = ImageError(data_code::kImageFailed, "a grey imager scans at 200 dpi");
  }
  // A reduction writes into a block of its own and takes its source as const, so the raw scan and
  // the cached grey levels can be read directly without a copy.
  if (result.ok() && reduce != nullptr) {
    std::int32_t size = static_cast<std::int32_t>(in.data.size());
    std::int32_t width = in.bytes_per_row, height = in.rows;
    const std::int32_t rc =
        (images_.iu->*reduce)(in.data.data(), out.data.slot(), &size, &width, &height, in.bytes_per_pixel);
    // Size and geometry are stored before the result is judged; the pixel depth is carried over
    // because a reduction changes the number of pixels and not their bytes.
    out.data.set_size(static_cast<std::size_t>(std::max(size, 0)));
    out.bytes_per_row = width;
    out.rows = height;
    out.bytes_per_pixel = in.bytes_per_pixel;
    if (rc != 0) result = ImageError(rc, "the resolution could not be reduced");
  } else if (result.ok()) {
    // The later stages change the resized rows in place, except a JPEG side of one byte a pixel,
    // which is only read: the raw scan is copied (or read as it is), a stage of this request
    // moves on.
    bool ok;
    // The cached grey levels are copied because a later request may want them again unchanged.
    // This case is tested first, as coloured_is_raw is false for it and the move below would find
    // an empty record.
    if (side.coloured_is_grey) {
      ok = StraightCopy(out, side.grey, false);
    } else if (!side.coloured_is_raw) {
      ok = StraightMove(out, side.coloured, false);
    } else if (request_.compression == 6 && side.raw.bytes_per_pixel == 1) {
      ok = StraightBorrow(side.resized_is_raw, side.raw);
    } else {
      ok = StraightCopy(out, side.raw, false);
    }
    if (!ok) result = ImageError(data_code::kStampCopyFailed, "no memory for the side");
  }
  // The borrowed flags are cleared together with the record, on failure too, so that neither the
  // raw scan nor the cached grey levels are taken for a stage of the next request.
  side.coloured.Clear();
  side.coloured_is_raw = side.coloured_is_grey = false;
  return result;
}

// Judges bilevel sides and switches the analysis off for others. It can use side.resized directly,
// because a borrowed raw scan occurs with JPEG alone, and JPEG is not accepted for bilevel.
// Darkness is analysed after despeckling, so the order of the calls matters.
void CTarnXScanner::Image_PerformIQA(SideImages& side) {
  if (request_.colour != 1) {
    ErrorUtils::Trace("Image_PerformIQA - not bilevel");
    fstc_.set_active(false);
    return;
  }
  ErrorUtils::Trace("Image_PerformIQA");
  fstc_.SetImage(side.resized.data.data(), static_cast<std::uint32_t>(side.resized.rows),
                 static_cast<std::uint32_t>(side.resized.bytes_per_row));
  fstc_.Despeckle();
  fstc_.AnalyzeDarkness(side.side == 0);
}

// Makes the compressed record and releases the resized one, whatever the outcome. The output keeps
// the row count and row length of the pixels even where its data is coded or packed, because the
// TIFF page and the DIB derive their dimensions from them.
Status CTarnXScanner::Image_ApplyCompression(SideImages& side) {
  ImageRecord& in = side.resized;
  ImageRecord& out = side.compressed;
  Status result;
  switch (request_.compression) {
    case 1:
      ErrorUtils::Trace("Image_ApplyCompression - COMPRESSION_TYPE_UNCOMPRESSED");
      // Bilevel rows for DIB and BMP are inverted, as they are for the G4 coder, and then packed
      // eight pixels to a byte. TIFF and bare output take the other branch and keep one byte a
      // pixel.
      if (request_.colour == 1 && (request_.format == 2 || request_.format == 3)) {
        ErrorUtils::Trace("Image_CompressToNone - TarnX_IMAGE_COLOR_BILEVEL - 1 bit per pixel for BMP and DIB");
        if (!StraightMove(out, in, true)) {
          result = ImageError(data_code::kStampCopyFailed, "no memory for the side");
          break;
        }
        std::int32_t size = static_cast<std::int32_t>(out.data.size());
        // Agent_GetImage later computes the DIB's width as bytes_per_row / bytes_per_pixel, so
        // these two have to go on describing the unpacked pixels: a row of 800 must still say 800
        // and not 100.
        const std::int32_t rc =
            images_.iu->IU_PackBytesToBits(out.data.slot(), &size, out.rows, out.bytes_per_row, 1);
        out.data.set_size(static_cast<std::size_t>(std::max(size, 0)));
        if (rc != 0) result = ImageError(rc, "the side could not be packed");
      } else if (!StraightMove(out, in, false)) {
        result = ImageError(data_code::kStampCopyFailed, "no memory for the side");
      }
      break;
    case 4: {
      ErrorUtils::Trace("Image_ApplyCompression - COMPRESSION_TYPE_CCITTG4");
      ErrorUtils::Trace("Image_CompressToG4");
      // Inverted in place, which is allowed because a bilevel request has rows of its own here and
      // not the raw scan.
      if (!StraightCopy(in, in, true)) {  // black becomes nonzero for the coder
        result = ImageError(data_code::kStampCopyFailed, "no side");
        break;
      }
      std::uint8_t* coded = nullptr;
      std::int32_t coded_size = 0;
      const std::int32_t rc =
          images_.g4->Encode(in.data.data(), in.rows, in.bytes_per_row, &coded, &coded_size);
      // Adopted before the result is tested, so that output from a failed call has an owner too.
      out.data.Adopt(coded, static_cast<std::size_t>(std::max(coded_size, 0)));
      out.rows = in.rows;
      out.bytes_per_row = in.bytes_per_row;
      out.bytes_per_pixel = in.bytes_per_pixel;
      // Changes the shared request and not the side: the page descriptions are built after all
      // sides are compressed and read this value in place of the decoded 1.
      request_.photometric = 0;  // white is zero
      if (rc != 0) result = ImageError(rc, "the side could not be coded");
      break;
    }
    case 6:
      ErrorUtils::Trace("Image_ApplyCompression - COMPRESSION_TYPE_JPEG");
      result = Image_CompressJpegSide(side);
      break;
    // DecodeImageOptions yields 1, 4 or 6, so a decoded request does not come here.
    default:
      ErrorUtils::Trace("Image_ApplyCompression - NA");
      result = ImageError(data_code::kImageFailed, "no such compression");
      break;
  }
  // Needed also where the block has moved on or the raw scan was read, so that record and flag are
  // reset together.
  in.Clear();
  side.resized_is_raw = false;
  return result;
}

// Brings the settings into the order the quality search relies on: quality_min <=
// constraint_quality <= quality_max and size_min <= size_max. The starting quality wins over its
// limits: with quality 50, minimum 60 and maximum 40, all three become 50. The changes are made in
// the caller's settings and stay there after the side is done.
void JpegConstraintsInit(JpegSettings& p) {
  ErrorUtils::Trace("Image_JpegConstraintsInit");
  if (p.quality_min > p.constraint_quality) {
    ErrorUtils::Trace("Image_JpegConstraintsInit Changing JpegConstraint_QualityMin[%d] to JpegConstraint_Quality[%d]",
                      p.quality_min, p.constraint_quality);
    p.quality_min = p.constraint_quality;
  }
  if (p.quality_max < p.constraint_quality) {
    ErrorUtils::Trace("Image_JpegConstraintsInit Changing JpegConstraint_QualityMax[%d] to JpegConstraint_Quality[%d]",
                      p.quality_max, p.constraint_quality);
    p.quality_max = p.constraint_quality;
  }
  // A minimum of 40 with a maximum of 0 becomes the range 0 to 40, so after this step size_max is
  // 0 just when both sizes are.
  if (p.size_max < p.size_min) {
    ErrorUtils::Trace("Image_JpegConstraintsInit Swapping JpegConstraint_SizeMin[%d] and JpegConstraint_SizeMax[%d]",
                      p.size_min, p.size_max);
    std::swap(p.size_min, p.size_max);
  }
}

// Picks the quality of the next attempt from the size in KB of the last one, or returns false and
// leaves q alone. Each step goes half way to the limit. With quality 50 and limits 10 and 90, a
// side that is too large drops to 30; if that is too small, the next try is 30 + (90 - 30) / 2 =
// 60. The limits do not close in, so the steps can swing back and forth and the caller has to
// bound the attempts.
bool JpegConstraintsNextQ(const JpegSettings& p, std::uint32_t c, std::uint32_t& q) {
  constexpr const char* kWhere = "Image_JpegConstraintsNextQ - ";
  // Size 0 stands for no attempt yet. A stream below 1024 bytes also counts as 0 KB and leads back
  // to the starting quality.
  if (c == 0) {
    q = p.constraint_quality;
    ErrorUtils::Trace("%sFirst time - Using JpegConstraint_Quality[%d]", kWhere, q);
    return true;
  }
  if (p.size_max == 0) {
    ErrorUtils::Trace("%sSize constraints are not active. JpegConstraint_SizeMin[%d] JpegConstraint_SizeMax[%d]", kWhere,
                      p.size_min, p.size_max);
    return false;
  }
  if (p.size_min <= c && c <= p.size_max) {
    ErrorUtils::Trace("%scurrentsize[%d] is in the size range (JpegConstraint_SizeMin[%d]..JpegConstraint_SizeMax[%d])",
                      kWhere, c, p.size_min, p.size_max);
    return false;
  }
  if (c < p.size_min) {
    // At the limit nothing further can be tried, so the last stream stands although it is too
    // small.
    if (q == p.quality_max) {
      ErrorUtils::Trace("%scurrentsize[%d] is less than JpegConstraint_SizeMin[%d] however quality limit reached "
                        "JpegConstraint_QualityMax[%d]",
                        kWhere, c, p.size_min, p.quality_max);
      return false;
    }
    // JpegConstraintsInit and the steps below keep q at or under the maximum, so the difference
    // cannot go below zero. A step under 5 goes straight to the limit: from 82 with a maximum of
    // 90 the half step is 4, so the next quality is 90.
    const std::uint32_t step = (p.quality_max - q) / 2;
    if (step < 5) {
      q = p.quality_max;
      ErrorUtils::Trace("%scurrentsize[%d] is less than JpegConstraint_SizeMin[%d] raise quality limit to "
                        "JpegConstraint_QualityMax[%d]",
                        kWhere, c, p.size_min, q);
    } else {
      q += step;
      ErrorUtils::Trace("%scurrentsize[%d] is less than JpegConstraint_SizeMin[%d] raise quality limit to [%d]", kWhere,
                        c, p.size_min, q);
    }
    return true;
  }
  if (q == p.quality_min) {
    ErrorUtils::Trace("%scurrentsize[%d] is greater than JpegConstraint_SizeMax[%d] however quality limit reached "
                      "JpegConstraint_QualityMin[%d]",
                      kWhere, c, p.size_max, p.quality_min);
    return false;
  }
  // The mirror case: from 18 with a minimum of 10 the half step is 4, so the next quality is 10
  // and the call after it can stop.
  const std::uint32_t step = (q - p.quality_min) / 2;
  if (step < 5) {
    q = p.quality_min;
    ErrorUtils::Trace("%scurrentsize[%d] is greater than JpegConstraint_SizeMax[%d] lower quality limit to "
                      "JpegConstraint_QualityMin[%d]",
                      kWhere, c, p.size_max, q);
  } else {
    q -= step;
    ErrorUtils::Trace("%scurrentsize[%d] is greater than JpegConstraint_SizeMax[%d] lower quality limit to [%d]", kWhere,
                      c, p.size_max, q);
  }
  return true;
}

// Codes one side as JPEG, with settings of its own for the front (index 0) and the back (index 1).
// Without constraints it makes a single attempt at quality 100 and leaves the stored result and
// quality untouched. Otherwise it repeats at changing quality until the size fits, a limit is
// reached or the attempts run out; the last stream stays in side.compressed even when it misses
// the range.
Status CTarnXScanner::Image_CompressJpegSide(SideImages& side) {
  JpegSettings& p = jpeg[side.side == 0 ? 0 : 1];
  HeapBlock dib;
  if (Status s = Image_JpegDib(side, dib); !s.ok()) return s;
  if (!p.enabled) return Image_CompressToJpeg(side, dib, 100);
  JpegConstraintsInit(p);
  std::uint32_t current_kb = 0, quality = 0;
  for (int attempt = 1; attempt <= kJpegAttempts; ++attempt) {
    // Asked before coding, so a satisfied search ends without another pass, and quality then still
    // names the value the kept stream was made with.
    if (!JpegConstraintsNextQ(p, current_kb, quality)) break;
    ErrorUtils::Trace("Image_CompressToJpeg attempt[%d]", attempt);
    if (Status s = Image_CompressToJpeg(side, dib, quality); !s.ok()) return s;
    // Whole KB, rounded down: 40959 bytes count as 39, and 40960 as 40.
    current_kb = static_cast<std::uint32_t>(side.compressed.data.size() / 1024);
  }
  // The outcome for the caller: -1 for too small, 1 for too large, 0 otherwise. Where one of the
  // two limits is 0, a size equal to the other one already counts as a miss; with both set, the
  // limits belong to the range.
  if (p.size_max == 0) {
    p.result = current_kb <= p.size_min ? -1 : 0;
  } else if (p.size_min == 0) {
    p.result = current_kb >= p.size_max ? 1 : 0;
  } else {
    p.result = current_kb < p.size_min ? -1 : current_kb > p.size_max ? 1 : 0;
  }
  p.quality = quality;
  return Status::Ok();
}

// The resized rows as the DIB the library's JPEG coder reads, at the request's resolutions
// (colour rows turned to the DIB's blue, green, red in place: the resized record is freed once
// the side is compressed). Laid out once for every attempt of the side.
Status CTarnXScanner::Image_JpegDib(SideImages& side, HeapBlock& dib) {
  const ImageRecord& in = side.Resized();
  const std::int32_t bpp = std::max(in.bytes_per_pixel, 1);
  if (in.data.empty()) return ImageError(data_code::kStampCopyFailed, "no side");
  // Never the raw scan: that is read as it is for one byte a pixel only.
  if (bpp == 3) SwapRedAndBlue(side.resized);
  std::int32_t dib_size = 0;
  // In scan mode 't' the horizontal resolution is twice the requested one: a request for 200 is
  // laid out as 400 by 200.
  const std::int32_t x_dpi = scan_mode_ == 't' ? 2 * request_.resolution : request_.resolution;
  const std::int32_t rc = images_.iu->IU_RawToDib(in.data.data(), in.rows, in.bytes_per_row / bpp, x_dpi,
                                                  request_.resolution, bpp == 3 ? 0x1000000 : 256, dib.slot(),
                                                  &dib_size, 1);
  dib.set_size(static_cast<std::size_t>(std::max(dib_size, 0)));
  if (rc != 0) return ImageError(rc, "the side could not be laid out for the coder");
  return Status::Ok();
}

// One JPEG attempt: the side's DIB coded by the image library at `quality`. The library's output
// grows as the stream needs it and fails when it cannot.
Status CTarnXScanner::Image_CompressToJpeg(SideImages& side, const HeapBlock& dib, std::uint32_t quality) {
  ErrorUtils::Trace("Image_CompressToJpeg");
  const ImageRecord& in = side.Resized();
  ImageRecord& out = side.compressed;
  std::uint8_t* stream = nullptr;
  std::int32_t size = 0;
  // This call reports success as 1, unlike the other library calls here, which return 0.
  const std::int32_t rc = images_.iu->IU_CompressJpegAt(dib.data(), static_cast<std::int32_t>(quality), &stream, &size);
  // Replaces the stream of the previous attempt, so the record holds one result at a time.
  out.data.Adopt(stream, static_cast<std::size_t>(std::max(size, 0)));
  if (rc != 1 || out.data.empty()) {
    // Dropped so that a partial stream cannot be taken for a finished side.
    out.data.Free();
    return ImageError(data_code::kImageFailed, "the side could not be coded");
  }
  out.rows = in.rows;
  out.bytes_per_row = in.bytes_per_row;
  out.bytes_per_pixel = in.bytes_per_pixel;
  return Status::Ok();
}

// Collects the texts and numbers of one TIFF page from the request and the scanner's state. It has
// to be called after compression, because G4 changes the photometric value in request_. The code
// line enters as it stands at that moment; nothing here triggers reading it. Texts longer than
// their field are cut by CopyField.
kvx::TiffPageDescription CTarnXScanner::PageDescription(bool front) const {
  kvx::TiffPageDescription d{};
  d.output_format = request_.format;
  d.colour_kind = request_.colour;
  d.resolution = request_.resolution;
  d.x_resolution = scan_mode_ == 't' ? 2 * request_.resolution : request_.resolution;
  d.y_resolution = request_.resolution;
  d.compression = request_.compression;
  d.photometric = request_.photometric;
  d.sides = request_.sides;
  CopyField(d.document_name, document_name_);
  CopyField(d.description1, code_line_);
  CopyField(d.description2, document_description2_);
  CopyField(d.make, "KVX Corp.");
  CopyField(d.model1, model_name_);
  d.page_name_flag = page_names_ ? 1 : 0;
  CopyField(d.page_name, front ? "<PADOC VER='2' SURFACE='FRONT'/>" : "<PADOC VER='2' SURFACE='BACK'/>");
  CopyField(d.software, version_text_);
  CopyField(d.date_time, document_time_);
  CopyField(d.artist, text_fd20_);
  CopyField(d.unused, text_cd23_);
  CopyField(d.model2, serial_);
  return d;
}

// Builds the TIFF page of one compressed side in side.output, then adds the private text and the
// OCR zones as tags. Just the page itself can fail the side: a tag that cannot be stored is traced
// and the page goes out without it.
Status CTarnXScanner::TiffPageOf(SideImages& side, bool with_page_name) {
  kvx::TiffPageDescription d = PageDescription(side.side == 0);
  if (!with_page_name) d.page_name_flag = 0;
  const std::int32_t intel = byte_order_ == 0xFFA3 ? 1 : 0;
  ImageRecord& c = side.compressed;
  const std::uint32_t size = static_cast<std::uint32_t>(c.data.size());
  // The width in pixels of the uncompressed rows; the compressed block cannot supply it.
  const std::uint32_t width = static_cast<std::uint32_t>(c.bytes_per_row / std::max(c.bytes_per_pixel, 1));
  std::uint8_t* page = nullptr;
  std::uint32_t length = 0;
  // The page takes the compressed data over, also when it fails.
  const std::int32_t rc = images_.tiff->CreateTiffImage(&d, c.data.Release(), size,
                                                        static_cast<std::uint32_t>(c.rows), width, &page,
                                                        &length, intel);
  // Taken over before the result is tested, so whatever the call returned is owned by the side.
  side.output.data.Adopt(page, length);
  if (rc != 0) return ImageError(rc, "the TIFF page could not be made");
  try {
    std::uint16_t type = kvx::kTiffAscii;
    // The count includes the NUL, so an empty text is still stored, with a count of 1. The call
    // gets the block's slot and its length by address, since the page can grow and move while the
    // tag is added.
    images_.tiff->SetMultiTiffKVXTagValue(side.output.data.slot(), &length, 0, kPrivateTextSubTag, &type,
                                          static_cast<std::uint32_t>(text_cd23_.size() + 1),
                                          text_cd23_.c_str(), intel);
    // Reached just when the tag was stored; after an exception the block keeps the size it had
    // before.
    side.output.data.set_size(length);
  } catch (const kvx::KvxTiffError& e) {
    ErrorUtils::Trace("Agent_GetImageMultiTiff - private text not stored (%d)", e.code);
  }
  if (ocr.active) {
    // The zones whose results go into the TIFF, one record each in table order.
    std::vector<kvx::TiffZoneRecord> records;
    for (OcrZone& z : ocr.zones()) {
      // Set for each zone on each page, false included, so a mark from an earlier page or request
      // does not survive. A zone without an id is an unused table entry.
      z.stored_in_tiff = !z.id.empty() && z.store_in_tiff != 0;
      if (z.stored_in_tiff) records.push_back(ZoneRecordOf(z));
    }
    // No tag is written when no zone is to be stored.
    if (!records.empty()) {
      try {
        std::uint16_t type = kvx::kTiffLong;
        images_.tiff->SetMultiTiffKVXTagValue(side.output.data.slot(), &length, 0, kZoneSubTag, &type,
                                              static_cast<std::uint32_t>(records.size()), records.data(), intel);
        side.output.data.set_size(length);
      } catch (const kvx::KvxTiffError& e) {
        ErrorUtils::Trace("Agent_GetImageMultiTiff - zone results not stored (%d)", e.code);
      }
    }
  }
  return Status::Ok();
}

// Makes the image of a request from check to output. All sides asked for are taken through every
// stage before any output is built. Then the format decides how the result leaves: as TIFF pages,
// as a DIB or BMP, or as the compressed block itself. At the end the stages of both sides are
// released and the outcome is recorded.
Status CTarnXScanner::Agent_GetImage(HeapBlock& out, std::uint32_t options) {
  ErrorUtils::Trace("Agent_GetImage - imageoptions=0x%x", options);
  if (Status s = Agent_ValidateImageRequest(options); !s.ok()) return s;
  const bool front = request_.sides & 2, back = request_.sides & 4;
  // With both sides requested the endorsement goes on the back alone; the front is stamped when it
  // is the single side.
  if (front && !Agent_SetupImageSide(doc_.front, request_.endorse && !back).ok()) {
    ErrorUtils::Trace("Agent_GetImage - failed to get front image");
    return Record(
        KVXScannerLib::KvxFailure(data_code::kImageFailed, kUnit, "the front could not be made"));
  }
  if (back && !Agent_SetupImageSide(doc_.back, request_.endorse).ok()) {
    ErrorUtils::Trace("Agent_GetImage - failed to get back image");
    return Record(
        KVXScannerLib::KvxFailure(data_code::kImageFailed, kUnit, "the back could not be made"));
  }
  // The front takes precedence. In formats other than TIFF a request for both sides therefore
  // delivers the front, although the back was made as well. Without any side bit nothing is
  // chosen, out stays as it was and the request succeeds.
  SideImages* chosen = front ? &doc_.front : back ? &doc_.back : nullptr;
  Status result;
  if (chosen != nullptr) {
    // Read now, because the output steps below give the compressed block away, while these values
    // are still needed for the bitmap and the final geometry.
    const std::int32_t rows = chosen->compressed.rows, bytes_per_row = chosen->compressed.bytes_per_row;
    const std::int32_t pixels = bytes_per_row / std::max(chosen->compressed.bytes_per_pixel, 1);
    // The number of colours tells the DIB layout the pixel depth: 2 for packed bits, 256 for grey
    // bytes, 0x1000000 for three-byte colour.
    const std::int32_t colours = request_.colour == 1 ? 2 : request_.colour == 2 ? 256 : 0x1000000;
    const std::int32_t x_dpi = scan_mode_ == 't' ? 2 * request_.resolution : request_.resolution;
    switch (request_.format) {
      case 1: {
        ErrorUtils::Trace("Agent_GetImageMultiTiff sides=0x%x", static_cast<unsigned>(request_.sides));
        // The front page is made first, and a failure there skips the back.
        if (front) result = TiffPageOf(doc_.front, page_names_);
        if (result.ok() && back) result = TiffPageOf(doc_.back, page_names_);
        if (!result.ok()) break;
        // The first page moves on (the stages are freed below), the back page is joined to it.
        out = std::move(chosen->output.data);
        if (out.empty()) {
          result = KVXScannerLib::KvxFailure(data_code::kImageFailed, kUnit, "no TIFF page");
          break;
        }
        // The joined file grows in out: its slot and length go in by address, while the back page
        // is just read.
        if (front && back) {
          std::uint32_t length = static_cast<std::uint32_t>(out.size());
          try {
            images_.tiff->SetMultiTiffImage(out.slot(), &length, doc_.back.output.data.data(),
                                            static_cast<std::uint32_t>(doc_.back.output.data.size()),
                                            byte_order_ == 0xFFA3 ? 1 : 0);
            out.set_size(length);
          } catch (const kvx::KvxTiffError& e) {
            ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(e.code));
            return Record(KVXScannerLib::KvxFailure(data_code::kJoinFailed, kUnit,
                                                    "the back page could not be joined"));
          }
        }
        break;
      }
      case 2:
      case 3: {
        ErrorUtils::Trace(request_.format == 2 ? "Agent_GetImageDib" : "Agent_GetImageBmp");
        // A DIB is built directly in the caller's block. For a BMP it is an intermediate kept in
        // the side's output, which is released with the stages.
        HeapBlock& dib = request_.format == 2 ? out : chosen->output.data;
        std::int32_t length = 0;
        std::int32_t rc = images_.iu->IU_RawToDib(chosen->compressed.data.data(), rows, pixels, x_dpi,
                                                  request_.resolution, colours, dib.slot(), &length, 1);
        dib.set_size(static_cast<std::size_t>(std::max(length, 0)));
        // The conversion runs just on a good DIB and reuses length, which afterwards holds the
        // size of the BMP.
        if (rc == 0 && request_.format == 3) {
          rc = images_.iu->IU_DibToBmp(dib.data(), out.slot(), &length);
          out.set_size(static_cast<std::size_t>(std::max(length, 0)));
        }
        if (rc != 0) result = KVXScannerLib::KvxFailure(rc, kUnit, "the bitmap could not be made");
        break;
      }
      default:
        out = std::move(chosen->compressed.data);  // freed with the stages below otherwise
        if (out.empty())
          result = KVXScannerLib::KvxFailure(data_code::kImageFailed, kUnit, "no side");
        break;
    }
    // The final geometry is published for a finished image alone, so a failed output leaves the
    // values of the last good one.
    if (result.ok()) {
      final_rows_ = rows;
      final_bytes_per_line_ = bytes_per_row;
    }
  }
  // Both sides are cleared even if one was requested. The raw scans stay fetched, which spares the
  // next request another transfer from the agent.
  doc_.front.ClearStages();
  doc_.back.ClearStages();
  doc_.recognition.width = doc_.recognition.height = 0;
  if (!result.ok())
    return Record(KVXScannerLib::KvxFailure(data_code::kImageFailed, kUnit, result.ToString()));
  last_result_ = R::kSuccess;
  return Status::Ok();
}

// Wraps Agent_GetImage with the family check and reports to the scanner whether the image was
// built. The report is made while neither side has been fetched before, so repeated requests for
// one document do not send it again.
Status CTarnXScanner::TarnX_GetImage(HeapBlock& out, std::uint32_t options) {
  ErrorUtils::Trace("TarnX_GetImage - imageoptions=0x%x", options);
  if (scanner_type_ == 0)
    return kj::base::Status(kj::base::StatusKind::kFailedPrecondition, data_code::kImageFailed,
                            kUnit, "not a scanner of the family");
  // Read before the call, because fetching a side sets these flags. A code-line request that
  // already fetched the front counts too, and no image outcome is reported then.
  const bool first = !doc_.front.fetched && !doc_.back.fetched;
  const Status s = Agent_GetImage(out, options);
  if (first) {
    // Held over the report, so that last_result_ still describes the image request whatever the
    // exchange with the scanner leaves there.
    const std::int32_t kept = last_result_;
    ReportOutcome(s.ok() ? kImageBuilt : kImageNotBuilt);
    last_result_ = kept;
  }
  return s;
}

}  // namespace tarnx
