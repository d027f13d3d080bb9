// The kjposXML tag table: every element and attribute name by its fixed id (its position in
// data/tags.txt). The ids are positional, not alphabetical (KJPOSXML stands at 670 between
// PurchaseOrderTxnID and KJPOSXMLMsgsRq), so name-to-id goes through a sorted index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "posfc/core/tag_table.gen.h"

namespace posfc::core {

struct TagNameTable {
  // The name of a tag id; nullopt for ids outside 0..1083 (1084 is the end mark "LastTagEntry").
  static std::optional<std::string_view> Name(std::int32_t id);
  // Appends the name of `id` to `text`; false, appending nothing, when the id has no name.
  static bool GetName(std::int32_t id, std::string& text);
  // The id whose name equals `name` byte for byte, or -1 (empty or unknown names).
  static std::int32_t Lookup(std::string_view name);
  // The same for a name as the XML parser reports it (UTF-16); the reader's hot path, a hash
  // probe instead of a search. Every tag name is ASCII, so any other unit gives -1.
  static std::int32_t Lookup(std::u16string_view name);
};

}  // namespace posfc::core
