// Error information: the description and source that travel beside a failed HRESULT.
//
// A server that fails a call on an interface for which it answers S_OK to
// ISupportErrorInfo::InterfaceSupportsErrorInfo puts an error object on the calling thread
// (SetErrorInfo, or ReportError / ReportStatus in one step); the client takes it with
// GetErrorInfo, which clears the thread's slot. The slot lives in one shared library
// (libkjcom_rt.so) so servers loaded as shared libraries and their clients see the same one.
//
// kj::base::Status crosses the boundary through ReportStatus (server side) and StatusFromResult
// (client side).
#pragma once

#include <string_view>

#include "platform/base/status.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace platform::com {

class IErrorInfo : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IErrorInfo;
  virtual HRESULT GetGUID(Guid* iid) = 0;
  virtual HRESULT GetSource(Bstr* source) = 0;
  virtual HRESULT GetDescription(Bstr* description) = 0;

 protected:
  ~IErrorInfo() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  static constexpr Guid kIid = IID_ISupportErrorInfo;
  // S_OK when failures of `iid` come with error information, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(const Guid& iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

ComPtr<IErrorInfo> CreateErrorInfo(const Guid& iid, std::u16string_view source,
                                   std::u16string_view description);
// Replaces the calling thread's error object (an empty pointer clears it).
void SetErrorInfo(ComPtr<IErrorInfo> info);
// Takes the calling thread's error object, leaving none; empty when there is none.
ComPtr<IErrorInfo> GetErrorInfo();

// Sets the thread's error object and returns `hr`, for `return ReportError(...)`.
HRESULT ReportError(const Guid& iid, std::string_view source, std::string_view description,
                    HRESULT hr);
// The HRESULT a status becomes at the COM surface, by one table (error_info.cpp,
// kStatusHresultRules): a success (whatever code it carries) is S_OK; a failure whose code is an
// error HRESULT keeps it; any other failing code c (a driver's, a Windows error) becomes
// MakeItfError(c).
HRESULT HresultFromStatus(const kj::base::Status& status);
// HresultFromStatus, with the status's source and description as error information (a success
// sets nothing).
HRESULT ReportStatus(const kj::base::Status& status, const Guid& iid);
// The client side: a failed `hr` with the thread's error object (taken) as a status; S_FALSE and
// other successes give an ok status.
kj::base::Status StatusFromResult(HRESULT hr, std::string_view fallback_source);

// The kind of a failed HRESULT: the one place HRESULTs are given a meaning callers can decide on
// (a Windows error wrapped as an HRESULT has its Windows code's kind). An interface's own codes
// (FACILITY_ITF) mean what that interface says: kUnknown here.
kj::base::StatusKind HresultKind(HRESULT hr);
// A failed `hr` as a status of its own kind (HresultKind); a success gives an ok status that
// carries the code.
kj::base::Status StatusFromHresult(HRESULT hr, std::string source, std::string description);

}  // namespace platform::com
