// Query requests with filters through the SAX reader into message sets of the built-in families:
// each parsed detail's OR choices are asked for their alternative and both alternatives are
// read, then the set is verified and written back, so every filter class's handlers and its
// writing and Verify run on what the reader made of the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"

using namespace posfc::core;

namespace {

void Walk(KJCoreBase& object, int depth) {
  if (depth > 8) return;
  const ClassDesc& desc = object.desc();
  if (desc.kind == ObjectKind::kOrChoice) (void)object.IndexOfElement(object.current_tag());
  for (const ChildDesc& c : desc.children) {
    if (c.registration != Registration::kAggregate) continue;
    Member* m = nullptr;
    if (object.Get(c.tag, m) != 0 || m == nullptr) continue;
    if (auto* child = dynamic_cast<KJCoreBase*>(m)) Walk(*child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<CMsgSetRequest> request;
  if (ParseRequestText(text, {2, 0}, request) != 0 || !request) return 0;
  CRequestList& list = request->RequestList();
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    CRequest* r = nullptr;
    if (list.GetAt(i, r) != 0 || r == nullptr) continue;
    if (auto* detail = dynamic_cast<KJCoreBase*>(r->Detail())) Walk(*detail, 0);
  }
  std::string xml, error;
  bool ok = false;
  request->Verify(error, ok);
  (void)request->ToXMLString(xml);
  return 0;
}
