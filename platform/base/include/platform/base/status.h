// The result of a call below the main program: a code, the source that produced it and a
// description, or plain success.
//
// Codecs, drivers, stand-ins and device services return a Status (or a StatusOr<T> when they
// also produce a value) instead of throwing; the caller must look at it. At a COM boundary a
// Status becomes an HRESULT with error information (platform/com ReportStatus); at a C-style
// export it becomes the export's own result code (code()); only the main program turns it into
// an exception (kj::base::Error), under its own convention.
//
// The code's meaning belongs to the source: an HRESULT for COM-facing code, a driver result code
// for the scanner exchange, a Windows error for the stand-ins. Descriptions never carry secrets.
//
// Thread safety: values; copy freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kj::base {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  Status(std::int32_t code, std::string source, std::string description)
      : failed_(true), code_(code), source_(std::move(source)),
        description_(std::move(description)) {}

  static Status Ok() { return Status(); }
  // A success that still carries a code (a driver's 16, a COM S_FALSE).
  static Status OkWithCode(std::int32_t code) {
    Status s;
    s.code_ = code;
    return s;
  }

  bool ok() const { return !failed_; }
  std::int32_t code() const { return code_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }

  // "source: description (code)" for traces and test messages.
  std::string ToString() const;

  // Explicitly dropping a status is a decision; make it visible.
  void IgnoreError() const {}

 private:
  bool failed_ = false;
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
    if (status_.ok()) status_ = Status(-1, "StatusOr", "a value was expected");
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
