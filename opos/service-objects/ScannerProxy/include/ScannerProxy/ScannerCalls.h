// The scanner call wrappers: every call of the service object into IKVXScanner goes through one
// of these (or follows the same steps). Each takes the calling thread's pointer from the
// marshalling cache, wraps the payload in a VARIANT, calls, catches and traces every failure, and
// hands back a plain result. None throws, except that a text payload whose BSTR cannot be made
// raises ErrorUtils::ComError(E_OUTOFMEMORY).
//
// Failure traces (file "soscannerinterface"): "***ERROR: Error raised ..." for a failed check or
// a result other than S_OK (S_FALSE included), the COM-error and unknown-error texts for what was
// thrown, then "Assertion failed at line %d of %s, rc=0x%x\n" with the command or data id and,
// for all but SI_ProcessCmd, once more with the scanner's last return code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kvxcommon/KVXScannerLib.h"
#include "platform/com/variant.h"

namespace kvxso {

using KVXScannerLib::enScannerCmds;
using KVXScannerLib::enSIDataEnum;
using platform::com::Bstr;
using platform::com::Variant;

inline constexpr char kProxyFile[] = "soscannerinterface";

// A copy of `bytes` as a VT_ARRAY | VT_UI1 VARIANT. False (nothing raised) when it cannot be made.
[[nodiscard]] bool BytesToVariant(Variant* v, const std::uint8_t* bytes, std::uint32_t size);
// A byte array's bytes, or a text's ANSI characters without a terminator; nothing for any other
// kind.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> VariantToBytes(const Variant& v);

// The reply of SI_GetDataBytes: `ok` false on any failure (then no bytes); `value` the long
// result as far as the call set it.
struct BytesReply {
  bool ok = false;
  std::vector<std::uint8_t> bytes;
  std::int32_t value = 0;
};

[[nodiscard]] std::int32_t SI_GetLastScannerReturnCode();
[[nodiscard]] bool SI_ProcessCmd(enScannerCmds cmd, std::int32_t lParam1, std::int32_t lParam2,
                                 Variant* data = nullptr);
[[nodiscard]] std::int32_t SI_GetDataLong(enSIDataEnum id, std::int32_t qualifier);
[[nodiscard]] bool SI_PutDataLong(enSIDataEnum id, std::int32_t value, std::int32_t qualifier);
[[nodiscard]] BytesReply SI_GetDataBytes(enSIDataEnum id, std::int32_t qualifier);
[[nodiscard]] bool SI_PutDataBytes(enSIDataEnum id, const std::uint8_t* bytes, std::uint32_t size,
                                   std::int32_t value, std::int32_t qualifier);
[[nodiscard]] bool SI_ProcessCmdBytes(enScannerCmds cmd, const std::uint8_t* bytes,
                                      std::uint32_t size, std::int32_t lParam1,
                                      std::int32_t lParam2);
// `text` must not be null. A BSTR result replaces *text; a result of another kind leaves it. On
// failure *text becomes "[Error]".
[[nodiscard]] bool SI_GetDataString(enSIDataEnum id, Bstr* text, std::int32_t qualifier,
                                    std::int32_t* value = nullptr);
// `text` must not be null; *text may be (a null BSTR is sent).
[[nodiscard]] bool SI_PutDataString(enSIDataEnum id, const char16_t* const* text,
                                    std::int32_t value, std::int32_t qualifier);
[[nodiscard]] bool SI_ProcessCmdString(enScannerCmds cmd, const char16_t* const* text,
                                       std::int32_t lParam1, std::int32_t lParam2);

// The failure traces of one call around the scanner interface, for the proxy methods that call
// it without a wrapper: runs `call` on the calling thread's pointer and returns true when it
// answered S_OK; otherwise traces the "Error raised" line with the result, or the COM-error or
// unknown-error line for what was thrown.
template <class Call>
[[nodiscard]] bool CallScanner(Call&& call, const char* file = kProxyFile, int line = __builtin_LINE());

// An ANSI text as a BSTR (a null text gives a null BSTR); raises ErrorUtils::ComError
// (E_OUTOFMEMORY) when it cannot be made.
[[nodiscard]] Bstr AnsiBstr(const char* text);

}  // namespace kvxso

#include "ScannerProxy/ScannerCalls.inl"
