// The one base of the exceptions that libraries raise under the main program's error convention:
// a number, the source that raised it and a description.
//
// The application's, SDK's, network's, database's, forms runtime's and TIFF object's failures all
// derive from it, so a handler that reports "number, source, description" catches kj::base::Error
// once instead of translating each family. Derived classes keep their own number type and
// accessors; number() here is the 32-bit value the program reports.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/base/status.h"

namespace kj::base {

class Error : public std::runtime_error {
 public:
  // `what` is the text std::exception::what() gives (kept as each family had it).
  Error(std::int64_t number, std::string source, std::string description, const std::string& what)
      : std::runtime_error(what),
        number_(number),
        source_(std::move(source)),
        description_(std::move(description)) {}
  Error(std::int64_t number, std::string source, std::string description)
      : Error(number, source, description, description) {}
  explicit Error(const Status& status)
      : Error(status.code(), status.source(), status.description()) {}

  // The number as the program reports it: 32 bits (HRESULT-like numbers keep their bit pattern).
  std::int32_t number32() const { return static_cast<std::int32_t>(number_); }
  const std::string& error_source() const { return source_; }
  const std::string& error_description() const { return description_; }
  Status ToStatus() const { return Status(number32(), source_, description_); }

 protected:
  std::int64_t number_;
  std::string source_;
  std::string description_;
};

}  // namespace kj::base
