// JPEG coding of packed DIBs on libjpeg (6b API), entirely in memory. libjpeg's fatal errors come
// back here by a long jump, so a damaged stream or a bad parameter fails the call with 0 and never
// ends the process. Colour samples go to libjpeg in red-green-blue order (the DIB stores blue
// first), so other JPEG readers show the colours as scanned.
//
// Between setjmp and the end of each operation only trivially destructible locals are used: the
// long jump skips destructors.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t before it.
#include <jpeglib.h>
#include <jerror.h>

#include "BitmapUtils.h"
#include "kvxcommon/ErrorUtils.h"
#include "JPEGUtils.h"

namespace kvx::JPEGUtils {

namespace {

constexpr const char* kUnit = ".\\JPEGUtils.cpp";
constexpr size_t kChunk = 4096;
// libjpeg's own memory for one decode: enough for a progressive colour image of the largest
// size a decode accepts (its coefficients take 6 bytes a pixel), and no more.
constexpr long kMaxJpegMemory = 256L << 20;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Messages go to the trace line instead of the standard error stream.
void OutputMessage(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  ErrorUtils::TraceAssertionFailed(message, kUnit, 0);
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// ---- memory source ----

struct MemorySource {
  jpeg_source_mgr pub;
  const JOCTET* next;
  size_t left;
  bool start_of_data;
  JOCTET* buffer;
};

void InitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<MemorySource*>(cinfo->src)->start_of_data = true;
}

// The whole input is handed over at once, in place: libjpeg-turbo decodes at full speed only while
// it has plenty of bytes in its buffer. Once it is used up, the end-of-image marker follows.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  if (src->left == 0) {
    if (src->start_of_data) ErrorUtils::TraceAssertionFailed(kUnit, static_cast<uint32_t>(kChunk));
    // An end-of-image marker: the decoder ends cleanly on truncated data.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = 2;
  } else {
    src->pub.next_input_byte = src->next;
    src->pub.bytes_in_buffer = src->left;
    src->next += src->left;
    src->left = 0;
  }
  src->start_of_data = false;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  size_t n = static_cast<size_t>(count);
  if (n <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
    return;
  }
  n -= src->pub.bytes_in_buffer;
  src->pub.bytes_in_buffer = 0;
  // A skip past the end ends the input; the next fill supplies the end-of-image marker.
  if (n >= src->left) {
    src->next += src->left;
    src->left = 0;
  } else {
    src->next += n;
    src->left -= n;
  }
}

void TermSource(j_decompress_ptr) {}

void AttachSource(j_decompress_ptr cinfo, const uint8_t* data, size_t length) {
  auto* src = static_cast<MemorySource*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemorySource)));
  src->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, 2));
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInputBuffer;
  src->pub.skip_input_data = SkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  src->next = data;
  src->left = length;
  src->start_of_data = true;
  cinfo->src = &src->pub;
}

// ---- memory destination: libjpeg writes straight into the output, which grows as needed ----

struct MemoryDestination {
  jpeg_destination_mgr pub;
  uint8_t** out;
  size_t capacity;
  int32_t* size;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->pub.next_output_byte = *dest->out;
  dest->pub.free_in_buffer = dest->capacity;
  *dest->size = 0;
}

// The whole output is full: double it, and go on behind what is written.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  const size_t used = dest->capacity;
  size_t grown = used * 2;
  if (grown < used + kChunk) grown = used + kChunk;
  if (grown > 0x7FFFFFFF) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  auto* bigger = static_cast<uint8_t*>(std::realloc(*dest->out, grown));
  if (bigger == nullptr) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  *dest->out = bigger;
  dest->capacity = grown;
  dest->pub.next_output_byte = bigger + used;
  dest->pub.free_in_buffer = grown - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  *dest->size = static_cast<int32_t>(dest->capacity - dest->pub.free_in_buffer);
}

void AttachDestination(j_compress_ptr cinfo, uint8_t** out, size_t capacity, int32_t* size) {
  auto* dest = static_cast<MemoryDestination*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemoryDestination)));
  dest->pub.init_destination = InitDestination;
  dest->pub.empty_output_buffer = EmptyOutputBuffer;
  dest->pub.term_destination = TermDestination;
  dest->out = out;
  dest->capacity = capacity;
  dest->size = size;
  cinfo->dest = &dest->pub;
}

// Resolution from the JFIF density fields; false when a density is 0.
bool Resolution(const jpeg_decompress_struct& cinfo, int32_t* x_dpi, int32_t* y_dpi) {
  const int32_t x = cinfo.X_density, y = cinfo.Y_density;
  if (x == 0 || y == 0) return false;
  switch (cinfo.density_unit) {
    case 0:  // aspect ratio only: the shorter side is 200 dpi
      *x_dpi = y < x ? (y / 2 + x * 200) / y : 200;
      *y_dpi = x < y ? (x / 2 + y * 200) / x : 200;
      break;
    case 1:
      *x_dpi = x;
      *y_dpi = y;
      break;
    case 2:
      *x_dpi = static_cast<int32_t>(x * 2.54 + 0.5);
      *y_dpi = static_cast<int32_t>(y * 2.54 + 0.5);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

int32_t DecompressJpeg(const uint8_t* jpeg, int32_t length, uint8_t** dib, int32_t* x_dpi,
                       int32_t* y_dpi, int32_t* dib_size) {
  if (jpeg == nullptr || dib == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return 0;
  }
  *dib = nullptr;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  uint8_t* volatile made = nullptr;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = OutputMessage;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    std::free(made);
    *dib = nullptr;
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  AttachSource(&cinfo, jpeg, length > 0 ? static_cast<size_t>(length) : 0);
  jpeg_read_header(&cinfo, TRUE);
  // The size a stream claims is checked before libjpeg allocates for it: a few bytes can claim
  // gigapixels, and a truncated stream is decoded to its full claimed size.
  if (uint64_t{cinfo.image_width} * cinfo.image_height > kMaxDecodePixels) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  // Colour comes out in the DIB's own blue-green-red order, straight into its rows.
  if (cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);

  int32_t xd = x_dpi != nullptr ? *x_dpi : 0, yd = y_dpi != nullptr ? *y_dpi : 0;
  if (!Resolution(cinfo, &xd, &yd)) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  const bool cmyk = cinfo.out_color_space == JCS_CMYK && cinfo.output_components == 4;
  const int components = cinfo.output_components;
  if (!cmyk && components != 1 && components != 3) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<uint32_t>(components));
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  const int32_t width = static_cast<int32_t>(cinfo.output_width);
  const int32_t height = static_cast<int32_t>(cinfo.output_height);
  int32_t size = 0;
  // Every pixel row is written below (a stream that ends early still yields every row).
  made = BitmapUtils::CreateDibForRows(width, height, cmyk ? 24 : 8 * components, xd, yd, &size);
  if (made == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  uint8_t* out = made;
  if (components == 1) {
    for (int i = 0; i < 256; ++i) {
      out[40 + 4 * i] = out[41 + 4 * i] = out[42 + 4 * i] = static_cast<uint8_t>(i);
      out[43 + 4 * i] = 0;
    }
  }
  const int64_t stride = BitmapUtils::Stride(cmyk ? 24 : 8 * components, width);
  uint8_t* bits = BitmapUtils::DibBits(out);
  JSAMPARRAY cmyk_row = nullptr;
  if (cmyk)
    cmyk_row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                          static_cast<JDIMENSION>(width) * 4, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Scanline n is stored row height - n - 1: the DIB stands upright, lowest row first.
    uint8_t* row = bits + (height - 1 - static_cast<int64_t>(cinfo.output_scanline)) * stride;
    if (cmyk) {
      jpeg_read_scanlines(&cinfo, cmyk_row, 1);
      const uint8_t* s = cmyk_row[0];
      for (int32_t x = 0; x < width; ++x, s += 4) {
        row[3 * x + 2] = static_cast<uint8_t>(s[0] * s[3] / 255);
        row[3 * x + 1] = static_cast<uint8_t>(s[1] * s[3] / 255);
        row[3 * x + 0] = static_cast<uint8_t>(s[2] * s[3] / 255);
      }
    } else {
      // As many rows as libjpeg makes at once, each at its upright place.
      JSAMPROW rows[16];
      const JDIMENSION first = cinfo.output_scanline;
      const JDIMENSION left = cinfo.output_height - first;
      const JDIMENSION count = left < 16 ? left : 16;
      for (JDIMENSION k = 0; k < count; ++k) rows[k] = row - static_cast<int64_t>(k) * stride;
      jpeg_read_scanlines(&cinfo, rows, count);
      if (components == 3 && cinfo.out_color_space != JCS_EXT_BGR)
        for (JDIMENSION k = first; k < cinfo.output_scanline; ++k) {
          uint8_t* done = bits + (height - 1 - static_cast<int64_t>(k)) * stride;
          for (int32_t x = 0; x < width; ++x) std::swap(done[3 * x], done[3 * x + 2]);
        }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  *dib = out;
  if (dib_size != nullptr) *dib_size = size;
  if (x_dpi != nullptr) *x_dpi = xd;
  if (y_dpi != nullptr) *y_dpi = yd;
  return 1;
}

int32_t CompressJpeg(const uint8_t* dib, int32_t quality, uint8_t** result, int32_t* size) {
  if (dib == nullptr || result == nullptr || size == nullptr || quality < 1 || quality > 100) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return 0;
  }
  const BitmapInfoHeader h = BitmapUtils::ReadHeader(dib);
  if (h.biBitCount != 8 && h.biBitCount != 24) {
    ErrorUtils::TraceErrorRaised(kUnit, h.biBitCount);
    return 0;
  }
  const int kind = BitmapUtils::PaletteKind(dib);
  const int32_t width = h.biWidth;
  const int32_t height = BitmapUtils::AbsHeight(h);
  const size_t capacity = h.biSizeImage > 0 ? h.biSizeImage : kChunk;
  *result = static_cast<uint8_t*>(std::malloc(capacity));
  if (*result == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, h.biSizeImage);
    return 0;
  }
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = OutputMessage;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::free(*result);
    *result = nullptr;
    *size = 0;
    return 0;
  }
  jpeg_create_compress(&cinfo);
  AttachDestination(&cinfo, result, capacity, size);
  cinfo.image_width = static_cast<JDIMENSION>(width < 0 ? 0 : width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  const bool grey = kind == 0 || kind == 1;
  cinfo.input_components = grey ? 1 : 3;
  // 24-bit rows go in as stored (blue, green, red); palette rows are expanded to red, green, blue.
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : h.biBitCount == 24 ? JCS_EXT_BGR : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  auto density = [](int32_t pels_per_metre) {
    int64_t d = static_cast<int64_t>(pels_per_metre * 0.0254 + 0.5);
    return static_cast<UINT16>(d < 0 ? 0 : d > 65535 ? 65535 : d);
  };
  cinfo.density_unit = 1;
  cinfo.X_density = density(h.biXPelsPerMeter);
  cinfo.Y_density = density(h.biYPelsPerMeter);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);

  const int64_t stride = BitmapUtils::Stride(h.biBitCount, width);
  const uint8_t* bits = BitmapUtils::DibBits(dib);
  const uint8_t* table = dib + 40;
  JSAMPARRAY work = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(grey ? stride : width * 3 + 3), 1);
  for (int32_t n = 0; n < height; ++n) {
    // From the image's top: the last stored row of a bottom-up DIB, the first of a top-down one.
    const int64_t stored = h.biHeight < 0 ? n : height - 1 - n;
    const uint8_t* row = bits + stored * stride;
    uint8_t* w = work[0];
    if (h.biBitCount == 24 || kind == 1) {
      // libjpeg only reads the rows it is given.
      JSAMPROW stored_row[1] = {const_cast<uint8_t*>(row)};
      jpeg_write_scanlines(&cinfo, stored_row, 1);
      continue;
    } else if (kind == 0) {
      for (int32_t x = 0; x < width; ++x) w[x] = static_cast<uint8_t>(255 - row[x]);
    } else {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* entry = table + 4 * size_t{row[x]};
        w[3 * x] = entry[2];
        w[3 * x + 1] = entry[1];
        w[3 * x + 2] = entry[0];
      }
    }
    jpeg_write_scanlines(&cinfo, work, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 1;
}

}  // namespace kvx::JPEGUtils
