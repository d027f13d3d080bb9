// The failure raised by the accounting SDK stand-in.
//
// The SDK object model reports a failed call (no connection, a message set that cannot be built,
// a transport that broke) by raising an error with a number, a source and a description, as a
// COM component would. A request that the application refuses is not an error: it comes back as
// a response with a non-zero status code.
#pragma once

#include <stdexcept>
#include <string>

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

class SdkError : public std::runtime_error {
 public:
  SdkError(SdkErrc number, std::string description, std::string source = "KJSessionManager")
      : std::runtime_error(description),
        number_(static_cast<long>(number)),
        source_(std::move(source)) {}
  SdkError(long number, std::string description, std::string source)
      : std::runtime_error(description), number_(number), source_(std::move(source)) {}

  long number() const { return number_; }
  const std::string& source() const { return source_; }
  std::string description() const { return what(); }

 private:
  long number_;
  std::string source_;
};

}  // namespace platform::sdk
