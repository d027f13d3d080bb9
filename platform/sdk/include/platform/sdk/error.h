// The failure raised by the accounting SDK stand-in.
//
// The SDK object model reports a failed call (no connection, a message set that cannot be built,
// a transport that broke) by raising an error with a number, a source and a description, as a
// COM component would. A request that the application refuses is not an error: it comes back as
// a response with a non-zero status code.
#pragma once

#include <string>

#include "platform/base/error.h"

namespace platform::sdk {

// Error numbers of the SDK stand-in (HRESULT-like, in the facility range of the SDK).
enum class SdkErrc : long {
  kNotConnected = 0x80040400,
  kNoSession = 0x80040401,
  kAlreadyOpen = 0x80040402,
  kBadField = 0x80040403,
  kBadXml = 0x80040404,
  kTransport = 0x80040405,
  kNoProcessor = 0x80040406,
  kRefused = 0x80040407,
  kBadValue = 0x80040408,
  kTimedOut = 0x80040409,
};

class SdkError : public kj::base::Error {
 public:
  SdkError(SdkErrc number, std::string description, std::string source = "KJSessionManager")
      : kj::base::Error(static_cast<long>(number), std::move(source), std::move(description)) {}
  SdkError(long number, std::string description, std::string source)
      : kj::base::Error(number, std::move(source), std::move(description)) {}
};

}  // namespace platform::sdk
