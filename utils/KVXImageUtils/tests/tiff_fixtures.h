// Helpers of the TIFF tests: an object that releases itself, page descriptions, an independent
// directory reader that looks at the bytes as they stand, and running a tool with its output.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"

namespace kvx::testsupport {

struct ReleaseTiff {
  void operator()(IKvxTiff* t) const { t->Release(); }
};
using TiffPtr = std::unique_ptr<IKvxTiff, ReleaseTiff>;
inline TiffPtr MakeTiff() { return TiffPtr(GetTiff()); }

// A malloc'd blob that frees itself; `data`/`size` are what the interface reallocates.
struct Blob {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  Blob() = default;
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  ~Blob() { std::free(data); }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(size);
    if (size != 0) std::memcpy(out.data(), data, size);
    return out;
  }
  void assign(const std::vector<uint8_t>& v) {
    std::free(data);
    data = static_cast<uint8_t*>(std::malloc(v.size() == 0 ? 1 : v.size()));
    if (!v.empty()) std::memcpy(data, v.data(), v.size());
    size = static_cast<uint32_t>(v.size());
  }
};

inline void Copy(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// A bilevel, uncompressed description with every optional text empty.
inline TiffPageDescription EmptyDescription(int32_t colour_kind = 1, int32_t compression = 1,
                                            int32_t photometric = 0) {
  TiffPageDescription d;
  std::memset(&d, 0, sizeof d);
  d.colour_kind = colour_kind;
  d.compression = compression;
  d.photometric = photometric;
  d.x_resolution = 200;
  d.y_resolution = 200;
  return d;
}

// malloc'd copy of bytes, for CreateTiffImage which takes its image over.
inline uint8_t* MallocCopy(const std::vector<uint8_t>& v) {
  auto* p = static_cast<uint8_t*>(std::malloc(v.empty() ? 1 : v.size()));
  if (!v.empty()) std::memcpy(p, v.data(), v.size());
  return p;
}

// Reads directory entries straight from the bytes.
struct RawEntry {
  uint16_t tag, type;
  uint32_t count;
  uint32_t field;          // the value field as a number in the blob's order
  uint8_t field_bytes[4];  // the value field as stored
};
class RawTiff {
 public:
  explicit RawTiff(std::vector<uint8_t> bytes) : b_(std::move(bytes)), le_(b_.at(0) == 'I') {}
  uint16_t U16(size_t at) const {
    return le_ ? static_cast<uint16_t>(b_.at(at) | b_.at(at + 1) << 8)
               : static_cast<uint16_t>(b_.at(at) << 8 | b_.at(at + 1));
  }
  uint32_t U32(size_t at) const {
    return le_ ? uint32_t{U16(at)} | uint32_t{U16(at + 2)} << 16
               : uint32_t{U16(at)} << 16 | U16(at + 2);
  }
  std::vector<uint32_t> Directories() const {
    std::vector<uint32_t> out;
    for (uint32_t d = U32(4); d != 0 && out.size() < 1000; d = U32(d + 2 + 12 * U16(d))) out.push_back(d);
    return out;
  }
  std::vector<RawEntry> Entries(uint32_t directory) const {
    std::vector<RawEntry> out;
    for (uint16_t i = 0, n = U16(directory); i < n; ++i) {
      size_t at = directory + 2 + 12 * i;
      RawEntry e{U16(at), U16(at + 2), U32(at + 4), U32(at + 8), {}};
      std::memcpy(e.field_bytes, &b_.at(at + 8), 4);
      out.push_back(e);
    }
    return out;
  }
  RawEntry Entry(uint32_t directory, uint16_t tag) const {
    for (const auto& e : Entries(directory))
      if (e.tag == tag) return e;
    throw std::runtime_error("no tag " + std::to_string(tag));
  }
  bool Has(uint32_t directory, uint16_t tag) const {
    for (const auto& e : Entries(directory))
      if (e.tag == tag) return true;
    return false;
  }
  const std::vector<uint8_t>& bytes() const { return b_; }

 private:
  std::vector<uint8_t> b_;
  bool le_;
};

// Runs a shell command line and returns what it wrote to standard output (standard error is
// dropped); -1 status on failure.
std::string Capture(const std::string& command, int* status = nullptr);

// The error code a call throws, or 0 when it returns.
template <typename F>
int32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const KvxTiffError& e) {
    return e.code;
  }
  return 0;
}

}  // namespace kvx::testsupport
