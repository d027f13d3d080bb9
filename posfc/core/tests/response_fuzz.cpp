// Replies through the SAX reader into the built-in response records (seeds: the all-field
// documents made from the rows); every record that parses is read whole, value by value and
// list by list, and verified, as a client reading a reply would.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"

using namespace posfc::core;

namespace {

void ReadAll(ChildNode* node, int depth) {
  if (node == nullptr || depth > 64) return;
  if (auto* list = dynamic_cast<AggregateList*>(node)) {
    for (std::int32_t i = 0; i < list->Count(); ++i) {
      KJCoreBase* item = nullptr;
      if (list->GetAt(i, item) == 0) ReadAll(item, depth + 1);
    }
    KJCoreBase* none = nullptr;
    (void)list->Append(none);
    return;
  }
  auto* object = dynamic_cast<KJCoreBase*>(node);
  if (object == nullptr) return;
  for (const ChildDesc& row : object->desc().children) {
    Member* m = nullptr;
    if (object->Get(row.tag, m) != 0 || m == nullptr) continue;
    if (auto* value = dynamic_cast<BasicPropertyType*>(m)) {
      std::string text;
      (void)value->GetAsString(text);
    } else if (auto* child = dynamic_cast<ChildNode*>(m)) {
      ReadAll(child, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<CMsgSetResponse> response;
  if (ParseResponseText(text, {1, 0}, response) != 0 || !response || !response->ResponseList()) {
    return 0;
  }
  CResponseList& list = *response->ResponseList();
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    CResponse* r = nullptr;
    if (list.GetAt(i, r) != 0 || r == nullptr) continue;
    ReadAll(r->Detail(), 0);
    if (auto* detail = dynamic_cast<XMLBuildable*>(r->Detail())) {
      std::string verify;
      (void)detail->Verify(true, verify);
    }
  }
  return 0;
}
