// The automation face of kjposFC2: the dual interfaces that client programs call, over the
// session manager and message sets of posfc/core.
//
// A client creates KJPOSSessionManager (CLSID_KJPOSSessionManager, ProgID
// "KJPOSFC2.KJPOSSessionManager") through the class registry, or an embedder calls
// CreateKJPOSSessionManager. Everything else is handed out by the objects: request and response
// sets, their lists and envelopes, the Type objects and the details. Text crosses these
// interfaces wide (Bstr) and is narrow (UTF-8) inside the object tree, so any character survives.
//
// Ownership: a set owns its tree; every object handed out from inside a set holds a reference
// to the set, so a list or an envelope stays valid after the client has let go of the set.
// Every member returns an HRESULT; a failure with a text sets the thread's error object, and
// each class answers ISupportErrorInfo for its own interface. Apartment-threaded: an object is
// used from the thread that created it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "posfc/core/session_manager.h"

namespace posfc::com {

using platform::com::Bstr;
using platform::com::Guid;
using platform::com::HRESULT;
using platform::com::IDispatch;
using platform::com::MakeGuid;
using platform::com::VARIANT_BOOL;

// The interface ids of the core interfaces are this library's own.
inline constexpr Guid IID_IKJPOSSessionManager = MakeGuid("{44BBE9B2-3CAE-4DDE-B32B-F0F430EC925B}");
inline constexpr Guid IID_IMsgSetRequest = MakeGuid("{E53F7401-1559-4B9B-B785-D1CA83B44C56}");
inline constexpr Guid IID_IMsgSetResponse = MakeGuid("{478028E3-661D-486C-B463-7C295E3E43E2}");
inline constexpr Guid IID_IRequestList = MakeGuid("{A23E693D-5F57-41DD-AFCF-4A9C7DFE8082}");
inline constexpr Guid IID_IRequest = MakeGuid("{A3D19753-AE24-4E27-9E95-72DDD843F926}");
inline constexpr Guid IID_IResponseList = MakeGuid("{936F8450-3485-4A51-9CA8-03CA9DA6BF19}");
inline constexpr Guid IID_IResponse = MakeGuid("{9F70CC4E-A790-4BA9-B726-0B4E96508B0E}");
inline constexpr Guid IID_IAttributesRqSet = MakeGuid("{C7E1829E-64B1-41EC-86BD-B61313D02686}");
inline constexpr Guid IID_IObjectType = MakeGuid("{6E9310C3-E10B-4B4F-B4ED-A8B3A0BF1626}");
inline constexpr Guid IID_IKJBase = MakeGuid("{088C11C3-E949-4430-8690-0EBD14CC5450}");
inline constexpr Guid IID_IBasicPropertyType =
    MakeGuid("{3C5B7D1E-2F40-4A8B-9C61-7E0D2A4B5F93}");
// Value interfaces the type library declares though no class implements them and no object
// gives them out (ids made from their names, as the enumeration interfaces' are).
inline constexpr Guid IID_IKJPriceType = MakeGuid("{FE96FFD5-952F-5AE1-839C-6E96D73C2DA0}");
inline constexpr Guid IID_IKJTimeIntervalType = MakeGuid("{099FED2B-0380-58CA-8D31-7CAF10109927}");
// The Type of a request and of a response envelope (ids made from their names, as above).
inline constexpr Guid IID_IRequestType = MakeGuid("{5ACE7E7F-15A3-5CC8-95CF-7EFA9DF65B5D}");
inline constexpr Guid IID_IResponseType = MakeGuid("{441363B4-D924-5168-830D-387DECEDBE0E}");

class IObjectType : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IObjectType;
  virtual HRESULT GetValue(std::int16_t* value) = 0;
  virtual HRESULT GetAsString(Bstr* name) = 0;

 protected:
  ~IObjectType() = default;
};
// The Type of an envelope: the same object under an interface of its own that adds nothing to
// IObjectType; its value is the envelope's ENResponseType (rtVendorAddRs 1038 ...). A request's
// Type answers IRequestType, a response's IResponseType; both answer IObjectType.
class IRequestType : public IObjectType {
 public:
  static constexpr Guid kIid = IID_IRequestType;

 protected:
  ~IRequestType() = default;
};
class IResponseType : public IObjectType {
 public:
  static constexpr Guid kIid = IID_IResponseType;

 protected:
  ~IResponseType() = default;
};

// Every aggregate (a request or response detail, a child aggregate, an OR choice) and every
// list. Its Type (dispatch id 1) is made on first request and kept. The rest of a class's
// interface is generated from its descriptor and reached by name through IDispatch: one
// read-only property per registered child in registration order, dispatch ids 4 upward, named
// by the child's tag ("List" appended for lists), giving the child's object (null on a parsed
// object that did not carry it); an OR choice adds `ortype` after them. A list of records has
// GetAt (4), Count (5) and Append (6, the new record; null on a parsed list); a list of texts
// or GUIDs Add (4), Count (5), GetAt (6), GetMaxLength (7, texts); a list of enumeration
// values Add, Count, GetAt, AddAsString, GetAtAsString (4 to 8).
class IKJBase : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IKJBase;
  virtual HRESULT get_Type(IObjectType** type) = 0;

 protected:
  ~IKJBase() = default;
};

// The two lists of enumeration values, IENAssignToObjectList (IENObjectList<kAssignToObject>)
// and IENRemoveFromObjectList: one shape, the ids of the type library (core::kEnumTables).
template <core::EnumId E>
class IENObjectList : public IKJBase {
 public:
  static constexpr Guid kIid =
      platform::com::GuidOf(core::kEnumTables[static_cast<std::size_t>(E)].list_interface_id);
  virtual HRESULT Add(std::int32_t value) = 0;
  virtual HRESULT get_Count(std::int32_t* count) = 0;
  virtual HRESULT GetAt(std::int32_t index, std::int32_t* value) = 0;
  virtual HRESULT AddAsString(const Bstr& word) = 0;
  virtual HRESULT GetAtAsString(std::int32_t index, Bstr* word) = 0;

 protected:
  ~IENObjectList() = default;
};
using IENAssignToObjectList = IENObjectList<core::EnumId::kAssignToObject>;
using IENRemoveFromObjectList = IENObjectList<core::EnumId::kRemoveFromObject>;

// The lists of texts (IncludeRetElement ...) and of GUIDs (OwnerID), for clients bound to the
// vtable: the members of their dispatch face in the same order. Their ids are this library's
// own, chosen once and for good (the published tables give these two none).
class IBSTRList : public IKJBase {
 public:
  static constexpr Guid kIid = MakeGuid("{D4769221-D330-4444-BD62-E476886FBB65}");
  virtual HRESULT Add(const Bstr& value) = 0;
  virtual HRESULT get_Count(std::int32_t* count) = 0;
  virtual HRESULT GetAt(std::int32_t index, Bstr* value) = 0;
  virtual HRESULT GetMaxLength(Bstr* text) = 0;

 protected:
  ~IBSTRList() = default;
};

class IGUIDList : public IKJBase {
 public:
  static constexpr Guid kIid = MakeGuid("{E88A7F03-2999-4EA4-905B-7900860553C2}");
  virtual HRESULT Add(const Bstr& value) = 0;
  virtual HRESULT get_Count(std::int32_t* count) = 0;
  virtual HRESULT GetAt(std::int32_t index, Bstr* value) = 0;

 protected:
  ~IGUIDList() = default;
};

// Every value object (amounts, texts, ids, dates, enumeration values ...): the common state.
// The typed members of each value class (SetValue, GetValue, SetAsString ...) are reached by
// name through IDispatch, with dispatch ids 7 upward in the order of the class's interface
// (IsSet 3, IsEmpty 4, Unset 5, SetEmpty 6: a member's dispatch id is its vtable slot - 4).
class IBasicPropertyType : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IBasicPropertyType;
  virtual HRESULT IsSet(VARIANT_BOOL* set) = 0;
  virtual HRESULT IsEmpty(VARIANT_BOOL* empty) = 0;
  virtual HRESULT Unset() = 0;
  virtual HRESULT SetEmpty() = 0;

 protected:
  ~IBasicPropertyType() = default;
};

// The value classes' own interfaces, for clients bound to the vtable: IBasicPropertyType's
// members, then the class's in the order of its interface. Their ids are this library's own.
// The classes of one number with a text (Amount, Percent, Quantity: a double; Float; the
// enumerations: a 32-bit number or its word) share one shape, as do the two of a text (GUID,
// UUID); each has its own id.
template <class Id, class T>
class IKJScalarType : public IBasicPropertyType {
 public:
  static constexpr Guid kIid = Id::kIid;
  virtual HRESULT SetValue(T value) = 0;
  virtual HRESULT GetValue(T* value) = 0;
  virtual HRESULT SetAsString(const Bstr& text) = 0;
  virtual HRESULT GetAsString(Bstr* text) = 0;

 protected:
  ~IKJScalarType() = default;
};
struct AmountTypeId {
  static constexpr Guid kIid = MakeGuid("{6C7C36A0-BB6D-475F-971F-34750A7C15BA}");
};
struct PercentTypeId {
  static constexpr Guid kIid = MakeGuid("{3E9D2708-2BC4-4668-9519-D84268665230}");
};
struct QuanTypeId {
  static constexpr Guid kIid = MakeGuid("{4B5F8AF5-BC40-44F1-AB01-F9388DE5B2DA}");
};
struct FloatTypeId {
  static constexpr Guid kIid = MakeGuid("{D543E15C-E865-4D0B-BD75-4FEA7682352F}");
};
// The enumeration value classes' interfaces: IKJENType<EnumId::kTenderType> is
// IKJENTenderTypeType. One shape, each with its own id (core::kEnumTables), and an object
// answers only its own enumeration's.
template <core::EnumId E>
struct ENTypeId {
  static constexpr Guid kIid =
      platform::com::GuidOf(core::kEnumTables[static_cast<std::size_t>(E)].interface_id);
};
using IKJAmountType = IKJScalarType<AmountTypeId, double>;
using IKJPercentType = IKJScalarType<PercentTypeId, double>;
using IKJQuanType = IKJScalarType<QuanTypeId, double>;
using IKJFloatType = IKJScalarType<FloatTypeId, float>;
template <core::EnumId E>
using IKJENType = IKJScalarType<ENTypeId<E>, std::int32_t>;

class IKJIntType : public IBasicPropertyType {
 public:
  static constexpr Guid kIid = MakeGuid("{B90E47BB-0740-4DB2-9554-1AD3401E106F}");
  virtual HRESULT SetValue(std::int32_t value) = 0;
  virtual HRESULT GetValue(std::int32_t* value) = 0;
  virtual HRESULT GetMinValue(Bstr* text) = 0;
  virtual HRESULT GetMaxValue(Bstr* text) = 0;

 protected:
  ~IKJIntType() = default;
};

class IKJStringType : public IBasicPropertyType {
 public:
  static constexpr Guid kIid = MakeGuid("{497908ED-A90C-42DE-BE33-323DD6C73846}");
  virtual HRESULT SetValue(const Bstr& value) = 0;
  virtual HRESULT GetValue(Bstr* value) = 0;
  virtual HRESULT GetMaxLength(Bstr* text) = 0;

 protected:
  ~IKJStringType() = default;
};

class IKJIDType : public IBasicPropertyType {
 public:
  static constexpr Guid kIid = MakeGuid("{1151B4DF-834C-4133-BD33-4AE714814802}");
  virtual HRESULT SetValue(const Bstr& value) = 0;
  virtual HRESULT GetValue(Bstr* value) = 0;
  virtual HRESULT SetValueUseMacro(const Bstr& name) = 0;
  virtual HRESULT GetValueUseMacro(Bstr* name) = 0;
  virtual HRESULT IsSetUseMacro(VARIANT_BOOL* set) = 0;

 protected:
  ~IKJIDType() = default;
};

template <class Id>
class IKJTextType : public IBasicPropertyType {
 public:
  static constexpr Guid kIid = Id::kIid;
  virtual HRESULT SetValue(const Bstr& value) = 0;
  virtual HRESULT GetValue(Bstr* value) = 0;

 protected:
  ~IKJTextType() = default;
};
struct GUIDTypeId {
  static constexpr Guid kIid = MakeGuid("{98467B11-C79F-4B6C-96FE-3F8C6E7343C5}");
};
struct UUIDTypeId {
  static constexpr Guid kIid = MakeGuid("{58345E23-2586-4CAA-A1F2-B30065358850}");
};
using IKJGUIDType = IKJTextType<GUIDTypeId>;
using IKJUUIDType = IKJTextType<UUIDTypeId>;

class IKJBoolType : public IBasicPropertyType {
 public:
  static constexpr Guid kIid = MakeGuid("{37440868-E04F-4CAD-9A95-4EA8072A9A4E}");
  virtual HRESULT SetValue(VARIANT_BOOL value) = 0;
  virtual HRESULT GetValue(VARIANT_BOOL* value) = 0;

 protected:
  ~IKJBoolType() = default;
};

class IKJDateType : public IBasicPropertyType {
 public:
  static constexpr Guid kIid = MakeGuid("{1897407C-E5F2-4B1B-B942-62AA8A0A29CF}");
  virtual HRESULT SetValue(double date) = 0;
  virtual HRESULT GetValue(double* date) = 0;

 protected:
  ~IKJDateType() = default;
};

class IKJDateTimeType : public IBasicPropertyType {
 public:
  static constexpr Guid kIid = MakeGuid("{14D158F1-FEE7-4080-8CA6-2E496703C022}");
  virtual HRESULT SetValue(double date, VARIANT_BOOL as_date_only) = 0;
  virtual HRESULT GetValue(double* date) = 0;
  virtual HRESULT SetTimeZone(std::int16_t hours, std::int16_t minutes) = 0;
  virtual HRESULT GetTimeZone(std::int16_t* hours, std::int16_t* minutes) = 0;

 protected:
  ~IKJDateTimeType() = default;
};

class IAttributesRqSet : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IAttributesRqSet;
  virtual HRESULT get_OnError(std::int32_t* value) = 0;  // ENRqOnError
  virtual HRESULT put_OnError(std::int32_t value) = 0;

 protected:
  ~IAttributesRqSet() = default;
};

class IRequest : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IRequest;
  virtual HRESULT get_RequestID(std::int32_t* id) = 0;
  virtual HRESULT get_Detail(IKJBase** detail) = 0;
  virtual HRESULT get_Type(IRequestType** type) = 0;

 protected:
  ~IRequest() = default;
};

class IRequestList : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IRequestList;
  virtual HRESULT get_Count(std::int32_t* count) = 0;
  virtual HRESULT GetAt(std::int32_t index, IRequest** request) = 0;

 protected:
  ~IRequestList() = default;
};

class IResponse : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IResponse;
  virtual HRESULT get_StatusCode(std::int32_t* code) = 0;
  virtual HRESULT get_StatusSeverity(Bstr* severity) = 0;
  virtual HRESULT get_StatusMessage(Bstr* message) = 0;
  virtual HRESULT get_Detail(IKJBase** detail) = 0;
  virtual HRESULT get_Type(IResponseType** type) = 0;
  virtual HRESULT get_retCount(std::int32_t* count) = 0;
  virtual HRESULT get_iteratorRemainingCount(std::int32_t* count) = 0;
  virtual HRESULT get_iteratorID(Bstr* id) = 0;

 protected:
  ~IResponse() = default;
};

class IResponseList : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IResponseList;
  virtual HRESULT get_Count(std::int32_t* count) = 0;
  // The response whose requestID equals `index`; null (S_OK) when none has it.
  virtual HRESULT GetAt(std::int32_t index, IResponse** response) = 0;

 protected:
  ~IResponseList() = default;
};

class IMsgSetRequest : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IMsgSetRequest;
  virtual HRESULT get_Attributes(IAttributesRqSet** attributes) = 0;
  virtual HRESULT ClearRequests() = 0;
  virtual HRESULT ToXMLString(Bstr* xml) = 0;
  virtual HRESULT Verify(Bstr* error, VARIANT_BOOL* ok) = 0;
  virtual HRESULT get_RequestList(IRequestList** list) = 0;
  // The Append members, one per request kind in the order of core::RequestKinds(): `kind` is
  // the position there. Late-bound clients call them by name ("AppendCustomerQueryRq").
  virtual HRESULT Append(std::int32_t kind, IKJBase** detail) = 0;

 protected:
  ~IMsgSetRequest() = default;
};

class IMsgSetResponse : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IMsgSetResponse;
  virtual HRESULT get_ResponseList(IResponseList** list) = 0;
  virtual HRESULT ToXMLString(Bstr* xml) = 0;

 protected:
  ~IMsgSetResponse() = default;
};

class IKJPOSSessionManager : public IDispatch {
 public:
  static constexpr Guid kIid = IID_IKJPOSSessionManager;
  virtual HRESULT OpenConnection(const Bstr& app_id, const Bstr& app_name) = 0;
  virtual HRESULT BeginSession(const Bstr& company_file) = 0;
  virtual HRESULT EndSession() = 0;
  virtual HRESULT CloseConnection() = 0;
  virtual HRESULT GetCurrentCompanyFileName(Bstr* file) = 0;
  virtual HRESULT CreateMsgSetRequest(std::int16_t major, std::int16_t minor,
                                      IMsgSetRequest** request) = 0;
  virtual HRESULT ToMsgSetResponse(const Bstr& xml, std::int16_t major, std::int16_t minor,
                                   IMsgSetResponse** response) = 0;
  virtual HRESULT DoRequests(IMsgSetRequest* request, IMsgSetResponse** response) = 0;
  virtual HRESULT GetVersion(std::int16_t* major, std::int16_t* minor, std::int32_t* level,
                             std::int16_t* release) = 0;
  virtual HRESULT DoRequestsFromXMLString(const Bstr& xml, IMsgSetResponse** response) = 0;
  virtual HRESULT get_KJPOSXMLVersionsForSession(std::vector<Bstr>* versions) = 0;
  virtual HRESULT ToMsgSetRequest(const Bstr& xml, IMsgSetRequest** request) = 0;
  virtual HRESULT POSVersions(const Bstr& server, const Bstr& company, VARIANT_BOOL practice,
                              std::vector<Bstr>* versions) = 0;
  virtual HRESULT POSServers(VARIANT_BOOL practice, Bstr* servers_xml) = 0;

 protected:
  ~IKJPOSSessionManager() = default;
};

// A session manager over the given processor factory and detail classes (what the class object
// makes with the defaults: the registered processor and the built-in families).
platform::com::ComPtr<IKJPOSSessionManager> CreateKJPOSSessionManager(
    core::ProcessorFactory factory = core::CreateRegisteredProcessor,
    core::DetailCatalog catalog = core::BuiltInDetailCatalog());

}  // namespace posfc::com
