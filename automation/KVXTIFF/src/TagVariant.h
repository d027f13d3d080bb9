// Tag values between the image library's raw form and automation VARIANTs, by TIFF field type.
#pragma once

#include <cstdint>
#include <vector>

#include "TiffDocument.h"
#include "platform/com/variant.h"

namespace kvxtiff {

// The VARIANT a tag reads as: numbers from the first value, text kinds as text of `count`
// characters from the ANSI code page, other types empty.
platform::com::Variant VariantOfTag(const TagValue& tag);

struct EncodedTag {
  std::uint32_t count = 0;
  std::vector<std::uint8_t> bytes;
};

// The bytes and count a VARIANT gives for a tag of field `type`; -13023 when its kind does not
// fit the type. A by-reference VARIANT is read through.
StatusOr<EncodedTag> EncodeTag(std::uint16_t type, const platform::com::Variant& value);

}  // namespace kvxtiff
