// Message sets: the envelope level of a kjposXML document.
//
// A request set (KJPOSXMLMsgsRq, attribute onError) holds request envelopes ("<kind>Rq", attribute
// requestID) in list order; each wraps one detail object, the request the client fills. A
// response set (KJPOSXMLMsgsRs) holds one response envelope ("<kind>Rs") per answered request,
// keyed by requestID, with the status attributes kept as received and the response detail.
//
//   auto set = std::make_unique<CMsgSetRequest>(Version{2, 0});
//   ChildNode* detail = nullptr;
//   set->Append(tag::CustomerQueryRq, detail);     // requestID 0
//   std::string xml;
//   set->ToXMLString(xml);                          // <?xml ...?> <?kjposxml version="2.0"?> ...
//
// Ownership: a set owns its envelopes, an envelope its detail; the pointers handed out live as
// long as the set. The objects keep a pointer to the set's version, so a set never moves (it is
// neither copied nor moved; hold it by unique_ptr). Single-threaded, like the object tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "posfc/core/descriptor.h"
#include "posfc/core/node.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/result.h"
#include "posfc/core/text.h"
#include "posfc/core/tree_arena.h"
#include "posfc/core/values.h"

namespace posfc::core {

class CAttributesRqSet {
 public:
  // KJPOS_E_NOT_SET (no text) while not set.
  [[nodiscard]] HRESULT GetOnError(std::int32_t& value) const;
  // KJPOS_E_ENUM_RANGE (no text) for a value that is no ENRqOnError.
  [[nodiscard]] HRESULT PutOnError(std::int32_t value);
  bool IsSet() const { return set_; }
  void Unset() { set_ = false; }
  std::int32_t value() const { return value_; }

 private:
  bool set_ = false;
  std::int32_t value_ = roeStop;
};

// The Type of an object: its ENObjectType or ENResponseType value and its name.
struct ObjectType {
  std::int32_t id;
  std::string name;
};

// What both envelope kinds share: the envelope tag, the set's version and the detail.
class Envelope : public SAXParseable {
 public:
  Envelope(std::int32_t tag, const Version* version, DetailCatalog catalog, bool response)
      : tag_(tag), version_(version), catalog_(catalog), response_(response) {}

  // Tree memory, like the members (tree_arena.h): the envelopes of a parsed reply come from
  // its arena, and an envelope that a client's object refers to can report its end.
  static void* operator new(std::size_t size) { return AllocateTreeObject(size); }
  static void operator delete(void* p) noexcept { FreeTreeObject(p); }

  std::int32_t tag() const { return tag_; }
  std::string_view Name() const;
  // The detail or null.
  ChildNode* Detail() const { return detail_.get(); }
  // The envelope's name and its ENResponseType value; KJPOS_E_NOT_SET when the tag has no name.
  [[nodiscard]] HRESULT Type(ObjectType& out) const;

  SAXParseable* HandleAggregate(std::int32_t tag) override;
  void HandleElement(std::int32_t tag, std::string_view text) override;

 protected:
  // The detail, created from the envelope's tag on first use while parsing; throws
  // SAXParseHandlerException when the tag has no detail class.
  ChildNode& ParsedDetail();

  std::int32_t tag_;
  const Version* version_;
  DetailCatalog catalog_;
  bool response_;
  std::unique_ptr<ChildNode> detail_;
  bool envelope_level_ = false;
};

class CRequest : public Envelope, public XMLBuildable {
 public:
  CRequest(std::int32_t rq_tag, const Version* version, DetailCatalog catalog)
      : Envelope(rq_tag, version, catalog, false) {}

  std::int32_t RequestID() const { return request_id_; }
  void SetRequestID(std::int32_t id) { request_id_ = id; }
  void SetDetail(std::unique_ptr<ChildNode> detail, bool envelope_level) {
    detail_ = std::move(detail);
    envelope_level_ = envelope_level;
  }

  HRESULT BuildXML(std::string_view name, XMLBuilderInterface& builder) override;
  bool IsSet() const override { return true; }
  bool Verify(bool required, std::string& text) override;

  void HandleAttribute(std::int32_t tag, std::string_view text) override;

 private:
  std::int32_t request_id_ = -1;
};

class CRequestList : public SAXParseable {
 public:
  CRequestList(const Version* version, DetailCatalog catalog)
      : version_(version), catalog_(catalog) {}

  std::int32_t Count() const { return static_cast<std::int32_t>(requests_.size()); }
  // KJPOS_E_INT_RANGE (no text) outside 0..Count-1.
  [[nodiscard]] HRESULT GetAt(std::int32_t index, CRequest*& out) const;
  // An envelope without requestID takes the count before the append: 0, 1, 2 ...
  CRequest& Append(std::unique_ptr<CRequest> request);
  void Clear() { requests_.clear(); }

  SAXParseable* HandleAggregate(std::int32_t tag) override;
  void EndAggregate(std::int32_t tag) override;

 private:
  const Version* version_;
  DetailCatalog catalog_;
  std::vector<std::unique_ptr<CRequest>> requests_;
  std::unique_ptr<CRequest> pending_;
};

class CMsgSetRequest : public SAXParseable {
 public:
  explicit CMsgSetRequest(Version version, DetailCatalog catalog = BuiltInDetailCatalog())
      : version_(version), catalog_(catalog) {}
  CMsgSetRequest(const CMsgSetRequest&) = delete;
  CMsgSetRequest& operator=(const CMsgSetRequest&) = delete;

  const Version& version() const { return version_; }
  DetailCatalog catalog() const { return catalog_; }
  CAttributesRqSet& Attributes() { return attributes_; }
  CRequestList& RequestList();
  // Empties the list (numbering starts again at 0) and unsets OnError.
  void ClearRequests();

  // Appends a request of the kind whose envelope is `rq_tag` and gives out its empty detail.
  // KJPOS_E_NOT_IN_VERSION (text 632) below the kind's version; E_INVALIDARG for a tag that is
  // no request kind; E_NOTIMPL when this build has no class for the kind. Nothing is appended on
  // failure and `detail` is left alone.
  [[nodiscard]] HRESULT Append(std::int32_t rq_tag, ChildNode*& detail);
  [[nodiscard]] HRESULT CheckRequestVersion(std::int32_t rq_tag) const;

  // The whole request document; fails only when a value cannot be written (XMLBuilder).
  [[nodiscard]] HRESULT ToXMLString(std::string& text);
  // ok true, or ok false and the collected messages in `error`.
  void Verify(std::string& error, bool& ok);

  SAXParseable* HandleAggregate(std::int32_t tag) override;
  void HandleElement(std::int32_t tag, std::string_view text) override;
  void HandleAttribute(std::int32_t tag, std::string_view text) override;
  void EndAggregate(std::int32_t tag) override;

  // Where a parse puts the set's objects; it outlives them (declared first).
  TreeArena& arena() { return arena_; }

 private:
  TreeArena arena_;
  Version version_;
  DetailCatalog catalog_;
  CAttributesRqSet attributes_;
  std::unique_ptr<CRequestList> list_;
};

class CResponse : public Envelope {
 public:
  CResponse(std::int32_t rs_tag, const Version* version, DetailCatalog catalog)
      : Envelope(rs_tag, version, catalog, true) {}

  std::int32_t RequestID() const { return request_id_; }
  // Each gives KJPOS_E_NOT_SET (no text) when the attribute was absent or empty. The texts come
  // in the system code page unless `form` says UTF-8 (text.h).
  [[nodiscard]] HRESULT StatusCode(std::int32_t& value) const;
  [[nodiscard]] HRESULT StatusSeverity(std::string& value,
                                       NarrowText form = NarrowText::kCodePage) const;
  [[nodiscard]] HRESULT StatusMessage(std::string& value,
                                      NarrowText form = NarrowText::kCodePage) const;
  [[nodiscard]] HRESULT RetCount(std::int32_t& value) const;
  [[nodiscard]] HRESULT IteratorRemainingCount(std::int32_t& value) const;
  [[nodiscard]] HRESULT IteratorID(std::string& value,
                                   NarrowText form = NarrowText::kCodePage) const;

  void HandleAttribute(std::int32_t tag, std::string_view text) override;

 private:
  enum Attr { kStatusCode, kStatusSeverity, kStatusMessage, kRetCount, kIteratorRemaining,
              kIteratorID, kAttrCount };
  HRESULT Text(Attr a, std::string& value, NarrowText form) const;
  HRESULT Number(Attr a, std::int32_t& value) const;

  std::int32_t request_id_ = -1;
  std::string attrs_[kAttrCount];
};

class CResponseList : public SAXParseable {
 public:
  CResponseList(const Version* version, DetailCatalog catalog)
      : version_(version), catalog_(catalog) {}

  std::int32_t Count() const { return static_cast<std::int32_t>(responses_.size()); }
  // KJPOS_E_INT_RANGE (no text) outside 0..Count-1; otherwise the response whose requestID is
  // `index`, or null with S_OK when none has it.
  [[nodiscard]] HRESULT GetAt(std::int32_t index, CResponse*& out) const;

  SAXParseable* HandleAggregate(std::int32_t tag) override;
  void EndAggregate(std::int32_t tag) override;

 private:
  const Version* version_;
  DetailCatalog catalog_;
  std::map<std::int32_t, std::unique_ptr<CResponse>> responses_;
  std::unique_ptr<CResponse> pending_;
};

class CMsgSetResponse : public SAXParseable {
 public:
  explicit CMsgSetResponse(Version version, DetailCatalog catalog = BuiltInDetailCatalog())
      : version_(version), catalog_(catalog) {}
  CMsgSetResponse(const CMsgSetResponse&) = delete;
  CMsgSetResponse& operator=(const CMsgSetResponse&) = delete;

  const Version& version() const { return version_; }
  // Null before any response was parsed.
  CResponseList* ResponseList() const { return list_.get(); }
  // The text the set was parsed from, exactly, in the tree's UTF-8.
  const std::string& RawText() const { return raw_; }
  // The same document as narrow text in `form`: UTF-8, exactly the text parsed; the system code
  // page, its characters with a reference for each the code page lacks and a declaration that
  // names the code page (AssignNarrowXml). Empty when the set was parsed from no text.
  void ToXMLString(std::string& xml, NarrowText form = NarrowText::kCodePage) const {
    AssignNarrowXml(raw_, form, xml);
  }
  void SetRawText(std::string text) { raw_ = std::move(text); }

  SAXParseable* HandleAggregate(std::int32_t tag) override;
  void HandleElement(std::int32_t tag, std::string_view text) override;
  void HandleAttribute(std::int32_t tag, std::string_view text) override;
  void EndAggregate(std::int32_t tag) override;

  TreeArena& arena() { return arena_; }

 private:
  TreeArena arena_;
  Version version_;
  DetailCatalog catalog_;
  std::string raw_;
  std::unique_ptr<CResponseList> list_;
};

// The document root handed to the parser: KJPOSXML, then the set it holds.
class KJPOSXMLRoot : public SAXParseable {
 public:
  explicit KJPOSXMLRoot(CMsgSetRequest* request) : request_(request) {}
  explicit KJPOSXMLRoot(CMsgSetResponse* response) : response_(response) {}

  SAXParseable* HandleAggregate(std::int32_t tag) override;
  void HandleElement(std::int32_t tag, std::string_view text) override;
  void HandleAttribute(std::int32_t tag, std::string_view text) override;

 private:
  CMsgSetRequest* request_ = nullptr;
  CMsgSetResponse* response_ = nullptr;
};

// Parse a request or response document of the given version. On failure the result is
// KJPOS_E_PARSE with the parse's error text as the thread's error description, and `out` stays
// empty: nothing partial is handed out. (The automation boundary's null text never gets here; an
// empty text is malformed like any other: a processor that answers nothing has not answered.)
[[nodiscard]] HRESULT ParseRequestText(std::string_view text, Version version,
                                       std::unique_ptr<CMsgSetRequest>& out,
                                       DetailCatalog catalog = BuiltInDetailCatalog());
[[nodiscard]] HRESULT ParseResponseText(std::string_view text, Version version,
                                        std::unique_ptr<CMsgSetResponse>& out,
                                        DetailCatalog catalog = BuiltInDetailCatalog());
// The same for a reply the caller hands over: the set keeps the text without copying it.
[[nodiscard]] HRESULT ParseResponseText(std::string&& text, Version version,
                                        std::unique_ptr<CMsgSetResponse>& out,
                                        DetailCatalog catalog = BuiltInDetailCatalog());

}  // namespace posfc::core
