// How values travel in the pvData VARIANT of IKVXScanner, and IDispatch over IKVXScanner.
//
// Out: a record, block or text handed out is a new VT_ARRAY | VT_UI1 array, lower bound 0,
// one element per byte (PackBytes). In: a block is taken from a VT_ARRAY | VT_UI1 (its element
// count is the length) or from a VT_BSTR (converted to the ANSI code page, one byte per
// character, no terminator); any other kind is refused (UnpackBytes). A VARIANT passed by
// reference is read through. Records are copied out of the block; a block longer than the record
// is accepted (the rest is ignored), a shorter one fills the record's start and leaves the rest
// zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "kvxcommon/KVXScannerLib.h"

namespace KVXScannerLib {

void PackBytes(platform::com::Variant* pvData, std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> UnpackBytes(const platform::com::Variant& v);

template <class R>
std::span<const std::uint8_t> RecordBytes(const R& record) {
  static_assert(std::is_trivially_copyable_v<R>);
  return {reinterpret_cast<const std::uint8_t*>(&record), sizeof(R)};
}

template <class R>
std::optional<R> UnpackRecord(const platform::com::Variant& v) {
  static_assert(std::is_trivially_copyable_v<R>);
  std::optional<std::vector<std::uint8_t>> bytes = UnpackBytes(v);
  if (!bytes || bytes->empty()) return std::nullopt;
  R record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(&record, bytes->data(), std::min(bytes->size(), sizeof record));
  return record;
}

// The VARIANT a dispatch argument stands for: the referenced one for VT_BYREF | VT_VARIANT.
platform::com::Variant* DataArgument(platform::com::Variant& arg);

// The dispatch table of IKVXScanner for a driver class T (platform::com::DispatchImpl): DISPID 1
// LastScannerReturnCode (get), 5 SIData (get: enDataID, lQualifier, pvData; put: the same and
// the value), 6 ProcessCmd (cmd, lParam1, lParam2, pvData; answers pbSuccess). Its rows also
// describe IKVXScanner in every type library that carries it (KVXScannerTypeLib.h).
template <class T>
struct KVXScannerDispatch {
  using Variant = platform::com::Variant;
  using DispArgs = platform::com::DispArgs;
  using HRESULT = platform::com::HRESULT;

  static HRESULT LastCode(T& self, DispArgs&, Variant* result) {
    std::int32_t v = 0;
    const HRESULT hr = self.get_LastScannerReturnCode(&v);
    *result = Variant::I4(v);
    return hr;
  }
  static HRESULT GetSIData(T& self, DispArgs& args, Variant* result) {
    std::int32_t id = 0, q = 0;
    if (HRESULT hr = args.I4(0, &id); platform::com::FAILED(hr)) return hr;
    if (HRESULT hr = args.I4(1, &q); platform::com::FAILED(hr)) return hr;
    std::int32_t v = 0;
    const HRESULT hr = self.get_SIData(static_cast<enSIDataEnum>(id), q, DataArgument(args[2]), &v);
    *result = Variant::I4(v);
    return hr;
  }
  static HRESULT PutSIData(T& self, DispArgs& args, Variant*) {
    std::int32_t id = 0, q = 0, v = 0;
    if (HRESULT hr = args.I4(0, &id); platform::com::FAILED(hr)) return hr;
    if (HRESULT hr = args.I4(1, &q); platform::com::FAILED(hr)) return hr;
    if (HRESULT hr = args.I4(3, &v); platform::com::FAILED(hr)) return hr;
    return self.put_SIData(static_cast<enSIDataEnum>(id), q, DataArgument(args[2]), v);
  }
  static HRESULT Process(T& self, DispArgs& args, Variant* result) {
    std::int32_t cmd = 0, p1 = 0, p2 = 0;
    if (HRESULT hr = args.I4(0, &cmd); platform::com::FAILED(hr)) return hr;
    if (HRESULT hr = args.I4(1, &p1); platform::com::FAILED(hr)) return hr;
    if (HRESULT hr = args.I4(2, &p2); platform::com::FAILED(hr)) return hr;
    platform::com::VARIANT_BOOL ok = platform::com::VARIANT_FALSE;
    const HRESULT hr =
        self.ProcessCmd(static_cast<enScannerCmds>(cmd), p1, p2, DataArgument(args[3]), &ok);
    *result = Variant::Bool(ok != platform::com::VARIANT_FALSE);
    return hr;
  }

  static std::span<const platform::com::DispMember<T>> Table() {
    using platform::com::DISPATCH_METHOD;
    using platform::com::DISPATCH_PROPERTYGET;
    using platform::com::DISPATCH_PROPERTYPUT;
    static constexpr platform::com::DispMember<T> kTable[] = {
        {"LastScannerReturnCode", DISPID_LastScannerReturnCode, DISPATCH_PROPERTYGET, 0,
         &LastCode, "[out, retval] long* pVal", "return code from the last scanner command"},
        {"SIData", DISPID_SIData, DISPATCH_PROPERTYGET, 3, &GetSIData,
         "[in] enSIDataEnum enDataID, [in] long lQualifier, [in, out] VARIANT* pvData, "
         "[out, retval] long* pVal",
         "Gets/Sets scanner property values"},
        // The put's value is declared without a name.
        {"SIData", DISPID_SIData, DISPATCH_PROPERTYPUT, 4, &PutSIData,
         "[in] enSIDataEnum enDataID, [in] long lQualifier, [in, out] VARIANT* pvData, [in] long",
         "Gets/Sets scanner property values"},
        // pvData is declared input-only although some commands write a reply into it.
        {"ProcessCmd", DISPID_ProcessCmd, DISPATCH_METHOD, 4, &Process,
         "[in] enScannerCmds cmd, [in] long lParam1, [in] long lParam2, [in] VARIANT* pvData, "
         "[out, retval] VARIANT_BOOL* pbSuccess",
         "Accepts a scanner command according to the enumeration of command IDs"},
    };
    return kTable;
  }
};

}  // namespace KVXScannerLib
