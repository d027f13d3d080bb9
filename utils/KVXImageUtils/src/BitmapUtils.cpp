/*
 * Builds, measures, copies, converts, inverts and saves packed DIBs: single malloc blocks holding
 * a 40-byte header, a colour table and padded pixel rows. New DIBs are made in MakeDib, whose
 * header counts the other functions use to find the table and rows. Functions such as DibToRaw and
 * InvertDib take the header's fields as given, so a header from elsewhere has to pass UsableDib
 * first. No state is kept between calls.
 */
#include "BitmapUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "kvxcommon/ErrorUtils.h"

namespace kvx::BitmapUtils {

namespace {

constexpr const char* kUnit = ".\\BitmapUtils.cpp";
constexpr int64_t kMaxBlock = std::numeric_limits<int32_t>::max();

bool SupportedDepth(int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The table IU_CreateDib writes: black and white for two entries, else a grey ramp.
void FillDefaultTable(uint8_t* table, int64_t entries) {
  for (int64_t i = 0; i < entries; ++i) {
    uint8_t level = entries == 2 ? static_cast<uint8_t>(i == 0 ? 0 : 255) : static_cast<uint8_t>(i);
    table[i * 4 + 0] = level;
    table[i * 4 + 1] = level;
    table[i * 4 + 2] = level;
    table[i * 4 + 3] = 0;
  }
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 32-bit fields sit at offsets 2 and 10, so they are stored byte by byte, independent of
// alignment and host byte order.
void FileHeader(uint8_t* out, uint32_t file_size, uint32_t pixel_offset) {
  out[0] = 'B';
  out[1] = 'M';
  PutLe32(out + 2, file_size);
  PutLe16(out + 6, 0);
  PutLe16(out + 8, 0);
  PutLe32(out + 10, pixel_offset);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped; zero or an
// error ends it.
bool WriteAll(int fd, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int OpenForWriting(const char* path) {
  if (path == nullptr) return -1;
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

namespace {
// Truncation toward zero, held within 32 bits: a header's extreme resolution stays extreme
// instead of overflowing.
int32_t Saturated(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}
}  // namespace

int32_t DpiToPelsPerMeter(int32_t dpi) { return Saturated(dpi / 2.54 * 100.0); }

// Adding 50 before dividing by 100 rounds to the nearest dpi and so undoes the truncation above:
// 300 dpi is stored as 11811, and 11811 * 2.54 + 50 = 30049.94 comes back as 300.
int32_t PelsPerMeterToDpi(int32_t pels_per_meter) {
  return Saturated((pels_per_meter * 2.54 + 50.0) / 100.0);
}

namespace {
uint8_t* MakeDib(uint8_t* reuse, int32_t width, int32_t height, int32_t bits, int32_t x_dpi,
                 int32_t y_dpi, int32_t* size, bool clear_rows);
}  // namespace

uint8_t* CreateDib(uint8_t* reuse, int32_t width, int32_t height, int32_t bits, int32_t x_dpi,
                   int32_t y_dpi, int32_t* size) {
  return MakeDib(reuse, width, height, bits, x_dpi, y_dpi, size, true);
}

// Row data is left uninitialised, so the caller must write every data byte of every row; the
// header, table and padding are ready.
uint8_t* CreateDibForRows(int32_t width, int32_t height, int32_t bits, int32_t x_dpi,
                          int32_t y_dpi, int32_t* size) {
  return MakeDib(nullptr, width, height, bits, x_dpi, y_dpi, size, false);
}

namespace {
// reuse must be null or come from malloc. A null size frees it, while a total over the limit or a
// failed realloc leaves it with the caller. On success the old pointer must not be used again.
uint8_t* MakeDib(uint8_t* reuse, int32_t width, int32_t height, int32_t bits, int32_t x_dpi,
                 int32_t y_dpi, int32_t* size, bool clear_rows) {
  if (size == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    std::free(reuse);
    return nullptr;
  }
  if (!SupportedDepth(bits)) bits = 8;
  // Widening first lets INT32_MIN be negated; its magnitude, 2^31, then fails the limit below.
  // Negative sizes lose their sign, so every DIB made here has a positive height.
  int64_t w = std::llabs(static_cast<int64_t>(width));
  int64_t h = std::llabs(static_cast<int64_t>(height));
  int64_t table = TableEntriesForBits(bits);
  int64_t total = Stride(bits, w) * h + table * 4 + 40;
  if (w > kMaxBlock || h > kMaxBlock || total > kMaxBlock) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<uint32_t>(total));
    return nullptr;
  }
  auto* dib = static_cast<uint8_t*>(std::realloc(reuse, static_cast<size_t>(total)));
  if (dib == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<uint32_t>(total));
    return nullptr;
  }
  const int64_t stride = Stride(bits, w);
  const int64_t head = table * 4 + 40;
  if (clear_rows) {
    std::memset(dib, 0, static_cast<size_t>(total));
  } else {
    std::memset(dib, 0, static_cast<size_t>(head));
    // Padding is cleared because it is written out with the rows: an 8-bit row of 10 pixels has 10
    // data bytes in a stride of 12, so 2 are zeroed.
    const int64_t data = RowDataLength(bits, w);
    if (data < stride)
      for (int64_t r = 0; r < h; ++r)
        std::memset(dib + head + r * stride + data, 0, static_cast<size_t>(stride - data));
  }
  BitmapInfoHeader hdr{};
  hdr.biSize = 40;
  hdr.biWidth = static_cast<int32_t>(w);
  hdr.biHeight = static_cast<int32_t>(h);
  hdr.biPlanes = 1;
  hdr.biBitCount = static_cast<uint16_t>(bits);
  hdr.biCompression = 0;
  hdr.biSizeImage = static_cast<uint32_t>(total - table * 4 - 40);
  hdr.biXPelsPerMeter = DpiToPelsPerMeter(x_dpi);
  hdr.biYPelsPerMeter = DpiToPelsPerMeter(y_dpi);
  hdr.biClrUsed = static_cast<uint32_t>(table);
  hdr.biClrImportant = static_cast<uint32_t>(table);
  WriteHeader(dib, hdr);
  FillDefaultTable(dib + 40, table);
  *size = static_cast<int32_t>(total);
  return dib;
}
}  // namespace

namespace {

// Bytes of a header's pixel rows, or -1 when they would not fit in one block (any header,
// however large its fields: no overflow).
int64_t PixelBytes(const BitmapInfoHeader& h) {
  const int64_t stride = Stride(h.biBitCount, std::llabs(int64_t{h.biWidth}));
  const int64_t rows = std::llabs(int64_t{h.biHeight});
  if (stride > kMaxBlock || rows > kMaxBlock) return -1;
  const int64_t bytes = stride * rows;  // below 2^62
  return bytes > kMaxBlock ? -1 : bytes;
}

}  // namespace

// Checks the header alone; the caller must know that the buffer really holds what it describes. A
// negative height is accepted, except INT32_MIN, which has no positive counterpart. The size limit
// counts a full table even when biClrUsed is smaller.
bool UsableDib(const uint8_t* dib) {
  if (dib == nullptr) return false;
  const BitmapInfoHeader h = ReadHeader(dib);
  if (h.biSize != 40 || !SupportedDepth(h.biBitCount)) return false;
  if (h.biWidth < 0 || h.biHeight == INT32_MIN) return false;
  const int64_t table = TableEntriesForBits(h.biBitCount);
  if (h.biClrUsed > table) return false;
  const int64_t pixels = PixelBytes(h);
  if (pixels < 0 || pixels + table * 4 + 40 > kMaxBlock) return false;
  return h.biSizeImage <= pixels;
}

// biClrUsed is taken literally: 0 means that the rows follow the header directly, which is why
// MakeDib writes the full count.
uint8_t* DibBits(uint8_t* dib) { return dib + 40 + size_t{ReadHeader(dib).biClrUsed} * 4; }
const uint8_t* DibBits(const uint8_t* dib) {
  return dib + 40 + size_t{ReadHeader(dib).biClrUsed} * 4;
}

// Works from depth, width and height, not from biSizeImage or biClrUsed, and counts the full table
// for the depth, just as MakeDib sizes its block. Gives -1 when the size would not fit.
int32_t DibSize(const uint8_t* dib) {
  BitmapInfoHeader h = ReadHeader(dib);
  const int64_t pixels = PixelBytes(h);
  const int64_t size = pixels + TableEntriesForBits(h.biBitCount) * 4 + 40;
  return pixels < 0 || size > kMaxBlock ? -1 : static_cast<int32_t>(size);
}

uint8_t* CopyDib(const uint8_t* dib) {
  if (dib == nullptr) return nullptr;
  BitmapInfoHeader h = ReadHeader(dib);
  int32_t size = 0;
  uint8_t* copy = CreateDib(nullptr, h.biWidth, h.biHeight, h.biBitCount,
                            PelsPerMeterToDpi(h.biXPelsPerMeter),
                            PelsPerMeterToDpi(h.biYPelsPerMeter), &size);
  if (copy == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return nullptr;
  }
  // CreateDib turns an unsupported depth into 8 bits, so the copy can be larger than the source;
  // copying size bytes would then read past the source's end.
  if (DibSize(dib) < size) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<uint32_t>(size));
    std::free(copy);
    return nullptr;
  }
  // This also replaces the header just made, so a negative height and the exact resolution survive
  // the copy.
  std::memcpy(copy, dib, static_cast<size_t>(size));
  return copy;
}

// Answers 1 for a table that runs straight up from black, 0 for a reversed one and 3 for other
// tables. Without a table it is 2, or 4 when a 32-bit pixel has a fourth byte other than 255.
int PaletteKind(const uint8_t* dib) {
  BitmapInfoHeader h = ReadHeader(dib);
  const uint8_t* table = dib + 40;
  auto grey = [&](uint32_t i) { return table[i * 4] == table[i * 4 + 1] && table[i * 4] == table[i * 4 + 2]; };
  auto level = [&](uint32_t i) { return table[i * 4]; };
  switch (h.biBitCount) {
    case 1: {
      bool e0_black = grey(0) && level(0) == 0;
      bool e0_white = grey(0) && level(0) == 255;
      bool e1_black = grey(1) && level(1) == 0;
      bool e1_white = grey(1) && level(1) == 255;
      if (e0_black && e1_white) return 1;
      if (e0_white && e1_black) return 0;
      return 3;
    }
    case 4:
    case 8: {
      uint32_t n = h.biClrUsed;
      bool straight = true;
      for (uint32_t i = 0; i < n; ++i) {
        if (!grey(i)) return 3;
        if (level(i) != i) straight = false;
      }
      if (straight) return 1;
      for (uint32_t i = 0; i < n; ++i) {
        // In a reversed 256-entry table entry 10 has level 245. A spread grey scale fails: with 16
        // entries, level 17 at entry 1 is neither 1 nor 14, giving 3.
        if (level(i) != i && level(i) != n - 1 - i) return 3;
      }
      return 0;
    }
    case 16:
    case 24:
      return 2;
    case 32: {
      int64_t stride = Stride(32, h.biWidth);
      const uint8_t* bits = DibBits(dib);
      for (int32_t r = 0; r < AbsHeight(h); ++r) {
        const uint8_t* row = bits + stride * r;
        for (int32_t c = 0; c < h.biWidth; ++c) {
          if (row[c * 4 + 3] != 255) return 4;
        }
      }
      return 2;
    }
    default:
      return 1;
  }
}

int32_t RawToDib(const uint8_t* raw, int32_t height, int32_t width, int32_t x_dpi, int32_t y_dpi,
                 int32_t colours, uint8_t** dib, int32_t* dib_size, int32_t flip) {
  // Depth of the raw rows: the smallest of 1, 2, 4, 8, 16 bits that holds the colours, else 24
  // or 32. A 2-bit DIB does not exist: such rows go into a 4-bit DIB, each 2-bit value becoming
  // a 4-bit index, and the first four table entries are spread over the grey scale.
  int32_t raw_depth = 0;
  // 256 colours give 8 bits, 257 give 16, and 65537 run past the list to 24. A count of 2 or less
  // gives 1.
  for (int32_t d : {1, 2, 4, 8, 16}) {
    if ((int64_t{1} << d) >= colours) {
      raw_depth = d;
      break;
    }
  }
  if (raw_depth == 0) raw_depth = colours <= 16777216 ? 24 : 32;
  const int32_t depth = raw_depth == 2 ? 4 : raw_depth;

  // Every row's data is copied in below, so only the 2-bit rows, which are ORed into their 4-bit
  // row, need the rows cleared; otherwise the header, table and row padding are.
  int32_t size = 0;
  // raw must not lie inside *dib: the block may move and is at least partly overwritten before the
  // rows are read.
  uint8_t* made = MakeDib(*dib, width, height, depth, x_dpi, y_dpi, &size, raw_depth == 2);
  if (made == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<uint32_t>(depth));
    // MakeDib had a size pointer, so its failure left the old block alone and it has to be freed
    // here.
    std::free(*dib);
    *dib = nullptr;
    return kIuDibFailed;
  }
  BitmapInfoHeader h = ReadHeader(made);
  const int64_t stride = Stride(depth, h.biWidth);
  const int64_t raw_row = RowDataLength(raw_depth, h.biWidth);
  uint8_t* bits = DibBits(made);
  const int32_t rows = h.biHeight;
  for (int32_t r = 0; r < rows; ++r) {
    // A DIB of positive height stores its bottom row first, so a nonzero flip suits raw data that
    // begins with the top row.
    const int32_t dest = flip ? rows - 1 - r : r;
    const uint8_t* src = raw + raw_row * r;
    uint8_t* out = bits + stride * dest;
    if (raw_depth == 2) {
      for (int32_t c = 0; c < h.biWidth; ++c) {
        // The leftmost pixel is in the top two bits. Column 5 is in byte 1, shifted down by 4, and
        // goes to the low half of output byte 2.
        const uint8_t v = (src[c / 4] >> (6 - 2 * (c % 4))) & 3;
        out[c / 2] |= static_cast<uint8_t>(c % 2 == 0 ? v << 4 : v);
      }
    } else {
      std::memcpy(out, src, static_cast<size_t>(raw_row));
    }
  }
  if (raw_depth == 2) {
    // Levels 0, 85, 170 and 255. PaletteKind then answers 3 for such a DIB, so InvertDib changes
    // its table and not its rows.
    for (int i = 0; i < 4; ++i) std::memset(made + 40 + i * 4, i * 85, 3);
  }
  *dib = made;
  if (dib_size != nullptr) *dib_size = size;
  return kIuOk;
}

// Undoes RawToDib when given the same flip, except that rows that came in at 2 bits stay at 4.
// *size is written only on success.
uint8_t* DibToRaw(const uint8_t* dib, int32_t* size, int32_t flip) {
  BitmapInfoHeader h = ReadHeader(dib);
  int32_t rows = AbsHeight(h);
  int64_t row_len = RowDataLength(h.biBitCount, h.biWidth);
  int64_t total = row_len * rows;
  auto* raw = total > kMaxBlock ? nullptr : static_cast<uint8_t*>(std::malloc(total > 0 ? total : 1));
  if (raw == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<uint32_t>(total));
    return nullptr;
  }
  int64_t stride = Stride(h.biBitCount, h.biWidth);
  const uint8_t* bits = DibBits(dib);
  for (int32_t r = 0; r < rows; ++r) {
    int32_t src = flip ? rows - 1 - r : r;
    std::memcpy(raw + row_len * r, bits + stride * src, static_cast<size_t>(row_len));
  }
  if (size != nullptr) *size = static_cast<int32_t>(total);
  return raw;
}

int32_t DibToBmp(const uint8_t* dib, uint8_t** buffer, int32_t* size) {
  BitmapInfoHeader h = ReadHeader(dib);
  // biSizeImage must hold the length of the rows, as MakeDib writes it, because just that many
  // bytes are copied.
  int64_t n = int64_t{h.biSizeImage} + int64_t{h.biClrUsed} * 4 + 40;
  int64_t total = n + 14;
  if (total > kMaxBlock) return kIuOutOfMemory;
  // On failure *buffer is unchanged and still belongs to the caller. dib must not lie inside it,
  // since realloc may move the block.
  auto* out = static_cast<uint8_t*>(std::realloc(*buffer, static_cast<size_t>(total)));
  if (out == nullptr) return kIuOutOfMemory;
  // 54 is the 14-byte file header plus the 40-byte DIB header; with 256 table entries the pixels
  // start at 1078.
  FileHeader(out, static_cast<uint32_t>(total), 54 + h.biClrUsed * 4);
  std::memcpy(out + 14, dib, static_cast<size_t>(n));
  *buffer = out;
  *size = static_cast<int32_t>(total);
  return kIuOk;
}

int32_t SaveDibToFile(const char* path, const uint8_t* dib) {
  int fd = OpenForWriting(path);
  if (fd < 0) return -1;
  BitmapInfoHeader h = ReadHeader(dib);
  uint32_t head = 40 + h.biClrUsed * 4;
  uint8_t file_header[14];
  FileHeader(file_header, 14 + head + h.biSizeImage, 14 + head);
  // As on the original platform the individual writes are not checked; the close result is.
  (void)(WriteAll(fd, file_header, sizeof file_header) && WriteAll(fd, dib, head) &&
         WriteAll(fd, dib + head, h.biSizeImage));
  return ::close(fd) == 0 ? 1 : 0;
}

// The header, table and rows lie in separate places here, so each is written on its own. A null
// section gives 0, and by then the file has been emptied.
int32_t SaveBitmapToFile(const char* path, const DibSection* section) {
  int fd = OpenForWriting(path);
  if (fd < 0) return -1;
  if (section == nullptr) {
    ::close(fd);
    return 0;
  }
  const BitmapInfoHeader& h = section->header;
  uint32_t table_bytes = h.biClrUsed * 4;
  uint8_t file_header[14];
  FileHeader(file_header, 54 + table_bytes + h.biSizeImage, 54 + table_bytes);
  // A section without its own table gets the table IU_CreateDib would have given it.
  uint8_t* default_table = nullptr;
  const uint8_t* table = section->colour_table;
  if (table == nullptr && table_bytes > 0) {
    default_table = static_cast<uint8_t*>(std::calloc(table_bytes, 1));
    if (default_table != nullptr) FillDefaultTable(default_table, h.biClrUsed);
    table = default_table;
  }
  bool ok = WriteAll(fd, file_header, sizeof file_header) && WriteAll(fd, &h, sizeof h);
  // Without the table the rows would not start at the offset already written, so a failed
  // allocation ends the output here.
  if (ok && table_bytes > 0) ok = table != nullptr && WriteAll(fd, table, table_bytes);
  if (ok && h.biSizeImage > 0 && section->bits != nullptr) WriteAll(fd, section->bits, h.biSizeImage);
  std::free(default_table);
  return ::close(fd) == 0 ? 1 : 0;
}

int32_t InvertDib(uint8_t* dib) {
  BitmapInfoHeader h = ReadHeader(dib);
  int32_t bits = h.biBitCount;
  int32_t rows = AbsHeight(h);
  int64_t stride = Stride(bits, h.biWidth);
  int64_t row_len = RowDataLength(bits, h.biWidth);
  uint8_t* pixels = DibBits(dib);
  auto invert_rows = [&] {
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* row = pixels + stride * r;
      for (int64_t i = 0; i < row_len; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
  };
  switch (bits) {
    case 1:
    case 4:
    case 8:
      // Complementing an index works on a straight or reversed ramp, where 8-bit 10 becomes 245.
      // With other tables the new index would pick an unrelated colour, so the colours are
      // complemented and the rows stay.
      if (PaletteKind(dib) == 3) {
        uint8_t* table = dib + 40;
        for (uint32_t i = 0; i < h.biClrUsed; ++i) {
          for (int k = 0; k < 3; ++k) table[i * 4 + k] = static_cast<uint8_t>(~table[i * 4 + k]);
        }
      } else {
        invert_rows();
      }
      return 1;
    case 24:
    case 32:
      invert_rows();
      return 1;
    default:
      return 0;
  }
}

// Only the signature is tested: II or MM is enough for a TIFF, while a DIB needs all four bytes of
// a biSize of 40. The first bytes differ between kinds, so the order of the tests does not matter.
int32_t GetImageFormat(const uint8_t* data, int32_t length) {
  if (data == nullptr || length < 2) return kFormatOther;
  if (data[0] == 0xFF && data[1] == 0xD8) return kFormatJpeg;
  if ((data[0] == 'I' || data[0] == 'M') && data[1] == data[0]) return kFormatTiff;
  if (data[0] == 'B' && data[1] == 'M') return kFormatBmpFile;
  if (length >= 4 && data[0] == 40 && data[1] == 0 && data[2] == 0 && data[3] == 0) return kFormatDib;
  return kFormatOther;
}

}  // namespace kvx::BitmapUtils
