// Template part of ScannerCalls.h.
#pragma once

#include "kvxcommon/ComErrors.h"
#include "ScannerProxy/Marshal.h"

namespace kvxso {

template <class Call>
bool CallScanner(Call&& call, const char* file, int line) {
  try {
    ComPtr<IKVXScanner> scanner = CMarshalCache::Instance().GetInterface();
    const platform::com::HRESULT hr = call(scanner.get());
    if (hr != platform::com::S_OK) {
      ErrorUtils::TraceErrorRaised(file, static_cast<std::uint32_t>(hr), line);
      return false;
    }
    return true;
  } catch (const ErrorUtils::ComError& e) {
    ErrorUtils::TraceComErrorRaised(file, static_cast<std::uint32_t>(e.Error()),
                                    e.ErrorMessage().c_str(), line);
  } catch (...) {
    ErrorUtils::TraceUnknownError(file, line);
  }
  return false;
}

}  // namespace kvxso
