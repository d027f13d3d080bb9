// Descriptors of the generated kjposXML classes: what one class is (element name, object type,
// kind, interface id digits) and its children in schema order (tag, registration, value type,
// limits, required flag, version that introduced it). The generator turns the family tables in
// data/ into constexpr instances of these; KJCoreBase does all the work from them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

struct ClassDesc {
  std::string_view element;
  std::int16_t object_type;
  ObjectKind kind;
  std::uint16_t iid;  // the four digits of {0FCBxxxx-48CC-49C9-9540-79365F5F4CDF}
  std::span<const ChildDesc> children;
};

}  // namespace posfc::core
