// The request kinds of kjposXML and the detail factory. A request message set accepts one Append
// per kind (RequestKinds, in the order of the automation interface's Append members), each
// refused below its minimum version; while parsing, each request or response envelope creates
// its detail object by the envelope's tag (DetailTable).
//
// The classes themselves arrive with their families: a detail names its class, and a
// DetailCatalog says which classes this build has and what their descriptors are. A tag whose
// class the catalog lacks cannot be created, exactly like a tag outside the table.
//
// Thread safety: the tables are constant; the name map behind GetResponseTypeByName is built
// once, on first use, under the language's guard for function-local statics.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "posfc/core/descriptor.h"
#include "posfc/core/node.h"
#include "posfc/core/result.h"

namespace posfc::core {

struct RequestKind {
  std::int32_t rq_tag;  // the envelope, "<kind>Rq"
  Version since;        // the first kjposXML version that has the kind
};
// The 49 kinds in Append order.
std::span<const RequestKind> RequestKinds();
const RequestKind* FindRequestKind(std::int32_t rq_tag);
// 0, or KJPOS_E_NOT_IN_VERSION when `version` is older than the kind's minimum (1.1 kinds need
// 1.1 or later within 1.x; 2.0 kinds any 2.x or later). A tag that is no request kind gives
// E_INVALIDARG.
HRESULT CheckKindVersion(std::int32_t rq_tag, const Version& version);

struct DetailEntry {
  std::int32_t tag;             // request or response envelope
  std::string_view class_name;  // "CCustomerQuery", "CCustomerRetList"
  // The detail's children stand directly in the envelope (Query requests; Ret lists, which take
  // each record element as their next item).
  bool envelope_level;
};
std::span<const DetailEntry> DetailTable();

// One class a build can create: its descriptor, and whether the class is a list of records of
// that descriptor (the Ret lists) rather than the record itself.
struct DetailClass {
  std::string_view name;
  const ClassDesc* desc;
  bool list;
};
using DetailCatalog = std::span<const DetailClass>;
// The detail classes of the families built into this library.
DetailCatalog BuiltInDetailCatalog();

struct CreatedDetail {
  std::unique_ptr<ChildNode> detail;
  bool envelope_level;
};
// The detail for an envelope tag; nullopt for a tag outside the table or a class the catalog
// lacks. The detail gets `request_side` and the set's `version`.
std::optional<CreatedDetail> CreateDetailByTag(std::int32_t tag, bool request_side,
                                               const Version* version, DetailCatalog catalog);

inline constexpr std::int32_t rtNA = -1;
// The member that closes ENResponseType, past every envelope's value.
inline constexpr std::int32_t rtThisIsNotTheLast_MoreToComeInTheFuture = 1099;
struct ResponseTypeName {
  std::string_view name;  // the envelope, "VendorAddRs"
  std::int32_t value;     // its ENResponseType value, 1038
};
// The 98 envelopes' values, in the order of their values (1001 upward).
std::span<const ResponseTypeName> ResponseTypes();
// The ENResponseType value of an envelope name; rtNA for any name that is not one of the 98.
std::int32_t GetResponseTypeByName(std::string_view name);

}  // namespace posfc::core
