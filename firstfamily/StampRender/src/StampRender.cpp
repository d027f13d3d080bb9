// StampRenderCanvas: layers, the line strip and text layout, pictures, compose and extract.
//
// Text goes first into a strip (a bitmap of the canvas width) around a baseline; a finished
// piece of a line is ANDed into the current layer at the line position, so black wins over
// white and pieces of several fonts share one baseline.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "fonts.h"
#include "platform/win/global_memory.h"
#include "stamprender/stamprender.h"

using platform::win::GlobalAlloc;
using platform::win::GlobalFree;
using platform::win::GlobalLock;
using platform::win::HGLOBAL;

extern "C" {

// Builds gray images from stacked layers of equal size. The module entry creates a canvas whose
// function table leads each call back to a Canvas method. Text is split into runs, drawn into a
// strip and merged into the current layer once a piece is finished; pictures are scaled straight
// into the layer. Position and picture size must be set before text mode begins, and text mode
// must end before an image can be taken, because only then is the strip merged. Taking an image
// combines the chosen layers in a scratch surface and copies the rows out.
StampSurface* StampSurfaceCreate(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  // Rounds up to a multiple of 4, so 2801 becomes 2804 and 2800 stays. The sum is done in 64 bits
  // because a width near the 32-bit limit would overflow.
  const std::int64_t stride = (static_cast<std::int64_t>(width) + 3) & ~std::int64_t{3};
  // Since the height is at least 1, this limit also guarantees that the stride fits the 32-bit
  // field.
  if (stride * height > (std::int64_t{1} << 30)) return nullptr;
  auto* s = new (std::nothrow) StampSurface{width, height, static_cast<int32_t>(stride), nullptr};
  if (s == nullptr) return nullptr;
  s->pixels = new (std::nothrow) uint8_t[static_cast<std::size_t>(stride * height)];
  // The struct is released again, so a caller gets either a complete surface or null.
  if (s->pixels == nullptr) {
    delete s;
    return nullptr;
  }
  // The padding bytes become white too; Compose later copies and combines whole rows with their
  // padding.
  std::memset(s->pixels, 255, static_cast<std::size_t>(stride * height));
  return s;
}

// Accepts null. The pixels were allocated as an array by StampSurfaceCreate, so a surface with
// pixels from elsewhere must not be passed in.
void StampSurfaceDestroy(StampSurface* s) {
  if (s == nullptr) return;
  delete[] s->pixels;
  delete s;
}

}  // extern "C"

namespace stamprender {
namespace {

constexpr int kDpi = 96;
// Upper bound on the bytes of one run that FitRun measures; a longer run is cut to at most this
// many.
constexpr int kMaxMeasured = 8192;
// Only reported in the image record; no pixel is scaled by it.
constexpr int32_t kRecordDpi = 203;

// A plain delete would release the struct but leak its pixel array.
struct SurfaceDeleter {
  void operator()(StampSurface* s) const { StampSurfaceDestroy(s); }
};
using Surface = std::unique_ptr<StampSurface, SurfaceDeleter>;

void Fill(StampSurface& s, std::uint8_t value) {
  std::memset(s.pixels, value, static_cast<std::size_t>(s.stride) * s.height);
}

// GDI's multiply-divide: rounds half away from zero.
int MulDiv(int a, int b, int c) {
  // The product is formed in floating point, so it cannot overflow an int. For 10 points, 10 * 96
  // / 72 = 13.33 gives 13; -3.5 gives -4.
  const double v = static_cast<double>(a) * b / c;
  return static_cast<int>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

// With black as 0 and white as 255, AND keeps the darker bits: white source leaves the target
// alone and black source makes it black. A code not listed copies the source.
std::uint8_t Apply(std::uint32_t rop, std::uint8_t src, std::uint8_t dst) {
  switch (rop) {
    case STAMP_SRCAND: return src & dst;
    case STAMP_SRCPAINT: return src | dst;
    case STAMP_NOTSRCCOPY: return static_cast<std::uint8_t>(~src);
    case STAMP_BLACKNESS: return 0;
    case STAMP_WHITENESS: return 255;
    default: return src;
  }
}

// Copies a w x h block of `src` at (sx, sy) onto `dst` at (dx, dy), clipped to both.
void Blit(StampSurface& dst, int dx, int dy, int w, int h, const StampSurface& src, int sx, int sy,
          std::uint32_t rop) {
  for (int r = 0; r < h; ++r) {
    const int ty = dy + r, fy = sy + r;
    // Target and source rows are checked separately, so negative offsets or a block larger than
    // either surface skip pixels and never read or write outside.
    if (ty < 0 || ty >= dst.height || fy < 0 || fy >= src.height) continue;
    for (int c = 0; c < w; ++c) {
      const int tx = dx + c, fx = sx + c;
      if (tx < 0 || tx >= dst.width || fx < 0 || fx >= src.width) continue;
      std::uint8_t& d = dst.pixels[static_cast<std::size_t>(ty) * dst.stride + tx];
      d = Apply(rop, src.pixels[static_cast<std::size_t>(fy) * src.stride + fx], d);
    }
  }
}

class Canvas {
 public:
  StampRenderCanvas base;  // first: callers reach the table through it
  // Taken by Locked and not recursive: a Canvas method must call its fellow methods directly,
  // since going back through a locking table entry would block on itself.
  std::mutex lock;

  int32_t Init(int32_t width, int32_t height, int32_t layers) {
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    layers_.clear();
    // One surface more than asked for, so a canvas has at least one layer; the factory's argument
    // 2 gives three.
    for (int i = 0; i < std::max(layers, 0) + 1; ++i) layers_.emplace_back(StampSurfaceCreate(width_, height_));
    composite_.reset(StampSurfaceCreate(width_, height_));
    strip_.reset(StampSurfaceCreate(width_, height_));
    // After a failed allocation layers_ can hold null entries that other methods would
    // dereference, so a canvas whose Init returned -1 must be discarded.
    for (const Surface& s : layers_) {
      if (!s) return -1;
    }
    if (!composite_ || !strip_) return -1;
    current_ = 0;
    text_mode_ = false;
    ClearStrip();
    BeginLine();
    BuildDibHeader();
    logfont_ = LogFont{};
    std::strcpy(logfont_.faceName, "MS Shell Dlg");
    logfont_.charSet = 1;
    const FontRequest request{logfont_.faceName, 0, 10};
    (void)SelectFont(&request);  // without fonts the canvas still takes pictures
    return 0;
  }

  // The interface (operations 1-9).
  int32_t SetPosition(const int32_t* pos) {
    // Refused in text mode, as the current line already started from the old origin. BeginText
    // picks up the new one. A negative coordinate is ignored by its setter while the other still
    // takes effect, and the result is 0.
    if (text_mode_ || pos == nullptr) return -1;
    SetOriginY(pos[1]);
    SetOriginX(pos[0]);
    return 0;
  }
  int32_t SetImageSize(const int32_t* size) {
    if (text_mode_ || size == nullptr) return -1;
    // Stored unchecked; StretchFromDc draws nothing while either side is 0 or less.
    picture_w_ = size[0];
    picture_h_ = size[1];
    return 0;
  }
  int32_t BeginText(int32_t layer) {
    if (text_mode_ || SelectLayer(layer) != 0) return -1;
    text_mode_ = true;
    // Needed although SelectLayer also begins a line: when the layer is already the current one,
    // SelectLayer returns early and the line would keep its old position.
    BeginLine();
    return 0;
  }
  int32_t EndText() {
    if (!text_mode_) return -1;
    // Must come before ClearStrip, which erases the strip and its measurements; the other way
    // round the last piece of text would be lost.
    FinishPiece();
    ClearStrip();
    text_mode_ = false;
    line_height_ = 0;
    return 0;
  }
  int32_t PrintText(const char* text, const TextStyle* style) {
    if (!text_mode_ || text == nullptr || style == nullptr) return -1;
    FontRequest request{style->face != nullptr ? style->face : "", style->sizeMode, style->size};
    if (SelectFont(&request) != 0) {
      // Falls back to Arial with the size unchanged when the wanted face is not installed; only if
      // that is missing too does the call fail.
      request.face = "Arial";
      if (SelectFont(&request) != 0) return -1;
    }
    const TextAttributes attributes{style->bold, style->italic, style->reverse, style->underline};
    const char* piece = text;
    // The loop handles the closing NUL like a separator, so the last piece is drawn before it
    // ends. "AB\tCD" draws AB and then CD right behind it; empty pieces are dropped by DrawRun.
    for (const char* p = text;; ++p) {
      const char c = *p;
      if (c == '\t' || c == '\n' || c == '\r' || c == '\0') {
        DrawRun(piece, static_cast<int32_t>(p - piece), &attributes);
        if (c == '\n') LineFeed();
        if (c == '\r') CarriageReturn();
        if (c == '\0') break;
        piece = p + 1;
      }
    }
    return 0;
  }
  int32_t PutImage(const StampBitmapInfo* info, const void* bits) {
    if (!text_mode_) return -1;
    Surface picture = FromPackedDib(info, bits);
    // An unreadable picture is skipped and the call still returns 0; -1 only means that text mode
    // is off.
    if (picture) StretchFromDc(picture.get(), picture->width, picture->height);
    return 0;
  }
  int32_t ClearCurrentLayer() {
    if (!text_mode_) return -1;
    Fill(*layers_[current_], 255);
    return 0;
  }
  int32_t TakeImage(ImageRecord* out, int32_t width, int32_t height, int32_t count, const int32_t* list) {
    if (text_mode_ || count <= 0 || list == nullptr || out == nullptr || width <= 0 || height <= 0) {
      return -1;
    }
    Compose(count, list);
    // Goes in as the width in pixels and comes back as the padded row length: 2798 becomes 2800.
    int32_t row_bytes = width;
    const HGLOBAL pixels = ExtractImage(composite_.get(), &row_bytes, height);
    if (pixels == 0) return -1;
    out->rowBytes = static_cast<uint32_t>(row_bytes);
    out->rows = static_cast<uint32_t>(height);
    out->xDpi = kRecordDpi;
    out->yDpi = kRecordDpi;
    out->planes = 1;
    out->zero = 0;
    // The record now owns the block. An earlier handle in it is overwritten without being freed,
    // so release a record before filling it again.
    out->pixels = pixels;
    out->pixelBytes = static_cast<uint32_t>(row_bytes) * static_cast<uint32_t>(height);
    return 0;
  }

  // The implementation's own operations (11-48).
  void SetOriginY(int32_t y) {
    // Does not move the line in progress: its row is fixed by BeginLine. Pictures read the origin
    // directly and follow at once.
    if (y >= 0) origin_y_ = y;
  }
  void SetOriginX(int32_t x) {
    if (x >= 0) origin_x_ = x;
  }
  void SetDirection(int32_t d) {
    if ((d != 0 && d != 1) || d == direction_) return;
    // The pending piece is merged before the line moves, and BeginLine runs after direction_ is
    // set because YOnLayer depends on it.
    FinishPiece();
    ClearStrip();
    direction_ = d;
    BeginLine();
  }
  int32_t SelectFont(const FontRequest* request) {
    // Failure leaves the earlier font choice untouched. The face is only recorded here; DrawRun
    // creates the actual font.
    if (request == nullptr || request->face == nullptr || !FaceInstalled(request->face)) return 1;
    char face[sizeof logfont_.faceName] = {};
    // Copied first: the request may name our own field. The last byte stays the closing NUL.
    std::memcpy(face, request->face, strnlen(request->face, sizeof face - 1));
    std::memcpy(logfont_.faceName, face, sizeof face);
    if (request->sizeMode == 0) {
      logfont_.height = -MulDiv(request->size, kDpi, 72);
      logfont_.width = 0;
    } else {
      // The size packs two numbers: 0x00180010 means height 24 and width 16. The unsigned cast
      // keeps a set top bit from being spread by the shift.
      logfont_.height = static_cast<int32_t>(static_cast<uint32_t>(request->size) >> 16);
      logfont_.width = request->size & 0xFFFF;
    }
    return 0;
  }
  void ClearAllLayers() {
    // The strip is not touched, so text still pending there reaches its layer with the next
    // FinishPiece.
    for (Surface& s : layers_) Fill(*s, 255);
  }
  void SetTextMode(int32_t on) {
    const bool want = on != 0;
    if (want == text_mode_) return;
    if (!want) {
      FinishPiece();
      ClearStrip();
      line_height_ = 0;
    } else {
      BeginLine();
    }
    text_mode_ = want;
  }
  int32_t IsTextMode() const { return text_mode_ ? 1 : 0; }
  void ResetLine() {
    FinishPiece();
    ClearStrip();
    BeginLine();
  }
  int32_t SelectLayer(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(layers_.size())) return -1;
    // Selecting the current layer again does not interrupt the line in progress.
    if (index == current_) return 0;
    // Has to run before current_ changes, since FinishPiece draws into the layer that current_
    // names.
    FinishPiece();
    ClearStrip();
    current_ = index;
    BeginLine();
    return 0;
  }
  void DrawRun(const char* text, int32_t length, const TextAttributes* attributes) {
    if (!text_mode_ || length <= 0 || text == nullptr) return;
    LogFont lf{};
    BuildLogFont(&lf, attributes);
    // The font exists only during this call. OutputRun and FitRun do nothing without it, so
    // calling them on their own between runs has no effect.
    font_ = Font::Create(lf);
    if (!font_) return;
    reverse_ = attributes != nullptr && attributes->reverse != 0;
    // The metrics have to be read before OutputRun, which uses them to grow the strip and to raise
    // the line's extents. UpdatePen then makes the end of this run the start of the next.
    ReadMetrics();
    MoveToRunStart();
    OutputRun(text, length);
    UpdatePen();
    reverse_ = false;
    font_.reset();
  }
  void PutPackedDib(const StampBitmapInfo* info, const void* bits) {
    if (text_mode_) (void)PutImage(info, bits);
  }
  void PutBitmap(const StampSurface* bitmap) {
    if (text_mode_ && bitmap != nullptr) StretchFromDc(bitmap, bitmap->width, bitmap->height);
  }
  void PutFromDc(const StampSurface* context, int32_t width, int32_t height) {
    if (text_mode_) StretchFromDc(context, width, height);
  }
  void FillCurrentLayer() { Fill(*layers_[current_], 255); }
  void CarriageReturn() {
    if (!text_mode_) return;
    if (pen_x_ != 0) {
      // Later text starts again at the left on the same row and is ANDed over what is already
      // there. line_height_ is kept on purpose for a line feed that follows.
      FinishPiece();
      ClearStrip();
    }
    line_x_ = origin_x_;
  }
  void LineFeed() {
    if (!text_mode_) return;
    if (line_width_ != 0 || max_ascent_ != 0) {
      FinishPiece();
      // Uses the extents before ClearStrip sets them to 0. Runs with ascents 20 and 16 and
      // descents 5 and 7 move the line by 20 + 7 = 27 rows.
      line_y_ += max_ascent_ + max_descent_;
      ClearStrip();
    } else {
      // Reached when nothing is pending. After a carriage return line_height_ still holds the
      // height of the merged text, so CR LF advances one full line. For a second line feed in a
      // row it is 0, and the last font's height is used.
      line_y_ += line_height_ != 0 ? line_height_ : ascent_ + descent_;
    }
    line_height_ = 0;
    line_x_ = origin_x_;
  }
  void ClearLayerAt(int32_t index) {
    if (index >= 0 && index < static_cast<int32_t>(layers_.size())) Fill(*layers_[index], 255);
  }
  int32_t BlitToLayer(int32_t index, int32_t x, int32_t y, int32_t w, int32_t h,
                      const StampSurface* source, int32_t sx, int32_t sy, uint32_t rop) {
    if (index < 0 || index >= static_cast<int32_t>(layers_.size())) return -1;
    StampSurface& layer = *layers_[index];
    // These two fill without reading a source, so it may be null. For the other codes a null
    // source draws nothing, and the call still returns 0.
    if (rop == STAMP_BLACKNESS || rop == STAMP_WHITENESS) {
      // Only the starting row is converted by the direction; the block extends downwards from it
      // in both directions.
      const int top = YOnLayer(y);
      for (int r = std::max(top, 0); r < std::min(top + h, layer.height); ++r) {
        for (int c = std::max(x, 0); c < std::min(x + w, layer.width); ++c) {
          layer.pixels[static_cast<std::size_t>(r) * layer.stride + c] = rop == STAMP_BLACKNESS ? 0 : 255;
        }
      }
    } else if (source != nullptr) {
      Blit(layer, x, YOnLayer(y), w, h, *source, sx, sy, rop);
    }
    return 0;
  }
  HGLOBAL GetLayerImage(int32_t* width, int32_t height, int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(layers_.size()) || text_mode_) {
      // A bad index or active text mode still yields a block of the requested size, but no layer
      // is copied into it.
      return AllocImage(width, height);
    }
    return ExtractImage(layers_[index].get(), width, height);
  }
  HGLOBAL GetComposedImage(int32_t* width, int32_t height, int32_t count, const int32_t* list) {
    if (text_mode_ || count <= 0 || list == nullptr) return AllocImage(width, height);
    Compose(count, list);
    return ExtractImage(composite_.get(), width, height);
  }
  HGLOBAL GetAllLayersImage(int32_t* width, int32_t height) {
    if (text_mode_) return AllocImage(width, height);
    // Cannot be empty after Init, which creates at least one layer; Compose reads the first entry
    // without a check.
    std::vector<int32_t> all(layers_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
    Compose(static_cast<int32_t>(all.size()), all.data());
    return ExtractImage(composite_.get(), width, height);
  }
  void BeginLine() {
    line_x_ = origin_x_;
    line_y_ = YOnLayer(origin_y_);
  }
  void MoveToRunStart() { cursor_x_ = pen_x_; }
  void ClearStrip() {
    Fill(*strip_, 255);
    // line_height_ is left out here, because LineFeed needs it after the strip has been cleared.
    pen_x_ = line_width_ = max_ascent_ = max_descent_ = 0;
    const int h = strip_->height;
    // Two thirds of the strip lie above the baseline: a height of 900 gives 600 rows above and 300
    // below. The two parts add up to the strip's height.
    baseline_ = h - h / 3;
    depth_ = h / 3;
  }
  void FinishPiece() {
    // With no run since the last ClearStrip there is nothing to merge.
    if (line_width_ == 0 && max_ascent_ == 0) return;
    // Copies only the used band around the baseline, with its top at line_y_. With ascent 30 and
    // baseline 600, strip row 570 lands on the line's first row.
    Blit(*layers_[current_], line_x_, line_y_, line_width_, max_ascent_ + max_descent_, *strip_, 0,
         baseline_ - max_ascent_, STAMP_SRCAND);
    // The strip is not cleared here. A caller must do so, or the same pixels would be merged again
    // further to the right.
    line_x_ += line_width_;
  }
  void OutputRun(const char* text, int32_t length) {
    if (!font_ || text == nullptr || length <= 0) return;
    // The strip must be large enough before the run is drawn, and growing also moves baseline_,
    // which Draw receives below.
    if (ascent_ > baseline_ || descent_ > depth_) GrowStrip();
    max_ascent_ = std::max(max_ascent_, ascent_);
    max_descent_ = std::max(max_descent_, descent_);
    line_height_ = std::max(line_height_, ascent_ + descent_);
    // Bytes beyond the fitted count are dropped; they do not wrap to a new line.
    const int32_t n = FitRun(text, length);
    cursor_x_ = font_->Draw(*strip_, cursor_x_, baseline_, text, n, reverse_);
  }
  int32_t FitRun(const char* text, int32_t length) {
    if (!font_ || text == nullptr || length <= 0) return 0;
    const int32_t measured = std::min(length, kMaxMeasured);
    if (font_->Extent(text, measured) <= width_) return measured;
    const FontMetrics& m = font_->metrics();
    // Starts from an estimate to save steps: a width of 2800 and an average of 7 give 400
    // characters, limited to the measured length.
    int32_t count = std::clamp(width_ / std::max(1, m.average_width), 0, measured);
    // Each step moves one byte towards the first count that reaches the canvas width.
    for (int32_t guard = 0; guard <= 2 * measured + 2; ++guard) {
      const int e = font_->Extent(text, count);
      if (e < width_ && count < measured) {
        ++count;
      } else if (e > width_ + m.max_width && count > 0) {
        --count;
      } else {
        break;
      }
    }
    // Windows-1252 has no lead bytes, so a count never splits a character.
    return count;
  }
  HGLOBAL ExtractImage(const StampSurface* bitmap, int32_t* width, int32_t rows) {
    // The width is also an output, replaced by the padded row length once the block is filled; on
    // failure it keeps its value.
    if (bitmap == nullptr || width == nullptr || rows <= 0 || *width <= 0) return 0;
    const std::int64_t stride = (static_cast<std::int64_t>(*width) + 3) & ~std::int64_t{3};
    if (stride * rows > (std::int64_t{1} << 30)) return 0;
    const HGLOBAL block = GlobalAlloc(0, static_cast<std::size_t>(stride * rows));
    if (block == 0) return 0;
    std::uint8_t* out = GlobalLock(block).data();
    std::memset(out, 255, static_cast<std::size_t>(stride * rows));
    // With direction 1 the lowest rows are taken: 200 rows of a 900-row canvas start at row 700.
    // For 1000 rows the start is -100, and the first 100 rows of the result stay white.
    const int first = direction_ == 1 ? bitmap->height - rows : 0;
    // Only real pixels are copied, so the padding and any width beyond the bitmap keep the white
    // of the fill.
    const int copy = std::min<int>(static_cast<int>(*width), bitmap->width);
    for (int r = 0; r < rows; ++r) {
      const int from = first + r;
      if (from < 0 || from >= bitmap->height) continue;
      std::memcpy(out + static_cast<std::size_t>(r) * stride,
                  bitmap->pixels + static_cast<std::size_t>(from) * bitmap->stride, static_cast<std::size_t>(copy));
    }
    *width = static_cast<int32_t>(stride);
    return block;
  }
  void StretchFromDc(const StampSurface* source, int32_t sw, int32_t sh) {
    if (source == nullptr || sw <= 0 || sh <= 0 || picture_w_ <= 0 || picture_h_ <= 0) return;
    StampSurface& dst = *layers_[current_];
    // Pictures are placed at the origin, not at the line position, and do not move the line.
    const int dx = origin_x_, dy = YOnLayer(origin_y_);
    for (int r = 0; r < picture_h_; ++r) {
      const int ty = dy + r;
      if (ty < 0 || ty >= dst.height) continue;
      // Picks the nearest earlier source row: 100 rows shown in 50 map row 10 to row 20. The
      // 64-bit product avoids overflow with large sizes.
      const int fy = static_cast<int>(static_cast<std::int64_t>(r) * sh / picture_h_);
      // The given source size may be larger than the surface; the parts outside it leave the layer
      // as it was.
      if (fy >= source->height) continue;
      for (int c = 0; c < picture_w_; ++c) {
        const int tx = dx + c;
        if (tx < 0 || tx >= dst.width) continue;
        const int fx = static_cast<int>(static_cast<std::int64_t>(c) * sw / picture_w_);
        if (fx >= source->width) continue;
        // Overwrites instead of ANDing, so white parts of a picture erase what the layer held.
        // Text still in the strip is merged on top later.
        dst.pixels[static_cast<std::size_t>(ty) * dst.stride + tx] =
            source->pixels[static_cast<std::size_t>(fy) * source->stride + fx];
      }
    }
  }
  void UpdatePen() {
    pen_x_ = cursor_x_;
    // Takes the maximum so that a run ending further left cannot shrink the area FinishPiece
    // copies.
    line_width_ = std::max(line_width_, pen_x_);
  }
  HGLOBAL AllocImage(int32_t* width, int32_t height) {
    if (width == nullptr || *width <= 0 || height <= 0) return 0;
    const std::int64_t stride = (static_cast<std::int64_t>(*width) + 3) & ~std::int64_t{3};
    // Same rounding and limit as ExtractImage, so both kinds of result have the same row length.
    if (stride * height > (std::int64_t{1} << 30)) return 0;
    *width = static_cast<int32_t>(stride);
    return GlobalAlloc(0, static_cast<std::size_t>(stride * height));
  }
  void BuildLogFont(LogFont* out, const TextAttributes* attributes) {
    if (out == nullptr) return;
    *out = logfont_;
    // Works on a copy of the chosen font, so bold or italic applies to one run and does not carry
    // over to the next.
    out->weight = 0;
    if (attributes == nullptr) return;
    if (attributes->bold != 0) {
      out->weight = 700;
      // Widens bold text only when a width was set: 16 becomes 19 after truncation. A width of 0
      // leaves the face's own proportions.
      if (out->width != 0) out->width = static_cast<int32_t>(out->width * 1.2);
    }
    out->italic = attributes->italic != 0;
    out->underline = attributes->underline != 0;
  }
  void ReadMetrics() {
    if (!font_) return;
    // Absolute values, so that ascent and descent can be added whatever sign the font reports.
    // They outlive the font and give LineFeed the height of an empty line.
    ascent_ = std::abs(font_->metrics().ascent);
    height_metric_ = std::abs(font_->metrics().height);
    descent_ = std::abs(font_->metrics().descent);
  }
  void BuildDibHeader() {
    header_ = std::make_unique<StampBitmapInfo>();
    header_->size = 40;
    header_->width = width_;
    // The negative height marks the rows as top-down, matching the surfaces; the palette below
    // maps index i to gray i.
    header_->height = -height_;
    header_->planes = 1;
    header_->bitCount = 8;
    header_->clrUsed = 256;
    for (int i = 0; i < 256; ++i) {
      for (int k = 0; k < 4; ++k) header_->palette[i][k] = static_cast<uint8_t>(i);
    }
  }
  void FreeDibHeader() { header_.reset(); }
  StampSurface* CreateDib(int32_t width, int32_t height) {
    // The caller owns the surface and returns it through StampSurfaceDestroy. A negative, top-down
    // height is accepted.
    return StampSurfaceCreate(width, std::abs(height));
  }

 private:
  // With direction 1 and a height of 900, y 100 is row 800. y 0 gives 900, the row just below the
  // last one.
  int YOnLayer(int y) const { return direction_ == 1 ? height_ - y : y; }

  void Compose(int32_t count, const int32_t* list) {
    const int32_t n = static_cast<int32_t>(layers_.size());
    // The first layer is copied, not ANDed, so nothing of an earlier composition remains. The
    // callers make sure that the list has at least one entry.
    if (list[0] >= 0 && list[0] < n) {
      std::memcpy(composite_->pixels, layers_[list[0]]->pixels,
                  static_cast<std::size_t>(composite_->stride) * composite_->height);
    } else {
      Fill(*composite_, 255);  // an unknown first layer composes as white
    }
    for (int32_t i = 1; i < count; ++i) {
      if (list[i] < 0 || list[i] >= n) continue;
      const StampSurface& src = *layers_[list[i]];
      // Runs over whole buffers byte by byte, which works because Init gives layers and composite
      // the same width, height and stride.
      for (std::size_t k = 0; k < static_cast<std::size_t>(src.stride) * src.height; ++k) {
        composite_->pixels[k] &= src.pixels[k];
      }
    }
  }

  // A taller strip whose baseline meets the old one.
  void GrowStrip() {
    // Each side only grows. With 600 above and 300 below, an ascent of 700 gives 700 and 300, and
    // the old pixels move down by 100 so that text already drawn stays on the baseline.
    const int new_baseline = std::max(baseline_, ascent_);
    const int new_depth = std::max(depth_, descent_);
    Surface grown(StampSurfaceCreate(width_, new_baseline + new_depth));
    if (!grown) return;
    Blit(*grown, 0, new_baseline - baseline_, strip_->width, strip_->height, *strip_, 0, 0, STAMP_SRCCOPY);
    strip_ = std::move(grown);
    baseline_ = new_baseline;
    depth_ = new_depth;
  }

  // A packed DIB of 1, 8 or 24 bits as gray; nothing for a header this module cannot read.
  static Surface FromPackedDib(const StampBitmapInfo* info, const void* bits) {
    if (info == nullptr || bits == nullptr || info->size < 40 || info->planes != 1 ||
        info->compression != 0 || info->width <= 0 || info->width > 65535 || info->height == 0 ||
        info->height < -65535 || info->height > 65535) {
      return nullptr;
    }
    const int bpp = info->bitCount;
    if (bpp != 1 && bpp != 8 && bpp != 24) return nullptr;
    const int w = info->width, h = std::abs(info->height);
    // Bitmap rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits and take 32 bytes. The
    // bits must supply this many bytes for each row, since no length is passed that could be
    // checked.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
    Surface out(StampSurfaceCreate(w, h));
    if (!out) return nullptr;
    const auto* src = static_cast<const std::uint8_t*>(bits);
    // The weights add up to 1000, so white stays 255 and black 0; pure red becomes 76.
    auto gray = [&](int b, int g, int r) { return static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114) / 1000); };
    for (int y = 0; y < h; ++y) {
      // A positive height stores the bottom row first: with 3 rows, output row 0 reads stored row
      // 2.
      const std::uint8_t* row = src + stride * static_cast<std::size_t>(info->height > 0 ? h - 1 - y : y);
      for (int x = 0; x < w; ++x) {
        std::uint8_t v;
        if (bpp == 24) {
          v = gray(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
        } else {
          // For 1 bit the leftmost pixel is the highest bit: x = 10 reads byte 1, bit 5. The index
          // goes through the palette, so 1 is not necessarily white.
          const int index = bpp == 8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1;
          const std::uint8_t* p = info->palette[index];
          v = gray(p[0], p[1], p[2]);
        }
        out->pixels[static_cast<std::size_t>(y) * out->stride + x] = v;
      }
    }
    return out;
  }

  int32_t width_ = 1, height_ = 1;
  std::vector<Surface> layers_;
  Surface composite_, strip_;
  int32_t current_ = 0;
  int32_t direction_ = 1;
  int32_t origin_x_ = 0, origin_y_ = 0;
  int32_t line_x_ = 0, line_y_ = 0;
  bool text_mode_ = false;
  // Start values for a line feed that comes before any text; ReadMetrics replaces them with the
  // first run.
  int ascent_ = 22, height_metric_ = 24, descent_ = 0;
  int baseline_ = 0, depth_ = 0;
  // pen_x_ is where the next run starts, cursor_x_ the end of the one being drawn. Both count from
  // the left edge of the strip, not of the canvas; FinishPiece adds line_x_.
  int pen_x_ = 0, cursor_x_ = 0, line_width_ = 0, max_ascent_ = 0, max_descent_ = 0, line_height_ = 0;
  bool reverse_ = false;
  int32_t picture_w_ = 0, picture_h_ = 0;
  LogFont logfont_{};
  std::unique_ptr<Font> font_;
  std::unique_ptr<StampBitmapInfo> header_;
};

Canvas* C(StampRenderCanvas* s) { return reinterpret_cast<Canvas*>(s); }

// Holds the lock until the call has returned its result; the guard also releases it if the call
// throws.
template <class F>
auto Locked(StampRenderCanvas* s, F f) {
  std::lock_guard guard(C(s)->lock);
  return f(C(s));
}

// The entries are matched to the struct by position alone. Neighbours of the same signature, such
// as SetOriginY before SetOriginX, would compile unnoticed if swapped.
const StampRenderCanvasOperations kOperations = {
    [](SRC* s, const int32_t* p) { return Locked(s, [&](Canvas* c) { return c->SetPosition(p); }); },
    [](SRC* s, const int32_t* p) { return Locked(s, [&](Canvas* c) { return c->SetImageSize(p); }); },
    [](SRC* s, int32_t l) { return Locked(s, [&](Canvas* c) { return c->BeginText(l); }); },
    [](SRC* s) { return Locked(s, [&](Canvas* c) { return c->EndText(); }); },
    [](SRC* s, const char* t, const TextStyle* st) { return Locked(s, [&](Canvas* c) { return c->PrintText(t, st); }); },
    [](SRC* s, const StampBitmapInfo* i, const void* b) { return Locked(s, [&](Canvas* c) { return c->PutImage(i, b); }); },
    [](SRC* s) { return Locked(s, [&](Canvas* c) { return c->ClearCurrentLayer(); }); },
    [](SRC* s, ImageRecord* o, int32_t w, int32_t h, int32_t n, const int32_t* l) {
      return Locked(s, [&](Canvas* c) { return c->TakeImage(o, w, h, n, l); });
    },
    [](SRC*, ImageRecord* r) -> int32_t {
      if (r == nullptr) return -1;
      if (r->pixels != 0) GlobalFree(r->pixels);
      // Zeroing the record clears the handle, so releasing the same record twice does not free the
      // block twice.
      std::memset(r, 0, sizeof *r);
      return 0;
    },
    [](SRC* s, int32_t flags) {
      Canvas* c = C(s);
      c->~Canvas();
      // Bit 0 decides whether the memory goes too; without it only the destructor runs and the
      // caller keeps the storage. The plain operator delete matches the raw allocation in
      // CreateModuleInstance.
      if (flags & 1) ::operator delete(c);
    },
    [](SRC* s, int32_t w, int32_t h, int32_t l) { return C(s)->Init(w, h, l); },
    [](SRC* s, int32_t y) { C(s)->SetOriginY(y); },
    [](SRC* s, int32_t x) { C(s)->SetOriginX(x); },
    [](SRC* s, int32_t d) { C(s)->SetDirection(d); },
    [](SRC* s, const FontRequest* r) { return C(s)->SelectFont(r); },
    [](SRC* s) { C(s)->ClearAllLayers(); },
    [](SRC* s, int32_t on) { C(s)->SetTextMode(on); },
    [](SRC* s) { return C(s)->IsTextMode(); },
    [](SRC* s) { C(s)->ResetLine(); },
    [](SRC* s, int32_t i) { return C(s)->SelectLayer(i); },
    [](SRC* s, const char* t, int32_t n, const TextAttributes* a) { C(s)->DrawRun(t, n, a); },
    [](SRC* s, const StampBitmapInfo* i, const void* b) { C(s)->PutPackedDib(i, b); },
    [](SRC* s, const StampSurface* b) { C(s)->PutBitmap(b); },
    [](SRC* s, const StampSurface* d, int32_t w, int32_t h) { C(s)->PutFromDc(d, w, h); },
    [](SRC* s) { C(s)->FillCurrentLayer(); },
    [](SRC*) {},  // a tab adds nothing: the next piece continues at the pen
    [](SRC* s) { C(s)->CarriageReturn(); },
    [](SRC* s) { C(s)->LineFeed(); },
    [](SRC* s, int32_t i) { C(s)->ClearLayerAt(i); },
    [](SRC* s, int32_t i, int32_t x, int32_t y, int32_t w, int32_t h, const StampSurface* src, int32_t sx,
       int32_t sy, uint32_t rop) { return C(s)->BlitToLayer(i, x, y, w, h, src, sx, sy, rop); },
    [](SRC* s, int32_t* w, int32_t h, int32_t i) { return C(s)->GetLayerImage(w, h, i); },
    [](SRC* s, int32_t* w, int32_t h, int32_t n, const int32_t* l) { return C(s)->GetComposedImage(w, h, n, l); },
    [](SRC* s, int32_t* w, int32_t h) { return C(s)->GetAllLayersImage(w, h); },
    [](SRC* s) { C(s)->BeginLine(); },
    [](SRC* s) { C(s)->MoveToRunStart(); },
    [](SRC* s) { C(s)->ClearStrip(); },
    [](SRC* s) { C(s)->FinishPiece(); },
    [](SRC* s, const char* t, int32_t n) { C(s)->OutputRun(t, n); },
    [](SRC* s, const char* t, int32_t n) { return C(s)->FitRun(t, n); },
    [](SRC* s, const StampSurface* b, int32_t* w, int32_t h) { return C(s)->ExtractImage(b, w, h); },
    [](SRC* s, const StampSurface* d, int32_t w, int32_t h) { C(s)->StretchFromDc(d, w, h); },
    [](SRC* s) { C(s)->UpdatePen(); },
    [](SRC* s, int32_t* w, int32_t h) { return C(s)->AllocImage(w, h); },
    [](SRC* s, LogFont* o, const TextAttributes* a) { C(s)->BuildLogFont(o, a); },
    [](SRC* s) { C(s)->ReadMetrics(); },
    [](SRC* s) { C(s)->BuildDibHeader(); },
    [](SRC* s) { C(s)->FreeDibHeader(); },
    [](SRC* s, int32_t w, int32_t h) { return C(s)->CreateDib(w, h); },
};

}  // namespace
}  // namespace stamprender

extern "C" {

// Returns 0 on failure as well, so a caller has to test the output pointer, which stays null
// unless the canvas is complete.
__attribute__((visibility("default"))) int32_t CreateModuleInstance(int32_t, ModuleInstance** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  void* memory = ::operator new(sizeof(stamprender::Canvas), std::nothrow);
  if (memory == nullptr) return 0;
  auto* canvas = new (memory) stamprender::Canvas();
  canvas->base.operations = &stamprender::kOperations;
  // A canvas whose surfaces could not be allocated is destroyed here and never handed out.
  if (canvas->Init(2800, 900, 2) != 0) {
    canvas->~Canvas();
    ::operator delete(canvas);
    return 0;
  }
  *out = reinterpret_cast<ModuleInstance*>(canvas);
  return 0;
}

__attribute__((visibility("default"))) int32_t DeleteModuleInstance(int32_t, ModuleInstance* instance) {
  if (instance == nullptr) return 0;
  auto* canvas = reinterpret_cast<StampRenderCanvas*>(instance);
  // Goes through the table with flag 1, so destructor and memory release stay together in Destroy.
  // No other call may be running on the instance, since its lock is destroyed with it.
  canvas->operations->Destroy(canvas, 1);
  return 0;
}

}  // extern "C"
