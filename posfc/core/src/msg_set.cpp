/*
 * Builds, checks, writes and parses the request and response message sets of the kjposXML format.
 * A request set owns a list of envelopes, and an envelope owns one detail object that does the
 * real field work. On the way in, the SAX parser starts at the root handler, which passes control
 * to a set, then its list, then an envelope, then the detail; the list holds a new envelope as
 * pending and enters it when its element ends. On the way out, the set writes the outer elements
 * and lets the envelopes and their details write themselves in order.
 */
#include "posfc/core/msg_set.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <type_traits>

#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "posfc/core/core_base.h"
#include "posfc/core/sax_parse.h"
#include "posfc/core/tags.h"
#include "posfc/core/verify_text.h"
#include "posfc/core/xml_builder.h"

namespace posfc::core {

using platform::com::S_OK;

namespace {

// The C library's integer reading (leading blanks, a sign, digits up to the first other byte),
// clamped to 32 bits instead of overflowing.
std::int32_t ReadInt(const std::string& text) {
  // strtoll itself saturates at the 64-bit limits, so even a number too long for long long ends up
  // clamped below. For example, "3000000000" gives 2147483647, "12x" gives 12, and text without
  // leading digits gives 0.
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// Yields an empty view for a tag that has no entry in the name table, so callers need no optional
// handling.
std::string_view NameOf(std::int32_t tag) { return TagNameTable::Name(tag).value_or(""); }

}  // namespace

// ---- CAttributesRqSet ----

HRESULT CAttributesRqSet::GetOnError(std::int32_t& value) const {
  // value is left untouched when no choice has been stored.
  if (!set_) return FailNoText(KJPOS_E_NOT_SET);
  value = value_;
  return S_OK;
}

// A number without a name in the enum table is refused before anything changes, so a stored value
// can be turned back into a name when the set is written.
HRESULT CAttributesRqSet::PutOnError(std::int32_t value) {
  if (!EnumNameTable::ValueToName(EnumId::kRqOnError, value)) return FailNoText(KJPOS_E_ENUM_RANGE);
  value_ = value;
  set_ = true;
  return S_OK;
}

// ---- envelopes ----

std::string_view Envelope::Name() const { return NameOf(tag_); }

// The type is derived from the tag's name alone, so it is available before any detail exists.
HRESULT Envelope::Type(ObjectType& out) const {
  auto name = TagNameTable::Name(tag_);
  if (!name) return FailNoText(KJPOS_E_NOT_SET);
  out = ObjectType{GetResponseTypeByName(*name), std::string(*name)};
  return S_OK;
}

// Creates the detail on first use, so an envelope whose element brings no content and no forwarded
// attribute ends without one. Later calls return the same object. A tag for which no detail can be
// created aborts the parse by exception.
ChildNode& Envelope::ParsedDetail() {
  if (!detail_) {
    auto created = CreateDetailByTag(tag_, false, version_, catalog_);
    if (!created) {
      throw SAXParseHandlerException(response_
                                         ? "Internal error.Cannot create detail object for Response."
                                         : "Internal error.Cannot create detail object for Request.");
    }
    detail_ = std::move(created->detail);
    // Stored together with the detail because HandleAggregate reads it to decide who receives a
    // child element.
    envelope_level_ = created->envelope_level;
  }
  return *detail_;
}

// Chooses the handler for a child element; null means the child is skipped. ParsedDetail must run
// first, since it also sets envelope_level_, which the first test reads.
SAXParseable* Envelope::HandleAggregate(std::int32_t tag) {
  ChildNode& detail = ParsedDetail();
  // A Query's filters and a Ret list's records stand directly in the envelope.
  if (envelope_level_) return detail.HandleAggregate(tag);
  // A reply's single record is filled by its one aggregate child whatever that element is
  // named. In a request the one aggregate child is the detail's own element; anything else is
  // skipped.
  if (response_) return &detail;
  // The name check applies to details derived from KJCoreBase, as they know their own element
  // name. A request detail of another kind accepts its child under whatever name it has.
  if (auto* object = dynamic_cast<KJCoreBase*>(&detail);
      object != nullptr && NameOf(tag) != object->ElementName()) {
    return nullptr;
  }
  return &detail;
}

void Envelope::HandleElement(std::int32_t tag, std::string_view text) {
  ParsedDetail().HandleElement(tag, text);
}

// Writes the request under the given name. Attributes have to come before child content, so
// requestID is written first, and a request without a detail closes as an empty element.
HRESULT CRequest::BuildXML(std::string_view name, XMLBuilderInterface& builder) {
  builder.StartElement(name);
  if (HRESULT hr = builder.WriteAttribute("requestID", std::to_string(request_id_)); hr != S_OK) {
    return hr;
  }
  if (!detail_) {
    builder.EndEmptyElement();
    return S_OK;
  }
  // A kind-2 detail writes its children (and a Query its attributes) into this element.
  if (HRESULT hr = detail_->BuildXML("", builder); hr != S_OK) return hr;
  builder.EndElement(name);
  return S_OK;
}

// A request without a detail passes. On failure the detail's messages are framed by the type name
// above and an end line below, and appended to text; on success text is unchanged, as the messages
// are gathered in a local string first.
bool CRequest::Verify(bool required, std::string& text) {
  if (!detail_) return true;
  std::string inner;
  if (detail_->Verify(required, inner)) return true;
  auto* object = dynamic_cast<KJCoreBase*>(detail_.get());
  // Details that are not KJCoreBase objects have no element name to offer, so the envelope's own
  // name heads the block.
  std::string_view type = object ? object->ElementName() : Name();
  text.append(type).append("\r\n").append(inner);
  text.append(StringText(kTextEndOf)).append(type).append("\r\n");
  return false;
}

void CRequest::HandleAttribute(std::int32_t tag, std::string_view text) {
  switch (tag) {
    case tag::requestID: request_id_ = ReadInt(std::string(text)); return;
    // These attributes belong to the detail, so reading one creates the detail even before a child
    // element has been seen.
    case tag::iterator:
    case tag::iteratorID:
    case tag::metaData: ParsedDetail().HandleAttribute(tag, text); return;
    default: ThrowUnexpectedTag("Request:", tag, text);
  }
}

HRESULT CResponse::Text(Attr a, std::string& value, NarrowText form) const {
  // Attributes are kept as received text, and empty text counts as not set. An attribute that is
  // present but empty is therefore reported the same way as a missing one.
  if (attrs_[a].empty()) return FailNoText(KJPOS_E_NOT_SET);
  AssignNarrow(attrs_[a], form, value);
  return S_OK;
}

HRESULT CResponse::Number(Attr a, std::int32_t& value) const {
  if (attrs_[a].empty()) return FailNoText(KJPOS_E_NOT_SET);
  // Conversion happens on reading, not while parsing, so an odd number in a reply does not stop
  // the parse.
  value = ReadInt(attrs_[a]);
  return S_OK;
}

HRESULT CResponse::StatusCode(std::int32_t& v) const { return Number(kStatusCode, v); }
HRESULT CResponse::StatusSeverity(std::string& v, NarrowText form) const {
  return Text(kStatusSeverity, v, form);
}
HRESULT CResponse::StatusMessage(std::string& v, NarrowText form) const {
  return Text(kStatusMessage, v, form);
}
HRESULT CResponse::RetCount(std::int32_t& v) const { return Number(kRetCount, v); }
HRESULT CResponse::IteratorRemainingCount(std::int32_t& v) const {
  return Number(kIteratorRemaining, v);
}
HRESULT CResponse::IteratorID(std::string& v, NarrowText form) const {
  return Text(kIteratorID, v, form);
}

// Only requestID is converted at once, because the list needs it as a key when the element ends.
// An attribute not named here is rejected.
void CResponse::HandleAttribute(std::int32_t tag, std::string_view text) {
  switch (tag) {
    case tag::requestID: request_id_ = ReadInt(std::string(text)); return;
    case tag::iteratorID: attrs_[kIteratorID] = text; return;
    case tag::iteratorRemainingCount: attrs_[kIteratorRemaining] = text; return;
    case tag::retCount: attrs_[kRetCount] = text; return;
    case tag::statusCode: attrs_[kStatusCode] = text; return;
    case tag::statusMessage: attrs_[kStatusMessage] = text; return;
    case tag::statusSeverity: attrs_[kStatusSeverity] = text; return;
    default: ThrowUnexpectedTag("Response:", tag, text);
  }
}

// ---- lists ----

HRESULT CRequestList::GetAt(std::int32_t index, CRequest*& out) const {
  if (index < 0 || index >= Count()) return FailNoText(KJPOS_E_INT_RANGE);
  out = requests_[static_cast<std::size_t>(index)].get();
  return S_OK;
}

// Takes ownership and returns the stored request. An ID of -1 stands for "not given" and is
// replaced by the position the request is about to take: the third one gets 2. Other IDs are kept
// as they are, without a check for duplicates.
CRequest& CRequestList::Append(std::unique_ptr<CRequest> request) {
  if (request->RequestID() == -1) request->SetRequestID(Count());
  requests_.push_back(std::move(request));
  return *requests_.back();
}

// The envelope stays in pending_ until its end tag, so its attributes have been read by the time
// Append looks at the request ID.
SAXParseable* CRequestList::HandleAggregate(std::int32_t tag) {
  if (tag < 0) return nullptr;  // not a kjposXML name: skipped
  pending_ = std::make_unique<CRequest>(tag, version_, catalog_);
  return pending_.get();
}

void CRequestList::EndAggregate(std::int32_t /*tag*/) {
  if (pending_) Append(std::move(pending_));
}

// The index is used as a request ID, not as a position in arrival order. An index in range that no
// response answers gives S_OK with a null out, so callers must test the pointer.
HRESULT CResponseList::GetAt(std::int32_t index, CResponse*& out) const {
  if (index < 0 || index >= Count()) return FailNoText(KJPOS_E_INT_RANGE);
  auto it = responses_.find(index);
  out = it == responses_.end() ? nullptr : it->second.get();
  return S_OK;
}

SAXParseable* CResponseList::HandleAggregate(std::int32_t tag) {
  if (tag < 0) return nullptr;
  pending_ = std::make_unique<CResponse>(tag, version_, catalog_);
  return pending_.get();
}

void CResponseList::EndAggregate(std::int32_t /*tag*/) {
  if (!pending_) return;
  // A response without a usable ID is filed under the current count; with 2 counted so far it gets
  // key 2. The key has to be worked out before pending_ is moved from.
  std::int32_t id = pending_->RequestID() < 0 ? Count() : pending_->RequestID();
  // A second response for a requestID already answered is not entered.
  responses_.try_emplace(id, std::move(pending_));
  // try_emplace leaves its argument unmoved when the key exists, so a rejected duplicate is still
  // held here and has to be released.
  pending_.reset();
}

// ---- request set ----

CRequestList& CMsgSetRequest::RequestList() {
  if (!list_) list_ = std::make_unique<CRequestList>(&version_, catalog_);
  return *list_;
}

// Also forgets the onError choice, so a refilled set with two or more requests has to choose
// again.
void CMsgSetRequest::ClearRequests() {
  if (list_) list_->Clear();
  attributes_.Unset();
}

// Adds a readable message to the version failure alone; other results pass through unchanged.
HRESULT CMsgSetRequest::CheckRequestVersion(std::int32_t rq_tag) const {
  HRESULT hr = CheckKindVersion(rq_tag, version_);
  if (hr == KJPOS_E_NOT_IN_VERSION) return Fail(hr, kTextRequestNotInVersion);
  return hr;
}

// Checks the version and creates the detail before touching the list, so a failed call adds
// nothing. On success detail is a borrowed pointer; the request in the list owns the object.
HRESULT CMsgSetRequest::Append(std::int32_t rq_tag, ChildNode*& detail) {
  if (HRESULT hr = CheckRequestVersion(rq_tag); hr != S_OK) return hr;
  auto created = CreateDetailByTag(rq_tag, true, &version_, catalog_);
  if (!created) return FailNoText(platform::com::E_NOTIMPL);
  auto request = std::make_unique<CRequest>(rq_tag, &version_, catalog_);
  // Taken before the move below, which empties created->detail but leaves the object at the same
  // address.
  ChildNode* d = created->detail.get();
  request->SetDetail(std::move(created->detail), created->envelope_level);
  RequestList().Append(std::move(request));
  detail = d;
  return S_OK;
}

// Writes the set as it stands without running Verify; a caller that wants the checks calls that
// first.
HRESULT CMsgSetRequest::ToXMLString(std::string& text) {
  XMLBuilder builder(version_.major, version_.minor, NarrowText::kUtf8);
  builder.StartElement(NameOf(tag::KJPOSXML));
  builder.StartElement(NameOf(tag::KJPOSXMLMsgsRq));
  const std::int32_t n = list_ ? list_->Count() : 0;
  // One request needs no choice (a never-set value reads as stop); two or more carry it only
  // when the client chose, and Verify insists that it does.
  if (n < 2 || attributes_.IsSet()) {
    HRESULT hr = builder.WriteAttribute(
        NameOf(tag::onError),
        EnumNameTable::ValueToName(EnumId::kRqOnError, attributes_.value()).value_or(""));
    if (hr != S_OK) return hr;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    CRequest* request = nullptr;
    (void)list_->GetAt(i, request);
    if (HRESULT hr = request->BuildXML(request->Name(), builder); hr != S_OK) return hr;
  }
  builder.EndElement(NameOf(tag::KJPOSXMLMsgsRq));
  builder.EndElement(NameOf(tag::KJPOSXML));
  return builder.GetXML(text);
}

// Collects the problems of all requests instead of stopping at the first. error is assigned only
// when something failed, while ok is set in either case.
void CMsgSetRequest::Verify(std::string& error, bool& ok) {
  std::string text;
  ok = true;
  const std::int32_t n = list_ ? list_->Count() : 0;
  if (n >= 2 && !attributes_.IsSet()) {
    text = FormatMissingOnError();
    ok = false;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    CRequest* request = nullptr;
    (void)list_->GetAt(i, request);
    std::string inner;
    if (!request->Verify(true, inner)) {
      // With a single request there is nothing to tell apart, so the position and name are left
      // out.
      if (n > 1) text += FormatRequestPrefix(i, request->Name());
      text += inner;
      ok = false;
    }
  }
  if (!ok) error = std::move(text);
}

SAXParseable* CMsgSetRequest::HandleAggregate(std::int32_t tag) {
  return RequestList().HandleAggregate(tag);
}

void CMsgSetRequest::EndAggregate(std::int32_t tag) { RequestList().EndAggregate(tag); }

void CMsgSetRequest::HandleElement(std::int32_t tag, std::string_view text) {
  ThrowUnexpectedTag("MsgSetRequest: ", tag, text);
}

void CMsgSetRequest::HandleAttribute(std::int32_t tag, std::string_view text) {
  if (tag != tag::onError) ThrowUnexpectedTag("MsgSetRequest:", tag, text);
  // The name comes from the same table PutOnError checks against, so a value found here is
  // accepted there.
  if (auto value = EnumNameTable::NameToValue(EnumId::kRqOnError, text)) {
    (void)attributes_.PutOnError(*value);
  } else {
    throw SAXParseHandlerException("MsgSetRequest:unexpected Attribute value, tag = " +
                                   std::to_string(tag) + " with value " + std::string(text) + ".");
  }
}

// ---- response set ----

SAXParseable* CMsgSetResponse::HandleAggregate(std::int32_t tag) {
  if (!list_) list_ = std::make_unique<CResponseList>(&version_, catalog_);
  return list_->HandleAggregate(tag);
}

void CMsgSetResponse::EndAggregate(std::int32_t tag) {
  if (list_) list_->EndAggregate(tag);
}

void CMsgSetResponse::HandleElement(std::int32_t tag, std::string_view text) {
  ThrowUnexpectedTag("MsgSetResponse: ", tag, text);
}

void CMsgSetResponse::HandleAttribute(std::int32_t tag, std::string_view text) {
  ThrowUnexpectedTag("MsgSetResponse:", tag, text);
}

// ---- root and entry points ----

SAXParseable* KJPOSXMLRoot::HandleAggregate(std::int32_t tag) {
  switch (tag) {
    // Returning itself for the outermost element lets the same switch receive the message set
    // elements nested in it.
    case tag::KJPOSXML: return this;
    case tag::KJPOSXMLMsgsRq: return request_;
    case tag::KJPOSXMLMsgsRs: return response_;
    default: return nullptr;
  }
}

void KJPOSXMLRoot::HandleElement(std::int32_t tag, std::string_view text) {
  ThrowUnexpectedTag("KJPOSXMLRoot: ", tag, text);
}

void KJPOSXMLRoot::HandleAttribute(std::int32_t tag, std::string_view text) {
  ThrowUnexpectedTag("KJPOSXMLRoot: ", tag, text);
}

namespace {

// Shared by both directions: Set decides which message set the root fills and how empty elements
// are treated.
template <class Set>
HRESULT ParseInto(std::string_view text, Set& set) {
  KJPOSXMLRoot root(&set);
  set.arena().ExpectBytes(text.size());
  // The set's own arena is in force for the length of the parse, and the scope ends with this
  // function.
  TreeArenaScope scope(&set.arena());
  XercesSAXParseManager manager;
  // A request's empty element clears its field; a reply's is no value at all.
  manager.SetKeepEmptyValues(std::is_same_v<Set, CMsgSetRequest>);
  if (manager.ParseText(root, text, "kjposxml.dtd")) return S_OK;
  std::string error;
  // Keeps the reported error from being blank when the parser has no text to offer.
  if (!manager.GetErrorText(error)) error = "Response parsing error.";
  return platform::com::ReportError(platform::com::Guid{}, {}, error, KJPOS_E_PARSE);
}

}  // namespace

// out is assigned only after a complete parse, so on failure it keeps its former value and the
// half-filled set is discarded.
HRESULT ParseRequestText(std::string_view text, Version version,
                         std::unique_ptr<CMsgSetRequest>& out, DetailCatalog catalog) {
  auto set = std::make_unique<CMsgSetRequest>(version, catalog);
  if (HRESULT hr = ParseInto(text, *set); hr != S_OK) return hr;
  out = std::move(set);
  return S_OK;
}

HRESULT ParseResponseText(std::string&& text, Version version,
                          std::unique_ptr<CMsgSetResponse>& out, DetailCatalog catalog) {
  auto set = std::make_unique<CMsgSetResponse>(version, catalog);
  // The text is handed over before parsing so that the parser reads the set's own copy, which
  // lives as long as the set. The caller should treat its string as consumed even when parsing
  // fails.
  set->SetRawText(std::move(text));
  if (HRESULT hr = ParseInto(set->RawText(), *set); hr != S_OK) return hr;
  out = std::move(set);
  return S_OK;
}

HRESULT ParseResponseText(std::string_view text, Version version,
                          std::unique_ptr<CMsgSetResponse>& out, DetailCatalog catalog) {
  // The temporary string selects the rvalue overload above, so this copies the text once and does
  // not call itself.
  return ParseResponseText(std::string(text), version, out, catalog);
}

}  // namespace posfc::core
