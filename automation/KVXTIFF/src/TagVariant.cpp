#include "TagVariant.h"

#include <cstring>
#include <string>

namespace kvxtiff {
namespace {

using namespace platform::com;
using F = TiffFailure;

// The first `n` bytes of the value, zero-filled when the value holds fewer.
template <class T>
T First(const TagValue& tag) {
  T v{};
  std::memcpy(&v, tag.bytes.data(), std::min(sizeof v, tag.bytes.size()));
  return v;
}

template <class T>
EncodedTag One(T v) {
  EncodedTag e;
  e.count = 1;
  e.bytes.resize(sizeof v);
  std::memcpy(e.bytes.data(), &v, sizeof v);
  return e;
}

EncodedTag Text(std::string text) {
  EncodedTag e;
  e.count = static_cast<std::uint32_t>(text.size() + 1);
  e.bytes.assign(text.begin(), text.end());
  e.bytes.push_back(0);
  return e;
}

}  // namespace

Variant VariantOfTag(const TagValue& tag) {
  switch (tag.type) {
    case kvx::kTiffShort:
    case kvx::kTiffSShort:
      return Variant::I2(First<std::int16_t>(tag));
    case kvx::kTiffLong:
    case kvx::kTiffSLong:
      return Variant::I4(First<std::int32_t>(tag));
    case kvx::kTiffRational:
    case kvx::kTiffSRational:
    case kvx::kTiffDouble:
      // The eight stored bytes as they are, not the number they mean.
      return Variant::R8(First<double>(tag));
    case kvx::kTiffFloat:
      return Variant::R4(First<float>(tag));
    case kvx::kTiffByte:
    case kvx::kTiffAscii:
    case kvx::kTiffSByte:
    case kvx::kTiffUndefined: {
      const std::size_t n = std::min<std::size_t>(tag.count, tag.bytes.size());
      return Variant::Str(Bstr::FromAnsi(
          std::string_view(reinterpret_cast<const char*>(tag.bytes.data()), n)));
    }
    default:
      return Variant();
  }
}

StatusOr<EncodedTag> EncodeTag(std::uint16_t type, const Variant& value) {
  if (value.vt() == (VT_BYREF | VT_VARIANT) && value.byref() != nullptr) {
    return EncodeTag(type, *static_cast<const Variant*>(value.byref()));
  }
  const VARTYPE vt = value.vt();
  switch (type) {
    case kvx::kTiffAscii:
      if (vt == VT_I2 || vt == VT_I4) return Text(std::to_string(value.integer()));
      if (vt == VT_BSTR) return Text(value.bstr().ToAnsi());
      return Fail(F::kMismatchAscii);
    case kvx::kTiffShort:
    case kvx::kTiffSByte:
    case kvx::kTiffSShort:
      if (vt == VT_I2 || vt == VT_UI2) return One(static_cast<std::uint16_t>(value.integer()));
      return Fail(F::kMismatchShort);
    case kvx::kTiffLong:
    case kvx::kTiffSLong:
      if (vt == VT_I4 || vt == VT_UI4 || vt == VT_INT || vt == VT_UINT) {
        return One(static_cast<std::uint32_t>(value.integer()));
      }
      return Fail(F::kMismatchLong);
    case kvx::kTiffRational:
    case kvx::kTiffSRational:
    case kvx::kTiffDouble:
      if (vt == VT_R8) return One(value.real());
      if (vt == VT_CY) return One(static_cast<std::int64_t>(value.integer()));
      return Fail(F::kMismatchReal);
    case kvx::kTiffFloat:
      if (vt == VT_R4) return One(static_cast<float>(value.real()));
      if (vt == VT_DECIMAL) {
        std::uint32_t first = 0;
        std::memcpy(&first, value.raw().data(), sizeof first);
        return One(first);
      }
      return Fail(F::kMismatchFloat);
    default:
      // BYTE and UNDEFINED values have no VARIANT form here: refused rather than written empty.
      return Fail(F::kMismatchBytes);
  }
}

}  // namespace kvxtiff
