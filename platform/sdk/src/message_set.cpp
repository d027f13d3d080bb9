/*
 * Builds the request and response message sets that are exchanged as XML. A request ties the
 * definition of its kind to a record of the payload kind that the definition names, and a set
 * takes in just those requests whose subscription flag equals its own. Checks happen on entry, and
 * turning a finished set into text is handed to the XML functions.
 */
#include "platform/sdk/message_set.h"

#include "platform/sdk/error.h"
#include "platform/sdk/xml.h"

namespace platform::sdk {

Request::Request(RequestKind kind)
    : def_(&DefOf(kind)), fields_(def_->payload, PayloadForm(*def_)) {}

Request::Request(RequestKind kind, Record fields) : def_(&DefOf(kind)), fields_(std::move(fields)) {
  // A ready-made record must be of the kind the request takes: a Customer record fits CustomerAdd,
  // but CustomerQuery needs a CustomerQuery record.
  if (fields_.kind().name != def_->payload)
    throw SdkError(SdkErrc::kBadField, std::string(def_->name) + " takes " +
                                           std::string(def_->payload) + " fields");
}

Request& Request::Include(std::string_view element) {
  fields_.Add("IncludeRetElement", element);
  return *this;
}

MsgSetRequest::MsgSetRequest(std::string country, int major, int minor, bool subscription)
    : country_(std::move(country)), major_(major), minor_(minor), subscription_(subscription) {}

void MsgSetRequest::set_on_error(int value) {
  if (value != values::kStopOnError && value != values::kContinueOnError)
    throw SdkError(SdkErrc::kBadValue, "on-error attribute must be 0 or 1");
  on_error_ = value;
}

Request& MsgSetRequest::Append(RequestKind kind) { return Append(Request(kind)); }

Request& MsgSetRequest::Append(Request request) {
  if (request.def().subscription != subscription_)
    throw SdkError(SdkErrc::kBadField,
                   std::string(request.def().name) +
                       (subscription_ ? " does not belong in a subscription message set"
                                      : " belongs in a subscription message set"));
  requests_.push_back(std::move(request));
  // The reference is to the stored request, so fields set through it reach the message set.
  return requests_.back();
}

std::string MsgSetRequest::ToXMLString() const { return RenderMsgSetRequest(*this); }

Response::Response(RequestKind kind, int status_code, std::string status_severity,
                   std::string status_message)
    : def_(&DefOf(kind)),
      status_code_(status_code),
      status_severity_(std::move(status_severity)),
      status_message_(std::move(status_message)) {}

void Response::set_record(Record record) {
  // A response holds either one record or a list, so setting one clears the other.
  list_.reset();
  record_ = std::move(record);
}

void Response::set_list(std::vector<Record> list) {
  record_.reset();
  list_ = std::move(list);
}

const Response& MsgSetResponse::at(std::size_t index) const {
  if (index >= responses_.size())
    throw SdkError(SdkErrc::kBadValue, "response index " + std::to_string(index) + " out of range");
  return responses_[index];
}

std::string MsgSetResponse::ToXMLString() const { return RenderMsgSetResponse(*this); }

}  // namespace platform::sdk
