// TiffDocument: the state of one TIFF object and its operations, free of COM types.
//
// It holds one multi-page TIFF (the held TIFF), the current page extracted as a one-page TIFF,
// that page's pixel data and the last fast-image conversion, each in a block of the C allocator
// that the image library reallocates in place. Every TIFF operation is the image library's
// (IKvxTiff, IImageUtil, ICCITTG4, made at construction and released at destruction); this class
// keeps the fields the object shows and turns the library's failures into the object's failures
// (TiffFailures.h). A failed step leaves what the steps before it changed.
//
// Each block can be named to callers by a registered-buffer handle (Block::handle); the handle
// is closed as soon as the block may change, so a handle never names freed memory.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "TiffFailures.h"

namespace kvxtiff {

// The largest image the object takes in (a file, a caller's buffer, a byte array): 256 MiB, far
// above a many-page check TIFF and within the 32-bit sizes the interface carries.
inline constexpr std::uint32_t kMaxImageBytes = 256u << 20;

// The largest the held TIFF may grow to by inflating its pages: 64 MiB, some forty pages of a
// check at 200 dpi one byte per pixel. Each page's decode is bounded by the codec; this bounds
// their sum, which a small file of many large blank pages would otherwise make hundreds of MiB.
inline constexpr std::uint32_t kMaxInflatedBytes = 64u << 20;

// A block of the C allocator with its size and, once asked for, its registered handle.
class Block {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { Free(); }

  std::uint8_t* data() const { return data_; }
  std::uint32_t size() const { return size_; }
  // For a library call that may reallocate the block: the handle is closed first.
  std::uint8_t** slot() {
    Unregister();
    return &data_;
  }
  std::uint32_t* size_slot() {
    Unregister();
    return &size_;
  }
  void set_size(std::uint32_t size) {
    Unregister();
    size_ = size;
  }
  // A copy of `bytes`; false when memory runs out (the block is then empty).
  bool Assign(std::span<const std::uint8_t> bytes);
  void Free();
  // The block's handle (registered on first use); 0 while the block is empty.
  std::uint32_t handle() const;

 private:
  void Unregister() const;

  std::uint8_t* data_ = nullptr;
  std::uint32_t size_ = 0;
  mutable std::uint32_t handle_ = 0;
};

// A tag's value as the library hands it out.
struct TagValue {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> bytes;  // count x the size of the type, in host order
};

class TiffDocument {
 public:
  TiffDocument();
  ~TiffDocument();
  TiffDocument(const TiffDocument&) = delete;
  TiffDocument& operator=(const TiffDocument&) = delete;

  // False when one of the library objects could not be made (every operation then fails).
  bool ready() const { return tiff_ != nullptr && util_ != nullptr && g4_ != nullptr; }

  // Copies `bytes` as the held TIFF and loads page 0.
  Status LoadCopy(std::span<const std::uint8_t> bytes);
  // Selects page `index`; an index outside the pages is ignored.
  Status SelectPage(std::int32_t index);
  // Stores the change-format flag and extracts the current page again.
  Status SetChangeFormat(std::int16_t flag);

  // Tag `tag` (or private sub-tag `tag` under 50227 when `kvx`) of the current page.
  StatusOr<TagValue> ReadTag(std::uint32_t tag, bool kvx);
  // The field type the library uses for the tag (or the private sub-tag).
  std::uint16_t TagType(std::uint32_t tag, bool kvx);
  // Sets the tag on the current page of the held TIFF and selects the page again.
  Status WriteTag(std::uint32_t tag, bool kvx, std::uint16_t type, std::uint32_t count,
                  std::span<const std::uint8_t> bytes);

  // Appends the pages of `tiff` (or loads it when nothing is held).
  Status Add(std::span<const std::uint8_t> tiff);
  Status Delete(std::int32_t index);
  Status Binarize();
  Status Compress(std::int32_t format);
  Status Inflate();
  // Converts a fast image into a TIFF held in converted().
  Status ConvertFastImage(std::span<const std::uint8_t> fast_image);

  const Block& held() const { return held_; }
  const Block& page() const { return page_; }
  const Block& pixels() const { return pixels_; }
  const Block& converted() const { return converted_; }
  std::int32_t image_type() const { return image_type_; }
  std::int32_t page_count() const { return page_count_; }
  std::int32_t page_index() const { return page_index_; }
  std::int16_t change_format() const { return change_format_; }
  std::int32_t intel() const { return intel_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // TiffImageDataSize: the pixel data's size as last set.
  std::uint32_t data_size() const { return data_size_; }

 private:
  Status Load(std::uint32_t page);
  Status Extract(std::uint32_t page);
  // The byte order of the current-page TIFF (the held TIFF's, or the other with change-format).
  std::int32_t page_order() const { return change_format_ != 0 ? (intel_ != 0 ? 0 : 1) : intel_; }
  // A SHORT tag of the current page (Compression, PhotometricInterpretation); -1 when unreadable.
  std::int32_t PageShort(std::uint16_t tag);
  Status RewritePage(const std::uint8_t* data, std::uint32_t size, std::int32_t compression,
                     std::int32_t bits, std::int32_t photometric);

  kvx::IKvxTiff* tiff_ = nullptr;
  kvx::IImageUtil* util_ = nullptr;
  kvx::ICCITTG4* g4_ = nullptr;

  Block held_;
  Block page_;
  Block pixels_;
  Block converted_;
  std::int32_t image_type_ = 0;
  std::int32_t page_count_ = 0;
  std::int32_t page_index_ = 0;
  std::int16_t change_format_ = 0;
  std::int32_t intel_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t data_size_ = 0;
};

}  // namespace kvxtiff
