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

// The kind of an SDK number (kUnknown for a number that is not the SDK's): the one place SDK
// numbers are given a meaning a caller can decide on.
inline kj::base::StatusKind SdkErrorKind(long number) {
  using K = kj::base::StatusKind;
  switch (static_cast<SdkErrc>(number)) {
    case SdkErrc::kNotConnected: return K::kUnavailable;
    case SdkErrc::kNoSession: return K::kFailedPrecondition;
    case SdkErrc::kAlreadyOpen: return K::kFailedPrecondition;
    case SdkErrc::kBadField: return K::kInvalidArgument;
    case SdkErrc::kBadXml: return K::kDataLoss;
    case SdkErrc::kTransport: return K::kUnavailable;
    case SdkErrc::kNoProcessor: return K::kUnavailable;
    case SdkErrc::kRefused: break;  // the application refused, for a reason of its own
    case SdkErrc::kBadValue: return K::kInvalidArgument;
    case SdkErrc::kTimedOut: return K::kTimedOut;
  }
  return K::kUnknown;
}

class SdkError : public kj::base::Error {
 public:
  SdkError(SdkErrc number, std::string description, std::string source = "KJSessionManager")
      : SdkError(static_cast<long>(number), std::move(description), std::move(source)) {}
  SdkError(long number, std::string description, std::string source)
      : kj::base::Error(SdkErrorKind(number), number, std::move(source), std::move(description)) {}
};

}  // namespace platform::sdk
