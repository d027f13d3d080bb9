#include "TiffDocument.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "platform/win/registered_buffer.h"

namespace kvxtiff {
namespace {

using F = TiffFailure;

// Runs one library operation; 0 when it worked, else the code it raised.
template <class Op>
std::int32_t Call(Op op) {
  try {
    op();
    return 0;
  } catch (const kvx::KvxTiffError& e) {
    return e.code != 0 ? e.code : kvx::kTiffUnparsable;
  } catch (const std::bad_alloc&) {
    return kvx::kTiffOutOfMemory;
  }
}

// The bytes of one value of a TIFF field type; 0 for a type TIFF 6.0 does not define, whose
// values the library does not hand out (only the entry's 4-byte field).
std::uint32_t TypeSize(std::uint16_t type) {
  switch (type) {
    case kvx::kTiffByte:
    case kvx::kTiffAscii:
    case kvx::kTiffSByte:
    case kvx::kTiffUndefined:
      return 1;
    case kvx::kTiffShort:
    case kvx::kTiffSShort:
      return 2;
    case kvx::kTiffLong:
    case kvx::kTiffSLong:
    case kvx::kTiffFloat:
      return 4;
    case kvx::kTiffRational:
    case kvx::kTiffSRational:
    case kvx::kTiffDouble:
      return 8;
    default:
      return 0;
  }
}

// Frees a block the image utility or the codec handed out.
struct FreeOnExit {
  std::uint8_t* p = nullptr;
  ~FreeOnExit() { std::free(p); }
};

// The pixel data holds at least `width` x `height` bytes (one byte per pixel), which the
// binarisation and the Group 4 coder read.
bool HoldsBytePixels(const Block& pixels, std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
  return pixels.data() != nullptr && width > 0 && height > 0 && width <= kMax &&
         height <= kMax && std::uint64_t{width} * height <= pixels.size();
}

}  // namespace

bool Block::Assign(std::span<const std::uint8_t> bytes) {
  // Copied before the old block is freed: the bytes may be this block's own.
  auto* copy = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (copy == nullptr) {
    Free();
    return false;
  }
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  Free();
  data_ = copy;
  size_ = static_cast<std::uint32_t>(bytes.size());
  return true;
}

void Block::Free() {
  Unregister();
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

std::uint32_t Block::handle() const {
  if (handle_ == 0 && data_ != nullptr && size_ > 0) {
    handle_ = platform::win::RegisterBuffer(data_, size_);
  }
  return handle_;
}

void Block::Unregister() const {
  if (handle_ != 0) platform::win::ReleaseBuffer(handle_);
  handle_ = 0;
}

TiffDocument::TiffDocument() : tiff_(GetTiff()), util_(GetIU()), g4_(GetG4()) {}

TiffDocument::~TiffDocument() {
  if (tiff_ != nullptr) tiff_->Release();
  if (util_ != nullptr) util_->Release();
  if (g4_ != nullptr) g4_->Release();
}

Status TiffDocument::LoadCopy(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxImageBytes || !held_.Assign(bytes)) return Fail(F::kNoMemory);
  return Load(0);
}

Status TiffDocument::Load(std::uint32_t page) {
  page_index_ = static_cast<std::int32_t>(page);
  page_count_ = 0;
  page_.set_size(0);
  image_type_ = 0;
  if (!ready()) return Fail(F::kNotValidTiff);
  std::int32_t order = 0;
  if (Call([&] { tiff_->ValidateTiffHeader(held_.data(), held_.size(), &order); }) != 0) {
    return Fail(F::kNotValidTiff);
  }
  intel_ = order;
  image_type_ = 1;

  // The scanner maker's own pages say so in their Make tag; a failed read says nothing.
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint8_t* make = nullptr;
  if (Call([&] {
        tiff_->GetMultiTiffTagValue(held_.data(), held_.size(), page, 271, &type, &count, &make,
                                    intel_);
      }) == 0 &&
      make != nullptr) {
    const auto* text = reinterpret_cast<const char*>(make);
    const std::uint64_t bytes = std::uint64_t{count} * TypeSize(type);
    if (std::string(text, strnlen(text, static_cast<std::size_t>(bytes))) == "KVX Corp.") {
      image_type_ = 2;
    }
  }
  std::free(make);

  page_count_ = static_cast<std::int32_t>(tiff_->CountMultiTiffImages(held_.data(), held_.size()));
  return Extract(page);
}

Status TiffDocument::Extract(std::uint32_t page) {
  if (Call([&] {
        tiff_->GetMultiTiffImage(held_.data(), held_.size(), page_.slot(), page_.size_slot(),
                                 page, intel_, change_format_);
      }) != 0) {
    return Fail(F::kGetPage);
  }
  std::uint32_t width = 0, height = 0, size = 0;
  if (Call([&] {
        tiff_->GetTiffImageData(held_.data(), held_.size(), page, pixels_.slot(), &width, &height,
                                &size, intel_);
      }) != 0) {
    return Fail(F::kGetPageData);
  }
  pixels_.set_size(size);
  width_ = width;
  height_ = height;
  data_size_ = size;
  return Status::Ok();
}

Status TiffDocument::SelectPage(std::int32_t index) {
  if (index < 0 || index >= page_count_) return Status::Ok();
  if (Status s = Extract(static_cast<std::uint32_t>(index)); !s.ok()) return s;
  page_index_ = index;
  return Status::Ok();
}

Status TiffDocument::SetChangeFormat(std::int16_t flag) {
  change_format_ = flag;
  return SelectPage(page_index_);
}

StatusOr<TagValue> TiffDocument::ReadTag(std::uint32_t tag, bool kvx) {
  const F failure = kvx ? F::kGetKvxTag : F::kGetTag;
  if (!ready() || tag > 0xFFFF) return Fail(failure);
  TagValue value;
  std::uint8_t* bytes = nullptr;
  const std::int32_t code = Call([&] {
    const auto t = static_cast<std::uint16_t>(tag);
    if (kvx) {
      tiff_->GetMultiTiffKVXTagValue(page_.data(), page_.size(), 0, t, &value.type, &value.count,
                                     &bytes, page_order());
    } else {
      tiff_->GetMultiTiffTagValue(page_.data(), page_.size(), 0, t, &value.type, &value.count,
                                  &bytes, page_order());
    }
  });
  FreeOnExit owned{bytes};
  if (code != 0) return Fail(failure);
  // The library hands out count values of a known type; of an unknown type nothing is read.
  const std::uint64_t size = std::uint64_t{value.count} * TypeSize(value.type);
  if (size > 0 && bytes == nullptr) return Fail(failure);
  value.bytes.assign(bytes, bytes + size);
  return value;
}

std::uint16_t TiffDocument::TagType(std::uint32_t tag, bool kvx) {
  if (!ready()) return kvx::kTiffAscii;
  const auto t = static_cast<std::uint16_t>(tag);
  return kvx ? tiff_->GetTiffTagType(kvx::kKvxPrivateTag, t) : tiff_->GetTiffTagType(t, 0);
}

Status TiffDocument::WriteTag(std::uint32_t tag, bool kvx, std::uint16_t type, std::uint32_t count,
                              std::span<const std::uint8_t> bytes) {
  const F failure = kvx ? F::kSetKvxTag : F::kSetTag;
  if (!ready() || tag > 0xFFFF) return Fail(failure);
  const auto t = static_cast<std::uint16_t>(tag);
  const auto page = static_cast<std::uint32_t>(page_index_);
  const void* value = bytes.empty() ? nullptr : bytes.data();
  if (Call([&] {
        if (kvx) {
          tiff_->SetMultiTiffKVXTagValue(held_.slot(), held_.size_slot(), page, t, &type, count,
                                         value, intel_);
        } else {
          tiff_->SetMultiTiffTagValue(held_.slot(), held_.size_slot(), page, t, &type, count,
                                      value, intel_);
        }
      }) != 0) {
    return Fail(failure);
  }
  return SelectPage(page_index_);
}

Status TiffDocument::Add(std::span<const std::uint8_t> tiff) {
  if (held_.data() == nullptr) return LoadCopy(tiff);
  if (!ready()) return Fail(F::kAddPages);
  if (tiff.size() > kMaxImageBytes) return Fail(F::kNoMemory);
  const auto size = static_cast<std::uint32_t>(tiff.size());
  std::int32_t order = 0;
  if (Call([&] { tiff_->ValidateTiffHeader(tiff.data(), size, &order); }) != 0) {
    return Fail(F::kNotValidTiff);
  }
  if (order != intel_) return Fail(F::kFormatsDiffer);
  if (Call([&] {
        tiff_->SetMultiTiffImage(held_.slot(), held_.size_slot(), tiff.data(), size, intel_);
      }) != 0) {
    return Fail(F::kAddPages);
  }
  return Load(0);
}

Status TiffDocument::Delete(std::int32_t index) {
  if (index < 0 || index >= page_count_) return Fail(F::kDeleteIndex);
  if (!ready() || Call([&] {
        tiff_->DeleteMultiTiffImage(held_.slot(), held_.size_slot(),
                                    static_cast<std::uint32_t>(index), intel_);
      }) != 0) {
    return Fail(F::kDeletePage);
  }
  const bool was_last = index == page_count_ - 1;
  --page_count_;
  // The current-page fields stay as they were unless the deleted page was the last one.
  return was_last ? Load(0) : Status::Ok();
}

std::int32_t TiffDocument::PageShort(std::uint16_t tag) {
  StatusOr<TagValue> value = ReadTag(tag, false);
  if (!value.ok() || value->count == 0) return -1;
  if (value->type == kvx::kTiffShort || value->type == kvx::kTiffSShort) {
    std::uint16_t v = 0;
    std::memcpy(&v, value->bytes.data(), sizeof v);
    return v;
  }
  if (value->type == kvx::kTiffLong || value->type == kvx::kTiffSLong) {
    std::int32_t v = 0;
    std::memcpy(&v, value->bytes.data(), sizeof v);
    return v;
  }
  return -1;
}

Status TiffDocument::RewritePage(const std::uint8_t* data, std::uint32_t size,
                                 std::int32_t compression, std::int32_t bits,
                                 std::int32_t photometric) {
  if (Call([&] {
        tiff_->SetTiffImageData(held_.slot(), held_.size_slot(),
                                static_cast<std::uint32_t>(page_index_), data, width_, height_,
                                size, compression, bits, photometric, intel_);
      }) != 0) {
    return Fail(F::kSetPageData);
  }
  return SelectPage(page_index_);
}

Status TiffDocument::Binarize() {
  if (page_.data() == nullptr || !ready()) return Fail(F::kBinarizeNoPage);
  if (PageShort(259) != 1) return Fail(F::kBinarizeNotRaw);
  const std::uint8_t polarity = PageShort(262) == 1 ? 1 : 0;
  if (!HoldsBytePixels(pixels_, width_, height_)) return Fail(F::kBinarizeSize);
  auto rows = static_cast<std::int32_t>(height_);
  auto columns = static_cast<std::int32_t>(width_);
  FreeOnExit result;
  const std::int32_t rc =
      util_->IU_BinarizeImage(0, pixels_.data(), &rows, &columns, polarity, &result.p);
  if (rc != 0 || result.p == nullptr) {
    return Fail(F::kBinarizeFailed, " (" + std::to_string(rc) + ")");
  }
  height_ = static_cast<std::uint32_t>(rows);
  width_ = static_cast<std::uint32_t>(columns);
  data_size_ = width_ * height_;
  return RewritePage(result.p, data_size_, 1, 8, polarity);
}

Status TiffDocument::Compress(std::int32_t format) {
  if (page_.data() == nullptr || !ready()) return Fail(F::kCompressNoPage);
  if (format != 0) return Fail(F::kCompressOnlyGiv);
  if (PageShort(259) != 1) return Fail(F::kCompressNotRaw);
  if (!HoldsBytePixels(pixels_, width_, height_)) return Fail(F::kCompressSize);
  std::int32_t photometric = 1;
  if (PageShort(262) == 1) {
    util_->IU_InvertBuffer(pixels_.data(), static_cast<std::int32_t>(pixels_.size()));
    photometric = 0;
  }
  FreeOnExit result;
  std::int32_t size = 0;
  const std::int32_t rc =
      g4_->Encode(pixels_.data(), static_cast<std::int32_t>(height_),
                  static_cast<std::int32_t>(width_), &result.p, &size);
  if (rc != 0 || result.p == nullptr || size < 0) {
    return Fail(F::kCompressEncode, " (" + std::to_string(rc) + ")");
  }
  data_size_ = static_cast<std::uint32_t>(size);
  return RewritePage(result.p, data_size_, 4, 1, photometric);
}

Status TiffDocument::Inflate() {
  if (page_.data() == nullptr || !ready()) return Fail(F::kInflateNoPage);
  if (PageShort(259) != 4) return Fail(F::kInflateNotG4);
  // The held TIFF with this page's data replaced by its pixels, before anything is decoded.
  const std::uint64_t inflated =
      std::uint64_t{held_.size()} - std::min(held_.size(), pixels_.size()) +
      std::uint64_t{width_} * height_;
  if (inflated > kMaxInflatedBytes) return Fail(F::kInflateTooLarge);
  FreeOnExit result;
  const std::int32_t rc = g4_->Decode(pixels_.data(), pixels_.size(), &result.p, height_, width_);
  if (rc != 0 || result.p == nullptr) {
    return Fail(F::kInflateDecode, " (" + std::to_string(rc) + ")");
  }
  pixels_.Free();
  data_size_ = width_ * height_;
  return RewritePage(result.p, data_size_, 1, 8, 0);
}

Status TiffDocument::ConvertFastImage(std::span<const std::uint8_t> fast_image) {
  if (!ready() || fast_image.size() > kMaxImageBytes || !converted_.Assign(fast_image)) {
    return Fail(F::kFastImage);
  }
  if (Call([&] { tiff_->FastImageToTiff(converted_.slot(), converted_.size_slot()); }) != 0) {
    converted_.Free();
    return Fail(F::kFastImage);
  }
  return Status::Ok();
}

}  // namespace kvxtiff
