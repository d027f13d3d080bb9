/*
 * Puts COM Automation faces over the core library's sessions, request sets and response sets. A
 * client opens a connection and session on the session manager, gets a request set, appends
 * requests to it, passes it to DoRequests and walks the response set that comes back. The two set
 * objects own their core sets; the list, envelope and attribute faces hold raw pointers into them
 * beside an owner reference that keeps the set alive. Text is UTF-8 on the core side and BSTR on
 * the client side. Dispatch tables unpack arguments, call the typed methods and pack results into
 * a VARIANT.
 */
#include <array>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation_support.h"
#include "platform/com/error_info.h"
#include "posfc/com/families_faces.gen.h"
#include "posfc/com/kjposfc2.h"
#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/tags.h"
#include "posfc/core/text.h"

namespace posfc::com {

// The same decoding loop runs twice, first with a callback that stores nothing and then with one
// that writes, so the allocation is exactly as long as the text. Empty text still asks for a
// zero-length BSTR. Text over the size limit gives a default Bstr, and a failed allocation a null
// one.
Bstr Wide(std::string_view text) {
  // Counted first, then decoded into the BSTR itself: no UTF-16 copy on the way. Malformed
  // bytes are one U+FFFD each, as Bstr::FromUtf8 reads them.
  const auto units = [&](auto&& put) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size();) {
      const auto decoded = core::DecodeUtf8(text, at);
      const char32_t c = decoded ? decoded->c : char32_t{0xFFFD};
      // A failed decode moves on by a single byte, so the loop makes progress on any input and
      // picks up again at the next byte that decodes. The bytes FF 41 give U+FFFD and then the
      // letter A.
      at += decoded ? decoded->size : 1;
      // Code points above U+FFFF need a surrogate pair. U+1F600 leaves F600 after the subtraction:
      // its upper bits are 3D, giving D83D, and its low ten bits are 200, giving DE00.
      if (c >= 0x10000) {
        put(n++, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        put(n++, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        put(n++, static_cast<char16_t>(c));
      }
    }
    return n;
  };
  const std::size_t n = units([](std::size_t, char16_t) {});
  // The allocator takes a 32-bit byte count, twice the number of units. The cap of 1073741823
  // units keeps that count at 2147483646 or less, so the cast below cannot wrap to a small buffer
  // that the second pass would overrun.
  if (n > UINT32_MAX / 4) return Bstr();
  Bstr out = Bstr::Attach(pc::SysAllocStringByteLen(nullptr, static_cast<std::uint32_t>(2 * n)));
  if (out.get() == nullptr) return out;
  char16_t* units_out = out.get();
  // The index is the loop's own counter, and the text is the one just counted, so it stays below
  // n. The two passes must go on sharing one loop for this to hold.
  units([&](std::size_t i, char16_t u) { units_out[i] = u; });
  return out;
}

namespace {

// ---- request side ----

class AttributesObject : public Automation<AttributesObject, IAttributesRqSet> {
 public:
  static constexpr const char* kInterfaceName = "IAttributesRqSet";
  // The attributes belong to the request set, so they are held by raw pointer. The owner reference
  // beside it is what lets a client release the set and still use this face.
  AttributesObject(ComPtr<pc::IUnknown> owner, core::CAttributesRqSet* attributes)
      : owner_(std::move(owner)), attributes_(attributes) {}
  HRESULT get_OnError(std::int32_t* value) override {
    if (value == nullptr) return E_POINTER;
    return attributes_->GetOnError(*value);
  }
  HRESULT put_OnError(std::int32_t value) override { return attributes_->PutOnError(value); }
  static std::span<const DispMember<AttributesObject>> DispTable() {
    // A row gives the member's name, DISPID, kind of call, number of arguments without the retval,
    // the call itself and its signature. OnError has two rows under DISPID 1: the get takes 0
    // arguments and fills r, the put takes 1, the new value at index 0.
    static constexpr DispMember<AttributesObject> kTable[] = {
        {"OnError", 1, kGet, 0,
         [](AttributesObject& s, DispArgs&, Variant* r) {
           std::int32_t v = 0;
           if (HRESULT hr = s.get_OnError(&v); FAILED(hr)) return hr;
           *r = Variant::I4(v);
           return S_OK;
         },
         "[out, retval] ENRqOnError* pVal"},
        {"OnError", 1, kPut, 1,
         [](AttributesObject& s, DispArgs& a, Variant*) {
           std::int32_t v = 0;
           if (HRESULT hr = a.I4(0, &v); FAILED(hr)) return hr;
           return s.put_OnError(v);
         },
         "[in] ENRqOnError newVal"},
    };
    return kTable;
  }

 private:
  ComPtr<pc::IUnknown> owner_;
  core::CAttributesRqSet* attributes_;
};

// One face per envelope, like the nodes' (FaceEntry): ClearRequests deletes the envelope, and
// a face the client kept then answers ObjectGone().
class RequestObject : public Automation<RequestObject, IRequest> {
 public:
  static constexpr const char* kInterfaceName = "IRequest";
  // The cast to const void* yields the address of the complete envelope object, whichever base the
  // pointer is typed as. RequestListObject::GetAt builds its lookup key in the same way, and the
  // two must stay alike or an existing face would not be found.
  RequestObject(ComPtr<pc::IUnknown> owner, core::CRequest* request)
      : owner_(std::move(owner)),
        request_(request),
        entry_(dynamic_cast<const void*>(request), static_cast<IRequest*>(this)) {}
  HRESULT get_RequestID(std::int32_t* id) override {
    if (id == nullptr) return E_POINTER;
    if (!entry_.live()) return ObjectGone();
    *id = request_->RequestID();
    return S_OK;
  }
  HRESULT get_Detail(IKJBase** detail) override {
    // The result is cleared before the live check, so a caller whose envelope is gone gets null
    // along with the error. A null detail is not refused here but passed on to MakeNodeFace as it
    // is.
    if (detail != nullptr) *detail = nullptr;
    if (!entry_.live()) return ObjectGone();
    return MakeNodeFace(owner_, request_->Detail(), detail);
  }
  HRESULT get_Type(IRequestType** type) override {
    if (!entry_.live()) return ObjectGone();
    return EnvelopeType(*request_, type);
  }
  static std::span<const DispMember<RequestObject>> DispTable() {
    static constexpr DispMember<RequestObject> kTable[] = {
        {"RequestID", 1, kGet, 0,
         [](RequestObject& s, DispArgs&, Variant* r) {
           std::int32_t id = 0;
           if (HRESULT hr = s.get_RequestID(&id); FAILED(hr)) return hr;
           *r = Variant::I4(id);
           return S_OK;
         },
         "[out, retval] long* pVal"},
        {"Detail", 2, kGet, 0,
         [](RequestObject& s, DispArgs&, Variant* r) {
           IKJBase* d = nullptr;
           if (HRESULT hr = s.get_Detail(&d); FAILED(hr)) return hr;
           *r = AsDispatch(d);
           return S_OK;
         },
         "[out, retval] IKJBase** pVal"},
        {"Type", 3, kGet, 0,
         [](RequestObject& s, DispArgs&, Variant* r) {
           IRequestType* t = nullptr;
           if (HRESULT hr = s.get_Type(&t); FAILED(hr)) return hr;
           *r = AsDispatch(t);
           return S_OK;
         },
         "[out, retval] IRequestType** pVal"},
    };
    return kTable;
  }

 private:
  ComPtr<pc::IUnknown> owner_;  // keeps the set alive (not the envelope)
  core::CRequest* request_;     // reached only while entry_ is live
  FaceEntry entry_;
};

// Request faces made here get this object's own owner, the request set, and not the list. They
// therefore do not depend on the client keeping the list face.
class RequestListObject : public Automation<RequestListObject, IRequestList> {
 public:
  static constexpr const char* kInterfaceName = "IRequestList";
  RequestListObject(ComPtr<pc::IUnknown> owner, core::CRequestList* list)
      : owner_(std::move(owner)), list_(list) {}
  HRESULT get_Count(std::int32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = list_->Count();
    return S_OK;
  }
  HRESULT GetAt(std::int32_t index, IRequest** request) override {
    if (request == nullptr) return E_POINTER;
    *request = nullptr;
    core::CRequest* r = nullptr;
    // A failure from the core list is returned unchanged, with the result already null.
    if (HRESULT hr = list_->GetAt(index, r); FAILED(hr)) return hr;
    // The lookup comes first so that a request which already has a face is given out through that
    // one. Only when none is found is a RequestObject made, and its constructor registers it
    // through entry_ for the next lookup.
    if (FaceEntry::Find(dynamic_cast<const void*>(r), request)) return S_OK;
    return GiveOut(ComObject<RequestObject>::Create(owner_, r), request);
  }
  static std::span<const DispMember<RequestListObject>> DispTable() {
    static constexpr DispMember<RequestListObject> kTable[] = {
        {"Count", 1, kGet, 0,
         [](RequestListObject& s, DispArgs&, Variant* r) {
           *r = Variant::I4(s.list_->Count());
           return S_OK;
         },
         "[out, retval] long* pVal"},
        {"GetAt", 2, kMethod, 1,
         [](RequestListObject& s, DispArgs& a, Variant* r) {
           std::int32_t i = 0;
           if (HRESULT hr = a.I4(0, &i); FAILED(hr)) return hr;
           IRequest* out = nullptr;
           if (HRESULT hr = s.GetAt(i, &out); FAILED(hr)) return hr;
           *r = AsDispatch(out);
           return S_OK;
         },
         "[in] long index, [out, retval] IRequest** request"},
    };
    return kTable;
  }

 private:
  ComPtr<pc::IUnknown> owner_;
  core::CRequestList* list_;
};

// The id that asks a request set for itself: how the session manager reaches the set behind
// an IMsgSetRequest it is handed (it must be one of ours).
constexpr Guid kIidRequestSetObject = MakeGuid("{5D1E0B7A-8C0E-4F63-9A55-0E4C2B1D7F10}");

// Owns the core request set and gives out faces for its attributes, its list and the details of
// its requests. Each of these gets Self() as its owner, so the core set lasts as long as a face
// still refers to it.
class RequestSetObject : public Automation<RequestSetObject, IMsgSetRequest> {
 public:
  static constexpr const char* kInterfaceName = "IMsgSetRequest";
  explicit RequestSetObject(std::unique_ptr<core::CMsgSetRequest> set) : set_(std::move(set)) {}

  // The private id is answered with the RequestSetObject pointer itself, since DoRequests reads
  // the result back as exactly that type. Returning an interface pointer here would make that cast
  // wrong. Other ids go to the base class.
  void* FindInterface(const Guid& iid) {
    if (iid == kIidRequestSetObject) return this;
    return Automation::FindInterface(iid);
  }
  core::CMsgSetRequest& set() { return *set_; }

  HRESULT get_Attributes(IAttributesRqSet** out) override {
    if (out == nullptr) return E_POINTER;
    // Each call makes a new face, but they all refer to the one attributes object of the set, so a
    // value put through one is read back through another.
    return GiveOut(ComObject<AttributesObject>::Create(Self(), &set_->Attributes()), out);
  }
  HRESULT ClearRequests() override {
    set_->ClearRequests();
    return S_OK;
  }
  HRESULT ToXMLString(Bstr* xml) override {
    if (xml == nullptr) return E_POINTER;
    std::string text;
    // The caller's BSTR is assigned only once the core has produced the text, so a failure leaves
    // it as it was.
    if (HRESULT hr = set_->ToXMLString(text); FAILED(hr)) return hr;
    *xml = Wide(text);
    return S_OK;
  }
  // A set that does not pass is a result and not a failed call: the method returns S_OK with ok
  // false and the core's text in error. When the set passes, error is not written, so callers must
  // look at ok first.
  HRESULT Verify(Bstr* error, VARIANT_BOOL* ok) override {
    if (error == nullptr || ok == nullptr) return E_POINTER;
    std::string text;
    bool passed = false;
    set_->Verify(text, passed);
    *ok = passed ? pc::VARIANT_TRUE : pc::VARIANT_FALSE;
    if (!passed) *error = Wide(text);
    return S_OK;
  }
  HRESULT get_RequestList(IRequestList** out) override {
    if (out == nullptr) return E_POINTER;
    return GiveOut(ComObject<RequestListObject>::Create(Self(), &set_->RequestList()), out);
  }
  // The kind is an index into core::RequestKinds(), the same one BuildTable numbers its Append
  // rows by. A negative index or one past the end gives E_INVALIDARG, with detail already set to
  // null and the set unchanged.
  HRESULT Append(std::int32_t kind, IKJBase** detail) override {
    if (detail == nullptr) return E_POINTER;
    *detail = nullptr;
    auto kinds = core::RequestKinds();
    if (kind < 0 || static_cast<std::size_t>(kind) >= kinds.size()) return pc::E_INVALIDARG;
    core::ChildNode* node = nullptr;
    if (HRESULT hr = set_->Append(kinds[static_cast<std::size_t>(kind)].rq_tag, node); FAILED(hr)) {
      return hr;
    }
    return MakeNodeFace(Self(), node, detail);
  }

  static std::span<const DispMember<RequestSetObject>> DispTable() {
    // The table is built at run time because the Append names come from the tag table. The local
    // static makes that happen once, and since the vector is never changed afterwards, the
    // returned spans stay valid.
    static const std::vector<DispMember<RequestSetObject>> table = BuildTable();
    return table;
  }

 private:
  // The cast names one interface as the route to IUnknown, so the owner pointer given to the child
  // faces is the same each time.
  ComPtr<pc::IUnknown> Self() { return ComPtr<pc::IUnknown>(static_cast<IMsgSetRequest*>(this)); }

  // Fixes the kind at compile time. A table row carries a plain function pointer and has nowhere
  // to keep an index, so each kind needs a function of its own that calls Append with its K.
  template <std::size_t K>
  static HRESULT AppendKind(RequestSetObject& s, DispArgs&, Variant* r) {
    IKJBase* d = nullptr;
    if (HRESULT hr = s.Append(static_cast<std::int32_t>(K), &d); FAILED(hr)) return hr;
    *r = AsDispatch(d);
    return S_OK;
  }
  // Expands an index sequence into an array of those functions, so that element k appends kind k.
  // The sequence 0, 1, 2 gives AppendKind<0>, AppendKind<1> and AppendKind<2>.
  template <std::size_t... K>
  static constexpr auto AppendCalls(std::index_sequence<K...>) {
    return std::array<HRESULT (*)(RequestSetObject&, DispArgs&, Variant*), sizeof...(K)>{
        &AppendKind<K>...};
  }
  // The number of AppendKind functions to instantiate. The loop in BuildTable stops at this or at
  // the end of RequestKinds(), whichever comes first, so a larger kind table also needs a larger
  // value here to get rows for its new kinds.
  static constexpr std::size_t kKinds = 49;

  // The fixed members, then "Append<Kind>Rq" for each kind, its DISPID after RequestList's.
  static std::vector<DispMember<RequestSetObject>> BuildTable() {
    std::vector<DispMember<RequestSetObject>> t = {
        {"Attributes", 1, kGet, 0,
         [](RequestSetObject& s, DispArgs&, Variant* r) {
           IAttributesRqSet* a = nullptr;
           if (HRESULT hr = s.get_Attributes(&a); FAILED(hr)) return hr;
           *r = AsDispatch(a);
           return S_OK;
         },
         "[out, retval] IAttributesRqSet** pVal"},
        {"ClearRequests", 2, kMethod, 0,
         [](RequestSetObject& s, DispArgs&, Variant*) { return s.ClearRequests(); }},
        {"ToXMLString", 3, kMethod, 0,
         [](RequestSetObject& s, DispArgs&, Variant* r) {
           Bstr x;
           if (HRESULT hr = s.ToXMLString(&x); FAILED(hr)) return hr;
           *r = Variant::Str(std::move(x));
           return S_OK;
         },
         "[out, retval] BSTR* xml"},
        {"Verify", 4, kMethod, 2,
         [](RequestSetObject& s, DispArgs& a, Variant*) {
           // Out arguments by reference: (errorMsg, isOK).
           auto* error = static_cast<Bstr*>(a[0].byref());
           auto* ok = static_cast<VARIANT_BOOL*>(a[1].byref());
           // The types must match exactly, because the pointers above are cast without conversion
           // and would otherwise be written through as the wrong type. A reference to a VARIANT is
           // refused here, while GetVersion asks for just that.
           if (a[0].vt() != (pc::VT_BYREF | pc::VT_BSTR) || a[1].vt() != (pc::VT_BYREF | pc::VT_BOOL)) {
             return pc::DISP_E_TYPEMISMATCH;
           }
           return s.Verify(error, ok);
         },
         "[out] BSTR* errorMsg, [out] VARIANT_BOOL* isOK"},
        {"RequestList", 5, kGet, 0,
         [](RequestSetObject& s, DispArgs&, Variant* r) {
           IRequestList* l = nullptr;
           if (HRESULT hr = s.get_RequestList(&l); FAILED(hr)) return hr;
           *r = AsDispatch(l);
           return S_OK;
         },
         "[out, retval] IRequestList** pVal"},
    };
    static_assert(kKinds == 49);
    static constexpr auto calls = AppendCalls(std::make_index_sequence<kKinds>{});
    // Each gives the new request's detail, whose interface is named after the request.
    static std::vector<std::string> names, signatures;
    auto kinds = core::RequestKinds();
    // The rows keep c_str() pointers, so these strings must not move. Growing the vector would
    // move them, and a short string holds its characters inside the object, which would leave
    // earlier rows pointing at freed memory. Reserving room for every kind rules that out, and
    // static storage keeps the strings as long as the table.
    names.reserve(kinds.size());
    signatures.reserve(kinds.size());
    // The second bound keeps calls[k] inside its array when there are more kinds than instantiated
    // functions.
    for (std::size_t k = 0; k < kinds.size() && k < kKinds; ++k) {
      // The method name keeps the Rq ending and the interface name drops it: a tag named FooRq
      // gives the method AppendFooRq and the signature "[out, retval] IFoo** detail".
      std::string_view rq = core::TagNameTable::Name(kinds[k].rq_tag).value_or("");
      names.push_back("Append" + std::string(rq));
      if (rq.ends_with("Rq")) rq.remove_suffix(2);
      signatures.push_back("[out, retval] I" + std::string(rq) + "** detail");
      // The fixed members use DISPIDs 1 to 5, so kind 0 gets 6 and kind 48 gets 54. The number
      // follows the position in RequestKinds(), so reordering that table would send clients that
      // stored a DISPID to a different request.
      t.push_back({names.back().c_str(), static_cast<pc::DISPID>(6 + k), kMethod, 0, calls[k],
                   signatures.back().c_str()});
    }
    return t;
  }

  std::unique_ptr<core::CMsgSetRequest> set_;
};

// ---- response side ----

class ResponseObject : public Automation<ResponseObject, IResponse> {
 public:
  static constexpr const char* kInterfaceName = "IResponse";
  // The response lives in the response set and is held by raw pointer, with the owner reference
  // keeping that set in place. Most getters go through Number and Text, which take the core getter
  // to call as a member pointer.
  ResponseObject(ComPtr<pc::IUnknown> owner, core::CResponse* response)
      : owner_(std::move(owner)), response_(response) {}
  HRESULT get_StatusCode(std::int32_t* v) override { return Number(&core::CResponse::StatusCode, v); }
  HRESULT get_StatusSeverity(Bstr* v) override { return Text(&core::CResponse::StatusSeverity, v); }
  HRESULT get_StatusMessage(Bstr* v) override { return Text(&core::CResponse::StatusMessage, v); }
  HRESULT get_Detail(IKJBase** detail) override {
    return MakeNodeFace(owner_, response_->Detail(), detail);
  }
  HRESULT get_Type(IResponseType** type) override { return EnvelopeType(*response_, type); }
  HRESULT get_retCount(std::int32_t* v) override { return Number(&core::CResponse::RetCount, v); }
  HRESULT get_iteratorRemainingCount(std::int32_t* v) override {
    return Number(&core::CResponse::IteratorRemainingCount, v);
  }
  HRESULT get_iteratorID(Bstr* v) override { return Text(&core::CResponse::IteratorID, v); }

  static std::span<const DispMember<ResponseObject>> DispTable() {
    static constexpr DispMember<ResponseObject> kTable[] = {
        {"StatusCode", 1, kGet, 0, &AsNumber<&ResponseObject::get_StatusCode>,
         "[out, retval] long* pVal"},
        {"StatusSeverity", 2, kGet, 0, &AsText<&ResponseObject::get_StatusSeverity>,
         "[out, retval] BSTR* pVal"},
        {"StatusMessage", 3, kGet, 0, &AsText<&ResponseObject::get_StatusMessage>,
         "[out, retval] BSTR* pVal"},
        {"Detail", 4, kGet, 0,
         [](ResponseObject& s, DispArgs&, Variant* r) {
           IKJBase* d = nullptr;
           if (HRESULT hr = s.get_Detail(&d); FAILED(hr)) return hr;
           *r = AsDispatch(d);
           return S_OK;
         },
         "[out, retval] IKJBase** pVal"},
        {"Type", 5, kGet, 0,
         [](ResponseObject& s, DispArgs&, Variant* r) {
           IResponseType* t = nullptr;
           if (HRESULT hr = s.get_Type(&t); FAILED(hr)) return hr;
           *r = AsDispatch(t);
           return S_OK;
         },
         "[out, retval] IResponseType** pVal"},
        {"retCount", 6, kGet, 0, &AsNumber<&ResponseObject::get_retCount>,
         "[out, retval] long* pVal"},
        {"iteratorRemainingCount", 7, kGet, 0,
         &AsNumber<&ResponseObject::get_iteratorRemainingCount>,
         "[out, retval] long* pVal"},
        {"iteratorID", 8, kGet, 0, &AsText<&ResponseObject::get_iteratorID>,
         "[out, retval] BSTR* pVal"},
    };
    return kTable;
  }

 private:
  // The null check stands here once for all the numeric getters. The core getter writes straight
  // into the caller's variable, and its HRESULT is returned unchanged.
  HRESULT Number(HRESULT (core::CResponse::*get)(std::int32_t&) const, std::int32_t* v) {
    if (v == nullptr) return E_POINTER;
    return (response_->*get)(*v);
  }
  // The core is asked for UTF-8 because Wide decodes UTF-8; another encoding here would turn
  // non-ASCII text into replacement characters or wrong letters. The caller's BSTR is assigned
  // only on success.
  HRESULT Text(HRESULT (core::CResponse::*get)(std::string&, core::NarrowText) const, Bstr* v) {
    if (v == nullptr) return E_POINTER;
    std::string text;
    if (HRESULT hr = (response_->*get)(text, core::NarrowText::kUtf8); FAILED(hr)) return hr;
    *v = Wide(text);
    return S_OK;
  }
  // Turns a typed getter into a function with the shape a dispatch row needs. The getter is a
  // template argument, so each use is a separate plain function whose address can stand in the
  // constexpr table.
  template <HRESULT (ResponseObject::*Get)(std::int32_t*)>
  static HRESULT AsNumber(ResponseObject& s, DispArgs&, Variant* r) {
    std::int32_t v = 0;
    if (HRESULT hr = (s.*Get)(&v); FAILED(hr)) return hr;
    *r = Variant::I4(v);
    return S_OK;
  }
  // The counterpart of AsNumber for BSTR getters. The string is moved into the result, so it is
  // not copied on its way to the caller.
  template <HRESULT (ResponseObject::*Get)(Bstr*)>
  static HRESULT AsText(ResponseObject& s, DispArgs&, Variant* r) {
    Bstr v;
    if (HRESULT hr = (s.*Get)(&v); FAILED(hr)) return hr;
    *r = Variant::Str(std::move(v));
    return S_OK;
  }

  ComPtr<pc::IUnknown> owner_;
  core::CResponse* response_;
};

// As with the request list, the faces given out get the response set as owner and not this list.
class ResponseListObject : public Automation<ResponseListObject, IResponseList> {
 public:
  static constexpr const char* kInterfaceName = "IResponseList";
  ResponseListObject(ComPtr<pc::IUnknown> owner, core::CResponseList* list)
      : owner_(std::move(owner)), list_(list) {}
  HRESULT get_Count(std::int32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = list_->Count();
    return S_OK;
  }
  HRESULT GetAt(std::int32_t index, IResponse** response) override {
    if (response == nullptr) return E_POINTER;
    *response = nullptr;
    core::CResponse* r = nullptr;
    if (HRESULT hr = list_->GetAt(index, r); FAILED(hr)) return hr;
    if (r == nullptr) return S_OK;  // no response carries that requestID
    // No lookup for an earlier face is made here, unlike in RequestListObject. Asking twice for
    // one index gives two objects over the same core response.
    return GiveOut(ComObject<ResponseObject>::Create(owner_, r), response);
  }
  static std::span<const DispMember<ResponseListObject>> DispTable() {
    static constexpr DispMember<ResponseListObject> kTable[] = {
        {"Count", 1, kGet, 0,
         [](ResponseListObject& s, DispArgs&, Variant* r) {
           *r = Variant::I4(s.list_->Count());
           return S_OK;
         },
         "[out, retval] long* pVal"},
        {"GetAt", 2, kMethod, 1,
         [](ResponseListObject& s, DispArgs& a, Variant* r) {
           std::int32_t i = 0;
           if (HRESULT hr = a.I4(0, &i); FAILED(hr)) return hr;
           IResponse* out = nullptr;
           if (HRESULT hr = s.GetAt(i, &out); FAILED(hr)) return hr;
           *r = AsDispatch(out);
           return S_OK;
         },
         "[in] long index, [out, retval] IResponse** response"},
    };
    return kTable;
  }

 private:
  ComPtr<pc::IUnknown> owner_;
  core::CResponseList* list_;
};

// Owns the core response set that the session manager got from DoRequests or parsed from text. The
// lists and responses reached from here point into it.
class ResponseSetObject : public Automation<ResponseSetObject, IMsgSetResponse> {
 public:
  static constexpr const char* kInterfaceName = "IMsgSetResponse";
  explicit ResponseSetObject(std::unique_ptr<core::CMsgSetResponse> set) : set_(std::move(set)) {}
  HRESULT get_ResponseList(IResponseList** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (set_->ResponseList() == nullptr) return S_OK;  // nothing was answered
    // The list face takes this as its owner and hands it on to each ResponseObject, so a client
    // may release the set first and keep reading a single response.
    ComPtr<pc::IUnknown> self(static_cast<IMsgSetResponse*>(this));
    return GiveOut(ComObject<ResponseListObject>::Create(self, set_->ResponseList()), out);
  }
  // Returns the reply text as the core set keeps it and does not rebuild it from the responses. An
  // empty text gives a default Bstr, where Wide would have allocated a zero-length string.
  HRESULT ToXMLString(Bstr* xml) override {
    if (xml == nullptr) return E_POINTER;
    *xml = set_->RawText().empty() ? Bstr() : Wide(set_->RawText());
    return S_OK;
  }
  static std::span<const DispMember<ResponseSetObject>> DispTable() {
    static constexpr DispMember<ResponseSetObject> kTable[] = {
        {"ResponseList", 1, kGet, 0,
         [](ResponseSetObject& s, DispArgs&, Variant* r) {
           IResponseList* l = nullptr;
           if (HRESULT hr = s.get_ResponseList(&l); FAILED(hr)) return hr;
           *r = AsDispatch(l);
           return S_OK;
         },
         "[out, retval] IResponseList** pVal"},
        {"ToXMLString", 2, kMethod, 0,
         [](ResponseSetObject& s, DispArgs&, Variant* r) {
           Bstr x;
           if (HRESULT hr = s.ToXMLString(&x); FAILED(hr)) return hr;
           *r = Variant::Str(std::move(x));
           return S_OK;
         },
         "[out, retval] BSTR* xml"},
    };
    return kTable;
  }

 private:
  std::unique_ptr<core::CMsgSetResponse> set_;
};

// The shared ending of the session manager's calls that produce a set: it passes a failure on, or
// else moves the core set into a new COM object. A null set leaves *out untouched, so callers must
// clear it first. Because set is taken by reference, it is read only after the manager call in the
// argument list has filled it, whatever order the arguments are evaluated in.
template <class Object, class I, class Set>
HRESULT WrapSet(HRESULT hr, std::unique_ptr<Set>& set, I** out) {
  if (FAILED(hr)) return hr;
  if (!set) return S_OK;  // a null text gives a null set
  return GiveOut(ComObject<Object>::Create(std::move(set)), out);
}

// ---- session manager ----

class SessionManagerObject : public Automation<SessionManagerObject, IKJPOSSessionManager> {
 public:
  static constexpr const char* kInterfaceName = "IKJPOSSessionManager";
  // The manager is set to UTF-8, which is what Wide expects of the text coming back from it.
  SessionManagerObject(core::ProcessorFactory factory, core::DetailCatalog catalog)
      : manager_(std::move(factory), catalog, core::NarrowText::kUtf8) {}

  HRESULT OpenConnection(const Bstr& app_id, const Bstr& app_name) override {
    return manager_.OpenConnection(Narrow(app_id), Narrow(app_name));
  }
  HRESULT BeginSession(const Bstr& file) override { return manager_.BeginSession(Narrow(file)); }
  HRESULT EndSession() override { return manager_.EndSession(); }
  HRESULT CloseConnection() override { return manager_.CloseConnection(); }
  HRESULT GetCurrentCompanyFileName(Bstr* file) override {
    if (file == nullptr) return E_POINTER;
    std::string name;
    if (HRESULT hr = manager_.GetCurrentCompanyFileName(&name); FAILED(hr)) return hr;
    *file = Wide(name);
    return S_OK;
  }
  HRESULT CreateMsgSetRequest(std::int16_t major, std::int16_t minor,
                              IMsgSetRequest** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::unique_ptr<core::CMsgSetRequest> set;
    return WrapSet<RequestSetObject>(manager_.CreateMsgSetRequest(major, minor, &set), set, out);
  }
  HRESULT ToMsgSetResponse(const Bstr& xml, std::int16_t major, std::int16_t minor,
                           IMsgSetResponse** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::unique_ptr<core::CMsgSetResponse> set;
    // A default string_view has a null data pointer, so the manager is given a null text as such
    // and not as whatever Narrow would make of it.
    if (xml.get() == nullptr) {  // the null text: no reply
      return WrapSet<ResponseSetObject>(
          manager_.ToMsgSetResponse(std::string_view(), major, minor, &set), set, out);
    }
    // The reply narrowed once; the set keeps that text.
    return WrapSet<ResponseSetObject>(
        manager_.ToMsgSetResponse(Narrow(xml), major, minor, &set), set, out);
  }
  HRESULT DoRequests(IMsgSetRequest* request, IMsgSetResponse** out) override {
    // A null request is answered with S_OK and a null response, and this is tested before out is,
    // so here even a null out is accepted.
    if (request == nullptr) {
      if (out != nullptr) *out = nullptr;
      return S_OK;
    }
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    RequestSetObject* ours = nullptr;
    // Only a RequestSetObject answers this private id, which makes the query a type check as well
    // as a way to the core set. The interface pointer alone would not show whether another library
    // implements it.
    if (FAILED(request->QueryInterface(kIidRequestSetObject, reinterpret_cast<void**>(&ours)))) {
      return pc::E_INVALIDARG;  // a request set this library did not make
    }
    std::unique_ptr<core::CMsgSetResponse> set;
    HRESULT hr = manager_.DoRequests(&ours->set(), &set);
    // Balances the reference that QueryInterface added. It comes after the manager call, which
    // still needs the core set, and before hr is looked at, so that the failing path releases it
    // too.
    static_cast<IMsgSetRequest*>(ours)->Release();
    return WrapSet<ResponseSetObject>(hr, set, out);
  }
  HRESULT GetVersion(std::int16_t* major, std::int16_t* minor, std::int32_t* level,
                     std::int16_t* release) override {
    // The core reports the release level as its own enum type while the interface has a 32-bit
    // integer, so the value passes through a local and is copied out only on S_OK.
    core::ENReleaseLevel l{};
    HRESULT hr = manager_.GetVersion(major, minor, level ? &l : nullptr, release);
    if (hr == S_OK) *level = l;
    return hr;
  }
  HRESULT DoRequestsFromXMLString(const Bstr& xml, IMsgSetResponse** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (xml.get() == nullptr) return S_OK;  // a null text: no reply
    std::unique_ptr<core::CMsgSetResponse> set;
    return WrapSet<ResponseSetObject>(manager_.DoRequestsFromXMLString(Narrow(xml), &set), set,
                                      out);
  }
  HRESULT get_KJPOSXMLVersionsForSession(std::vector<Bstr>* versions) override {
    if (versions == nullptr) return E_POINTER;
    std::vector<std::string> list;
    if (HRESULT hr = manager_.KJPOSXMLVersionsForSession(&list); FAILED(hr)) return hr;
    return Widen(list, versions);
  }
  HRESULT ToMsgSetRequest(const Bstr& xml, IMsgSetRequest** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::unique_ptr<core::CMsgSetRequest> set;
    return WrapSet<RequestSetObject>(manager_.ToMsgSetRequest(Narrow(xml), &set), set, out);
  }
  HRESULT POSVersions(const Bstr& server, const Bstr& company, VARIANT_BOOL practice,
                      std::vector<Bstr>* versions) override {
    if (versions == nullptr) return E_POINTER;
    std::vector<std::string> list;
    // Comparing with 0 takes any nonzero VARIANT_BOOL as true. VARIANT_TRUE is -1, but some
    // callers pass 1, which a comparison with VARIANT_TRUE would read as false.
    if (HRESULT hr = manager_.POSVersions(Narrow(server), Narrow(company), practice != 0, &list);
        FAILED(hr)) {
      return hr;
    }
    return Widen(list, versions);
  }
  HRESULT POSServers(VARIANT_BOOL practice, Bstr* servers_xml) override {
    if (servers_xml == nullptr) return E_POINTER;
    std::string xml;
    if (HRESULT hr = manager_.POSServers(practice != 0, &xml); FAILED(hr)) return hr;
    *servers_xml = Wide(xml);
    return S_OK;
  }

  // Defined further down, because its rows call TextRef, Texts, Short and RequestArg, which are
  // declared after this class.
  static std::span<const DispMember<SessionManagerObject>> DispTable();

 private:
  // Clears the target first, so the caller's vector ends up with just these strings, in the core's
  // order, and nothing left over from an earlier call.
  static HRESULT Widen(const std::vector<std::string>& list, std::vector<Bstr>* out) {
    out->clear();
    for (const std::string& v : list) out->push_back(Wide(v));
    return S_OK;
  }

  core::CKJPOSSessionManager manager_;
};

using SM = SessionManagerObject;

// A text argument of a dispatch call, without a copy when the caller passed a BSTR: the
// argument itself, or `converted` holding its conversion.
HRESULT TextRef(DispArgs& a, std::size_t i, Bstr& converted, const Bstr*& out) {
  // A null BSTR also takes this path and stays null, which ToMsgSetResponse relies on to tell it
  // apart from other text. The result points into the arguments or at converted, so both must
  // outlive its use.
  if (a[i].vt() == pc::VT_BSTR) {
    out = &a[i].bstr();
    return S_OK;
  }
  if (HRESULT hr = a.Text(i, &converted); FAILED(hr)) return hr;
  out = &converted;
  return S_OK;
}

// Text arguments of a dispatch call.
HRESULT Texts(DispArgs& a, std::initializer_list<Bstr*> out) {
  // Fills the targets from argument 0 upwards and stops at the first that fails to convert.
  // POSVersions, for one, reads arguments 0 and 1 this way and takes argument 2 itself.
  std::size_t i = 0;
  for (Bstr* b : out) {
    if (HRESULT hr = a.Text(i++, b); FAILED(hr)) return hr;
  }
  return S_OK;
}

// Reads the argument as 32 bits first and then checks the range, so a value that does not fit is
// reported and not cut down. 13 passes, while 40000 gives DISP_E_OVERFLOW where a bare cast would
// have made it -25536.
HRESULT Short(DispArgs& a, std::size_t i, std::int16_t* out) {
  std::int32_t v = 0;
  if (HRESULT hr = a.I4(i, &v); FAILED(hr)) return hr;
  if (v < INT16_MIN || v > INT16_MAX) return pc::DISP_E_OVERFLOW;
  *out = static_cast<std::int16_t>(v);
  return S_OK;
}

// The request set behind a dispatch argument.
HRESULT RequestArg(DispArgs& a, std::size_t i, ComPtr<IMsgSetRequest>& out) {
  Variant& v = a[i];
  // An empty or null argument is not an error: out stays null, and DoRequests then answers with
  // S_OK and no response.
  if (v.vt() == pc::VT_EMPTY || v.vt() == pc::VT_NULL) return S_OK;
  pc::IUnknown* p = v.vt() == pc::VT_DISPATCH ? static_cast<pc::IUnknown*>(v.dispatch())
                                              : v.unknown();
  if (p == nullptr) return S_OK;
  // The query finds the right interface whether the caller passed an IDispatch or an IUnknown. The
  // reference it adds is held by out, so the request set stays alive during the call even if the
  // script drops its own.
  if (FAILED(p->QueryInterface(IID_IMsgSetRequest, out.put_void()))) return pc::DISP_E_TYPEMISMATCH;
  return S_OK;
}

// Arguments are indexed in the order of the signature text, with the retval left out. Rows for
// methods that give an object or text fill r only after the typed method has succeeded, so a
// failure leaves the caller's result alone.
std::span<const DispMember<SM>> SessionManagerObject::DispTable() {
  static constexpr DispMember<SM> kTable[] = {
      {"OpenConnection", 1, kMethod, 2,
       [](SM& s, DispArgs& a, Variant*) {
         Bstr id, name;
         if (HRESULT hr = Texts(a, {&id, &name}); FAILED(hr)) return hr;
         return s.OpenConnection(id, name);
       },
         "[in] BSTR appID, [in] BSTR appName"},
      {"BeginSession", 2, kMethod, 1,
       [](SM& s, DispArgs& a, Variant*) {
         Bstr file;
         if (HRESULT hr = Texts(a, {&file}); FAILED(hr)) return hr;
         return s.BeginSession(file);
       },
         "[in] BSTR kjFile"},
      {"EndSession", 3, kMethod, 0, [](SM& s, DispArgs&, Variant*) { return s.EndSession(); }},
      {"CloseConnection", 4, kMethod, 0,
       [](SM& s, DispArgs&, Variant*) { return s.CloseConnection(); }},
      {"GetCurrentCompanyFileName", 5, kMethod, 0,
       [](SM& s, DispArgs&, Variant* r) {
         Bstr file;
         if (HRESULT hr = s.GetCurrentCompanyFileName(&file); FAILED(hr)) return hr;
         *r = Variant::Str(std::move(file));
         return S_OK;
       },
         "[out, retval] BSTR* pFileName"},
      {"CreateMsgSetRequest", 6, kMethod, 2,
       [](SM& s, DispArgs& a, Variant* r) {
         std::int16_t major = 0, minor = 0;
         if (HRESULT hr = Short(a, 0, &major); FAILED(hr)) return hr;
         if (HRESULT hr = Short(a, 1, &minor); FAILED(hr)) return hr;
         IMsgSetRequest* out = nullptr;
         if (HRESULT hr = s.CreateMsgSetRequest(major, minor, &out); FAILED(hr)) return hr;
         *r = AsDispatch(out);
         return S_OK;
       },
         "[in] short xmlMajorVersion, [in] short xmlMinorVersion, [out, retval] IMsgSetRequest** request"},
      {"ToMsgSetResponse", 7, kMethod, 3,
       [](SM& s, DispArgs& a, Variant* r) {
         // Must be declared in this scope and not nearer the conversion, as xml may point at it
         // until ToMsgSetResponse returns.
         Bstr converted;
         const Bstr* xml = nullptr;
         std::int16_t major = 0, minor = 0;
         if (HRESULT hr = TextRef(a, 0, converted, xml); FAILED(hr)) return hr;
         if (HRESULT hr = Short(a, 1, &major); FAILED(hr)) return hr;
         if (HRESULT hr = Short(a, 2, &minor); FAILED(hr)) return hr;
         IMsgSetResponse* out = nullptr;
         if (HRESULT hr = s.ToMsgSetResponse(*xml, major, minor, &out); FAILED(hr)) return hr;
         *r = AsDispatch(out);
         return S_OK;
       },
         "[in] BSTR xmlResponse, [in] short xmlMajorVersion, [in] short xmlMinorVersion, [out, retval] IMsgSetResponse** response"},
      {"DoRequests", 8, kMethod, 1,
       [](SM& s, DispArgs& a, Variant* r) {
         // Holds the request's reference until the lambda returns, which is after DoRequests has
         // finished with the raw pointer it gets.
         ComPtr<IMsgSetRequest> request;
         if (HRESULT hr = RequestArg(a, 0, request); FAILED(hr)) return hr;
         IMsgSetResponse* out = nullptr;
         if (HRESULT hr = s.DoRequests(request.get(), &out); FAILED(hr)) return hr;
         *r = AsDispatch(out);
         return S_OK;
       },
         "[in] IMsgSetRequest* request, [out, retval] IMsgSetResponse** responseSet"},
      {"GetVersion", 9, kMethod, 4,
       [](SM& s, DispArgs& a, Variant*) {
         // Four results, by reference to the caller's VARIANTs.
         for (std::size_t i = 0; i < 4; ++i) {
           if (a[i].vt() != (pc::VT_BYREF | pc::VT_VARIANT)) return pc::DISP_E_TYPEMISMATCH;
         }
         std::int16_t major = 0, minor = 0, release = 0;
         std::int32_t level = 0;
         // The results are collected in locals and copied to the caller's VARIANTs after success.
         // The level goes out as a 32-bit value and the other three as 16-bit ones, matching the
         // signature.
         if (HRESULT hr = s.GetVersion(&major, &minor, &level, &release); FAILED(hr)) return hr;
         *static_cast<Variant*>(a[0].byref()) = Variant::I2(major);
         *static_cast<Variant*>(a[1].byref()) = Variant::I2(minor);
         *static_cast<Variant*>(a[2].byref()) = Variant::I4(level);
         *static_cast<Variant*>(a[3].byref()) = Variant::I2(release);
         return S_OK;
       },
         "[out] short* majorVersion, [out] short* minorVersion, [out] ENReleaseLevel* releaseLevel, [out] short* releaseNumber"},
      {"DoRequestsFromXMLString", 10, kMethod, 1,
       [](SM& s, DispArgs& a, Variant* r) {
         Bstr xml;
         if (HRESULT hr = Texts(a, {&xml}); FAILED(hr)) return hr;
         IMsgSetResponse* out = nullptr;
         if (HRESULT hr = s.DoRequestsFromXMLString(xml, &out); FAILED(hr)) return hr;
         *r = AsDispatch(out);
         return S_OK;
       },
         "[in] BSTR xmlRequest, [out, retval] IMsgSetResponse** responseSet"},
      {"KJPOSXMLVersionsForSession", 11, kGet | kMethod, 0,
       [](SM& s, DispArgs&, Variant* r) {
         // This row is marked both kGet and kMethod, so a script may read the member as a property
         // or call it with parentheses.
         std::vector<Bstr> versions;
         if (HRESULT hr = s.get_KJPOSXMLVersionsForSession(&versions); FAILED(hr)) return hr;
         *r = Variant::Strings(std::move(versions));
         return S_OK;
       },
         "propget [out, retval] SAFEARRAY(BSTR)* pVal"},
      {"ToMsgSetRequest", 12, kMethod, 1,
       [](SM& s, DispArgs& a, Variant* r) {
         Bstr xml;
         if (HRESULT hr = Texts(a, {&xml}); FAILED(hr)) return hr;
         IMsgSetRequest* out = nullptr;
         if (HRESULT hr = s.ToMsgSetRequest(xml, &out); FAILED(hr)) return hr;
         *r = AsDispatch(out);
         return S_OK;
       },
         "[in] BSTR xmlRequest, [out, retval] IMsgSetRequest** request"},
      {"POSVersions", 13, kMethod, 3,
       [](SM& s, DispArgs& a, Variant* r) {
         Bstr server, company;
         bool practice = false;
         if (HRESULT hr = Texts(a, {&server, &company}); FAILED(hr)) return hr;
         // ToBool gives a C++ bool, which is turned back into VARIANT_TRUE or VARIANT_FALSE for
         // the typed method, whose parameter is the COM boolean.
         if (HRESULT hr = a[2].ToBool(&practice); FAILED(hr)) return hr;
         std::vector<Bstr> versions;
         if (HRESULT hr = s.POSVersions(server, company,
                                        practice ? pc::VARIANT_TRUE : pc::VARIANT_FALSE, &versions);
             FAILED(hr)) {
           return hr;
         }
         *r = Variant::Strings(std::move(versions));
         return S_OK;
       },
         "[in] BSTR serverName, [in] BSTR CompanyName, [in] VARIANT_BOOL isPractice, [out, retval] SAFEARRAY(BSTR)* pVal"},
      {"POSServers", 14, kMethod, 1,
       [](SM& s, DispArgs& a, Variant* r) {
         bool practice = false;
         if (HRESULT hr = a[0].ToBool(&practice); FAILED(hr)) return hr;
         Bstr xml;
         if (HRESULT hr = s.POSServers(practice ? pc::VARIANT_TRUE : pc::VARIANT_FALSE, &xml);
             FAILED(hr)) {
           return hr;
         }
         *r = Variant::Str(std::move(xml));
         return S_OK;
       },
         "[in] VARIANT_BOOL isPractice, [out, retval] BSTR* pServersXML"},
  };
  return kTable;
}

// The description comes from static members of the class, so no object has to be created to
// describe its interface.
template <class T>
void DescribeClass(std::vector<std::shared_ptr<const pc::TypeDescription>>& out) {
  out.push_back(T::Describe(T::TypeIdentity()));
}

}  // namespace

// Appends one description for each class listed and keeps what the vector already holds. The list
// is written by hand, so a further automation class is described by this function only once it has
// a line here.
void DescribeCoreInterfaces(std::vector<std::shared_ptr<const pc::TypeDescription>>& out) {
  DescribeClass<SessionManagerObject>(out);
  DescribeClass<RequestSetObject>(out);
  DescribeClass<ResponseSetObject>(out);
  DescribeClass<RequestListObject>(out);
  DescribeClass<RequestObject>(out);
  DescribeClass<ResponseListObject>(out);
  DescribeClass<ResponseObject>(out);
  DescribeClass<AttributesObject>(out);
  DescribeClass<ObjectTypeObject>(out);
  DescribeClass<TypeObject<IRequestType>>(out);
  DescribeClass<TypeObject<IResponseType>>(out);
}

ComPtr<IKJPOSSessionManager> CreateKJPOSSessionManager(core::ProcessorFactory factory,
                                                       core::DetailCatalog catalog) {
  // The comma expression exists to run RegisterClassFaces as part of a static's initialization,
  // which the language performs once even if several threads get here together. It stands before
  // the object is created, so the faces are registered by the time a client can call a method on
  // it.
  static const bool built_in_faces = (RegisterClassFaces(kClassFaces), true);
  (void)built_in_faces;
  auto object = ComObject<SessionManagerObject>::Create(std::move(factory), catalog);
  return ComPtr<IKJPOSSessionManager>(object.get());
}

}  // namespace posfc::com
