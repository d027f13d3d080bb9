// Message sets: the requests a caller sends in one execution, and the responses that come back.
//
// A MsgSetRequest is made by KJSessionManager::CreateMsgSetRequest (company requests) or
// CreateSubscriptionMsgSetRequest (subscriptions); Append adds one request of a kind from
// schema.h and returns it for filling. A Request's fields() is a Record of the request's payload
// kind: the record to add or change, the filter block of a query, the void or delete target.
//
// A MsgSetResponse holds one Response per request, in order. A Response's detail is absent (no
// data), one record (adds, changes) or a list of records (queries), counted from 0.
//
// ToXMLString renders either as XML text for the verbose dumps; secrets (card numbers) are
// masked to their last four characters there. Values, not thread-safe.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/record.h"
#include "platform/sdk/schema.h"

namespace platform::sdk {

class Request {
 public:
  explicit Request(RequestKind kind);
  Request(RequestKind kind, Record fields);

  RequestKind kind() const { return def_->kind; }
  const RequestDef& def() const { return *def_; }
  Record& fields() { return fields_; }
  const Record& fields() const { return fields_; }

  // Adds one element name to a query's include list: only the named elements of each returned
  // record come back. A query without an include list returns whole records.
  Request& Include(std::string_view element);

  friend bool operator==(const Request&, const Request&) = default;

 private:
  const RequestDef* def_;
  Record fields_;
};

class MsgSetRequest {
 public:
  MsgSetRequest(std::string country, int major, int minor, bool subscription = false);

  const std::string& country() const { return country_; }
  int major_version() const { return major_; }
  int minor_version() const { return minor_; }
  bool subscription() const { return subscription_; }

  // The on-error attribute: values::kStopOnError (the default) or values::kContinueOnError.
  int on_error() const { return on_error_; }
  void set_on_error(int value);

  // Appends one request; the reference stays valid until ClearRequests.
  Request& Append(RequestKind kind);
  Request& Append(Request request);
  void ClearRequests() { requests_.clear(); }
  const std::deque<Request>& requests() const { return requests_; }

  std::string ToXMLString() const;  // masked, for dumps

  friend bool operator==(const MsgSetRequest&, const MsgSetRequest&) = default;

 private:
  std::string country_;
  int major_;
  int minor_;
  bool subscription_;
  int on_error_ = 0;
  std::deque<Request> requests_;
};

class Response {
 public:
  Response(RequestKind kind, int status_code, std::string status_severity,
           std::string status_message);

  RequestKind kind() const { return def_->kind; }
  const RequestDef& def() const { return *def_; }
  int status_code() const { return status_code_; }
  const std::string& status_severity() const { return status_severity_; }
  const std::string& status_message() const { return status_message_; }
  int response_type() const { return def_->response_type; }

  // The detail: absent, one record, or a list of records.
  bool has_detail() const { return record_.has_value() || list_.has_value(); }
  const Record* record() const { return record_ ? &*record_ : nullptr; }
  const std::vector<Record>* list() const { return list_ ? &*list_ : nullptr; }

  void set_record(Record record);
  void set_list(std::vector<Record> list);

  friend bool operator==(const Response&, const Response&) = default;

 private:
  const RequestDef* def_;
  int status_code_;
  std::string status_severity_;
  std::string status_message_;
  std::optional<Record> record_;
  std::optional<std::vector<Record>> list_;
};

class MsgSetResponse {
 public:
  explicit MsgSetResponse(bool subscription = false) : subscription_(subscription) {}

  bool subscription() const { return subscription_; }
  const std::vector<Response>& responses() const { return responses_; }
  std::vector<Response>& responses() { return responses_; }
  // The response at `index`; raises SdkError when there is none.
  const Response& at(std::size_t index) const;

  std::string ToXMLString() const;  // masked, for dumps

  friend bool operator==(const MsgSetResponse&, const MsgSetResponse&) = default;

 private:
  bool subscription_;
  std::vector<Response> responses_;
};

}  // namespace platform::sdk
