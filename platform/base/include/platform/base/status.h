// The result of a call below the main program: a kind, a code, the source that produced it and a
// description, or plain success.
//
// Codecs, drivers, stand-ins and device services return a Status (or a StatusOr<T> when they
// also produce a value) instead of throwing; the caller must look at it. At a COM boundary a
// Status becomes an HRESULT with error information (platform/com ReportStatus); at a C-style
// export it becomes the export's own result code (code()); only the main program turns it into
// an exception (kj::base::Error), under its own convention.
//
// The kind is what a caller decides on (not found, timed out, ...): it is set where the status is
// made, by the code that knows what went wrong, and means the same whatever the source. The code's
// meaning belongs to the source: an HRESULT for COM-facing code, a driver result code for the
// scanner exchange, a Windows error for the stand-ins; it is kept so that exports and COM methods
// can hand their callers the number they expect, not for decisions elsewhere. Sources with a code
// space of their own derive the kind from the code in one place (platform::win::WinFailure,
// platform::com::StatusFromHresult). Descriptions are for people and traces: never compare them,
// and they never carry secrets.
//
// Thread safety: values; copy freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kj::base {

// The few categories of failure a caller chooses between.
enum class StatusKind : std::uint8_t {
  kUnknown,            // the maker could not say (a foreign code with no known meaning)
  kNotFound,           // the file, key, device, record or entry asked for is not there
  kAlreadyExists,      // what was to be made is there already (a name in use)
  kInvalidArgument,    // the caller's value is wrong whatever the state of the system
  kFailedPrecondition, // the call does not fit the object's state (not open, not claimed, busy)
  kPermissionDenied,   // the caller may not do this
  kUnavailable,        // the party (device, server, link) cannot be reached now; worth a retry
  kTimedOut,           // no answer in the time allowed
  kCancelled,          // stopped on request
  kDataLoss,           // input or a store is corrupt or cut short
  kResourceExhausted,  // memory, space, a size or count limit
  kUnsupported,        // not implemented or not offered by this party
  kInternal,           // a fault of our own (a broken invariant)
};

// "not found", "timed out", ... for traces and test messages.
std::string_view StatusKindName(StatusKind kind);

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  Status(StatusKind kind, std::int32_t code, std::string source, std::string description)
      : failed_(true), kind_(kind), code_(code), source_(std::move(source)),
        description_(std::move(description)) {}
  // A failure whose maker does not know what it means (kind kUnknown). Code that knows the kind
  // says it with the constructor above.
  Status(std::int32_t code, std::string source, std::string description)
      : Status(StatusKind::kUnknown, code, std::move(source), std::move(description)) {}

  static Status Ok() { return Status(); }
  // A success that still carries a code (a driver's 16, a COM S_FALSE).
  static Status OkWithCode(std::int32_t code) {
    Status s;
    s.code_ = code;
    return s;
  }

  bool ok() const { return !failed_; }
  // kUnknown for a success.
  StatusKind kind() const { return failed_ ? kind_ : StatusKind::kUnknown; }
  bool Is(StatusKind kind) const { return failed_ && kind_ == kind; }
  std::int32_t code() const { return code_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }

  // The same failure (kind and code) told by another source or in other words, for a layer that
  // puts its own name or context on a failure it passes on. A success stays a success.
  Status WithSource(std::string source) const;
  Status WithDescription(std::string description) const;

  // "source: description (code)" for traces and test messages.
  std::string ToString() const;

  // Explicitly dropping a status is a decision; make it visible.
  void IgnoreError() const {}

 private:
  bool failed_ = false;
  StatusKind kind_ = StatusKind::kUnknown;
  std::int32_t code_ = 0;
  std::string source_;
  std::string description_;
};

// A value, or the Status that says why there is none.
template <class T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  StatusOr(Status status) : status_(std::move(status)) {  // NOLINT
    if (status_.ok()) status_ = Status(StatusKind::kInternal, -1, "StatusOr", "a value was expected");
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace kj::base
