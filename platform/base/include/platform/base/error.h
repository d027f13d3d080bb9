// The one base of the exceptions that libraries raise under the main program's error convention:
// a number, the source that raised it, a description and the kind of failure (status.h).
//
// The application's, SDK's, network's, database's, forms runtime's and TIFF object's failures all
// derive from it, so a handler that reports "number, source, description" catches kj::base::Error
// once instead of translating each family. Derived classes add what is their own (a flag, a
// code under its old name) and use these accessors for the rest; number32() is the 32-bit value
// the program reports. A handler that must tell failures apart asks kind(), never the text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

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
  Error(StatusKind kind, std::int64_t number, std::string source, std::string description)
      : Error(number, source, description, description) {
    kind_ = kind;
  }
  explicit Error(const Status& status)
      : Error(status.kind(), status.code(), status.source(), status.description()) {}

  // The number as it was raised (an SDK code 0x8004xxxx stays positive here).
  std::int64_t number() const { return number_; }
  // The number as the program reports it: 32 bits (HRESULT-like numbers keep their bit pattern).
  std::int32_t number32() const { return static_cast<std::int32_t>(number_); }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }
  StatusKind kind() const { return kind_; }
  Status ToStatus() const { return Status(kind_, number32(), source_, description_); }

 protected:
  // For a family that knows the kind from its own number (set once, in its constructor).
  void set_kind(StatusKind kind) { kind_ = kind; }

  std::int64_t number_;
  std::string source_;
  std::string description_;
  StatusKind kind_ = StatusKind::kUnknown;
};

// Whether a failure type reports its number, source and description through Error's own
// accessors (and has not hidden them with copies of its own); the families' tests assert it.
template <class E>
inline constexpr bool kReportsThroughBase =
    std::is_base_of_v<Error, E> &&
    std::is_same_v<decltype(&E::number), std::int64_t (Error::*)() const> &&
    std::is_same_v<decltype(&E::source), const std::string& (Error::*)() const> &&
    std::is_same_v<decltype(&E::description), const std::string& (Error::*)() const>;

}  // namespace kj::base
