#include "TiffFailures.h"

#include <cstdio>
#include <cstring>

#include "platform/com/error_info.h"

namespace kvxtiff {
namespace {

using F = TiffFailure;
using K = kj::base::StatusKind;

// The texts are the object's own, as clients have always seen them (spelling included).
constexpr FailureRow kRows[] = {
    {F::kSeekFailed, -13004, "SetFilePointer failed\n "},
    {F::kWriteFailed, -13004, "WriteFile failed\n "},
    {F::kWriteUnexpected, -13004, "File_WriteImage failed."},
    {F::kReadFailed, -13005, "Read failed"},
    {F::kOpenFailed, -13009, "CreateFile failed[hFile=ffffffff]\n "},
    {F::kCreateFailed, -13009, ""},
    {F::kFormatsDiffer, -13011, "Tiff formats do not match.", K::kInvalidArgument},
    {F::kNoMemory, -13016, "No memory", K::kResourceExhausted},
    {F::kNoMemoryDot, -13016, "No memory.", K::kResourceExhausted},
    {F::kDeleteIndex, -13020, "Invalid Parameter [TiffImageIndex].", K::kInvalidArgument},
    {F::kNotValidTiff, -13022, "m_pKvxtiff->ValidateTiffHeader - Not a valid Tiff.", K::kDataLoss},
    {F::kMismatchAscii, -13023, "Variant_GetValue - Type Missmatch [Expected VT_BSTR].",
     K::kInvalidArgument},
    {F::kMismatchShort, -13023, "Variant_GetValue - Type Missmatch[Expected VT_I2, VT_UI2].",
     K::kInvalidArgument},
    {F::kMismatchLong, -13023,
     "Variant_GetValue - Type Missmatch[Expected VT_I4, VT_UI4, VT_INT, VT_UINT].",
     K::kInvalidArgument},
    {F::kMismatchReal, -13023, "Variant_GetValue - Type Missmatch.[Expected VT_CY, VT_R8]",
     K::kInvalidArgument},
    {F::kMismatchFloat, -13023, "Variant_GetValue - Type Missmatch.[Expected VT_DECIMAL, VT_R4]",
     K::kInvalidArgument},
    {F::kMismatchBytes, -13023, "Variant_GetValue - Type Missmatch.", K::kInvalidArgument},
    {F::kGetPage, -13025, "m_pKvxtiff->GetMultiTiffImage - Failed to GetMultiTiffImage."},
    {F::kGetPageData, -13025, "m_pKvxtiff->GetTiffImageData - Failed to get tiff image data."},
    {F::kGetTag, -13025, "m_pKvxtiff->GetMultiTiffTagValue - Failed to get a tiff tag value."},
    {F::kGetKvxTag, -13025,
     "m_pKvxtiff->GetMultiTiffKVXTagValue - Failed to get a tiff tag value."},
    {F::kSetTag, -13025, "m_pKvxtiff->SetMultiTiffTagValue - Failed to set a tiff tag value."},
    {F::kSetKvxTag, -13025,
     "m_pKvxtiff->SetMultiTiffKVXTagValue - Failed to set a tiff tag value."},
    {F::kAddPages, -13025, "m_pKvxtiff->SetMultiTiffImage - Failed to add a tiff image."},
    {F::kDeletePage, -13025, "m_pKvxtiff->DeleteMultiTiffImage - Failed to delete a tiff image."},
    {F::kSetPageData, -13025, "m_pKvxtiff->SetTiffImageData - Failed to set tiff image data."},
    {F::kVariantBytes, -13030, "Failed to get the bytes from the variant"},
    {F::kVariantToBlob, -13030, "Failed."},
    {F::kVariantImage, -13030, "Failed to convert the variant image to a BLOB"},
    {F::kBlobToVariant, -13031, "Failed."},
    {F::kInflateNoPage, -13034, "Tiff image pointer is NULL.", K::kFailedPrecondition},
    {F::kInflateNotG4, -13034, "Tiff data not group IV format.", K::kInvalidArgument},
    {F::kInflateDecode, -13034, "m_pG4->Decode - Failed to decode the group IV data.",
     K::kDataLoss},
    {F::kInflateTooLarge, -13034, "Tiff data would inflate past 64 MiB.", K::kResourceExhausted},
    {F::kBinarizeNoPage, -13035, "Tiff image pointer is NULL.", K::kFailedPrecondition},
    {F::kBinarizeNotRaw, -13035, "Tiff data not uncompressed format.", K::kInvalidArgument},
    {F::kBinarizeSize, -13035, "Tiff data is smaller than its width and height.",
     K::kInvalidArgument},
    {F::kBinarizeFailed, -13035, "m_pImageUtil->IU_BinarizeImage - Failed to binarize the image."},
    {F::kCompressNoPage, -13036, "Tiff image pointer is NULL.", K::kFailedPrecondition},
    {F::kCompressOnlyGiv, -13036, "Only CompressionFormat_GIV is supported.", K::kUnsupported},
    {F::kCompressNotRaw, -13036, "Tiff data not uncompressed format.", K::kInvalidArgument},
    {F::kCompressSize, -13036, "Tiff data is smaller than its width and height.",
     K::kInvalidArgument},
    {F::kCompressEncode, -13036, "m_pG4->Encode - Failed to encode the group IV data."},
    {F::kNameTooLong, -13040, "String too long.", K::kInvalidArgument},
    {F::kNameNotWide, -13040, "Convert_Bstr2Wchar - Failed to convert a BString to a Wide Char."},
    {F::kAsciiToWide, -13041,
     "Convert_Ascii2Wchar - Failed to convert an ASCII String to a Wide Char."},
    {F::kWideToAscii, -13042,
     "Convert_Wchar2Ascii - Failed to convert a Wide Char String to ASCII."},
    {F::kFastImage, -13043,
     "m_pKvxtiff->FastImageToTiff - Failed to convert the KVX fast image to a tiff"},
    {F::kUntrusted, -13044, "Function is disabled in safe-for-scripting mode.",
     K::kPermissionDenied},
    {F::kPathRefused, -13044, "Path is outside the base folder.", K::kPermissionDenied},
};

static_assert(static_cast<std::size_t>(F::kPathRefused) + 1 == std::size(kRows));

constexpr bool RowsInEnumOrder() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<std::size_t>(kRows[i].failure) != i) return false;
  }
  return true;
}
static_assert(RowsInEnumOrder());

}  // namespace

std::span<const FailureRow> FailureTable() { return kRows; }

Status Fail(TiffFailure failure, std::string_view detail) {
  const FailureRow& row = kRows[static_cast<std::size_t>(failure)];
  std::string text = row.text;
  text += detail;
  return Status(row.kind, row.code, "", std::move(text));
}

std::string SystemErrorText(int error) {
  char code[16];
  std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(error));
  // The message is cut at 400 characters, as the system's message text always was.
  std::string message = std::strerror(error);
  if (message.size() > 400) message.resize(400);
  return std::string("ERROR CODE = ") + code + "\n ERROR DESCRIPTION = " + message;
}

Status Nested(std::string_view prefix, const Status& inner) {
  return inner.WithDescription(std::string(prefix) + inner.description());
}

std::string MemberPrefix(std::string_view member) {
  return "[CTIFF::" + std::string(member) + "()] ";
}

platform::com::HRESULT ReportFailure(std::string_view prefix, const Status& failure) {
  const platform::com::HRESULT hr = platform::com::HresultFromStatus(failure);
  return platform::com::ReportError(platform::com::IID_NULL, "",
                                    std::string(prefix) + failure.description(), hr);
}

}  // namespace kvxtiff
