// Descriptors of the generated kjposXML classes: what one class is (element name, object type,
// kind, interface id digits) and its children in schema order (tag, registration, value type,
// limits, required flag, version that introduced it). The generator turns the family tables in
// data/ into constexpr instances of these; KJCoreBase does all the work from them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/com/guid.h"

namespace posfc::core {

struct Version {
  std::int16_t major;
  std::int16_t minor;
};

enum class Registration : std::uint8_t { kElement, kAttribute, kAggregate, kValueList, kAggregateList };

enum class ValueType : std::uint8_t {
  kNone,  // aggregates and aggregate lists
  kAmount, kPercent, kQuan, kFloat, kInt, kString, kID, kGUID, kUUID, kBool, kDate, kDateTime,
  kEnum, kBSTRList, kGUIDList, kEnumList,
};

// 0: writes its own element; 1: OR choice, at most one child set, no element of its own;
// 2: request detail whose children stand in the request envelope.
enum class ObjectKind : std::int32_t { kElement = 0, kOrChoice = 1, kDetail = 2 };

// How Verify judges an object: by its schema rows, or as a reference, which is met as soon as
// one of its values holds something (a required reference with nothing in it is empty).
enum class VerifyRule : std::uint8_t { kSchema, kReference };

struct ClassDesc;

struct ChildDesc {
  std::int32_t tag;
  Registration registration;
  ValueType type;
  // Int: inclusive bounds; String and BSTRList: `max` is the maximum length. Absent = no limit.
  std::optional<std::int32_t> min;
  std::optional<std::int32_t> max;
  bool flag;              // ID: macro allowed; DateTime: date only
  std::int16_t enum_id;   // kEnum and kEnumList: the word table (EnumId)
  const ClassDesc* child; // aggregates and aggregate lists: the child's class
  bool required;
  Version since;
};

// A class of the tree, or a list class (the repeated items of an aggregate-list registration,
// `item` set and no children of its own). The element name is also the name of the class's
// Type and its interface's name without the leading I; a list's element is the class name
// without the leading C ("InventoryCostAdjustmentItemAddList").
struct ClassDesc {
  std::string_view element;
  std::int16_t object_type;
  ObjectKind kind;
  // The interface id: most are {0FCBxxxx-48CC-49C9-9540-79365F5F4CDF} (the tables give the four
  // digits), a few are of another form (the tables give them whole). Absent when not given.
  std::optional<platform::com::Guid> iid;
  std::span<const ChildDesc> children;
  VerifyRule verify = VerifyRule::kSchema;
  const ClassDesc* item = nullptr;  // list classes: the class of each item
  // OR choices: the prefix of the members of the choice's enumeration EN<element> ("orabf":
  // orabfNA -1, then the prefix and each child's tag name, 0 upward). Empty when not given.
  std::string_view choice_prefix = {};
};

}  // namespace posfc::core
