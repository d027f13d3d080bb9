// Every failure of the TIFF object, with its code and text, in one table (TiffFailures.cpp).
//
// A failure is a kj::base::Status whose code is the negative code of the row (-13004 to -13044)
// and whose description is the row's text, followed by what the failure adds (a system error's
// code and message); it has no source. Nested steps put their own prefix in front of the text
// (Nested), and the COM surface puts the member's prefix in front of that (ReportFailure). The
// code becomes the HRESULT as it stands: it is already an error HRESULT.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/com/hresult.h"

namespace kvxtiff {

using kj::base::Status;
template <class T>
using StatusOr = kj::base::StatusOr<T>;

enum class TiffFailure {
  kSeekFailed,            // -13004
  kWriteFailed,           // -13004
  kWriteUnexpected,       // -13004
  kReadFailed,            // -13005
  kOpenFailed,            // -13009 (reading)
  kCreateFailed,          // -13009 (writing)
  kFormatsDiffer,         // -13011
  kNoMemory,              // -13016
  kNoMemoryDot,           // -13016
  kDeleteIndex,           // -13020
  kNotValidTiff,          // -13022
  kMismatchAscii,         // -13023
  kMismatchShort,         // -13023
  kMismatchLong,          // -13023
  kMismatchReal,          // -13023
  kMismatchFloat,         // -13023
  kMismatchBytes,         // -13023
  kGetPage,               // -13025
  kGetPageData,           // -13025
  kGetTag,                // -13025
  kGetKvxTag,             // -13025
  kSetTag,                // -13025
  kSetKvxTag,             // -13025
  kAddPages,              // -13025
  kDeletePage,            // -13025
  kSetPageData,           // -13025
  kVariantBytes,          // -13030
  kVariantToBlob,         // -13030
  kVariantImage,          // -13030
  kBlobToVariant,         // -13031
  kInflateNoPage,         // -13034
  kInflateNotG4,          // -13034
  kInflateDecode,         // -13034
  kInflateTooLarge,       // -13034
  kBinarizeNoPage,        // -13035
  kBinarizeNotRaw,        // -13035
  kBinarizeSize,          // -13035
  kBinarizeFailed,        // -13035
  kCompressNoPage,        // -13036
  kCompressOnlyGiv,       // -13036
  kCompressNotRaw,        // -13036
  kCompressSize,          // -13036
  kCompressEncode,        // -13036
  kNameTooLong,           // -13040
  kNameNotWide,           // -13040
  kAsciiToWide,           // -13041
  kWideToAscii,           // -13042
  kFastImage,             // -13043
  kUntrusted,             // -13044
  kPathRefused,           // -13044
};

struct FailureRow {
  TiffFailure failure;
  std::int32_t code;
  const char* text;
  kj::base::StatusKind kind = kj::base::StatusKind::kUnknown;
};

// The table, in the order of TiffFailure.
std::span<const FailureRow> FailureTable();

// The failure of a row; `detail` follows the row's text.
Status Fail(TiffFailure failure, std::string_view detail = {});

// "ERROR CODE = <hex>\n ERROR DESCRIPTION = <message>" of a system error number.
std::string SystemErrorText(int error);

// A nested step's failure with the step's prefix ("File_ReadImage - ") in front; the code stays.
Status Nested(std::string_view prefix, const Status& inner);

// The COM surface of a failure: sets the thread's error information (description = `prefix` +
// the failure's text, no source, GUID_NULL) and returns the failure's code as the HRESULT. The
// prefix is "[CTIFF::<member>()] " (MemberPrefix) or the tag members' "[CTIFF::TiffTagValue(274)] ".
platform::com::HRESULT ReportFailure(std::string_view prefix, const Status& failure);
std::string MemberPrefix(std::string_view member);

}  // namespace kvxtiff
