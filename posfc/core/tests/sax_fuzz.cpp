// Request and response documents through the SAX reader into message sets of the test family;
// what parses is written back out and verified, so the parsed trees are walked as well.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "posfc/core/msg_set.h"
#include "test_catalog.h"

using namespace posfc::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<CMsgSetRequest> request;
  if (ParseRequestText(text, {2, 0}, request, testing::TestCatalog()) == 0 && request) {
    std::string xml, error;
    bool ok = false;
    (void)request->ToXMLString(xml);
    request->Verify(error, ok);
  }
  std::unique_ptr<CMsgSetResponse> response;
  if (ParseResponseText(text, {1, 1}, response, testing::TestCatalog()) == 0 && response &&
      response->ResponseList()) {
    std::string narrow;
    response->ToXMLString(narrow);
    CResponseList& list = *response->ResponseList();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
      CResponse* r = nullptr;
      if (list.GetAt(i, r) != 0 || r == nullptr) continue;
      std::int32_t n = 0;
      std::string s;
      (void)r->StatusCode(n);
      (void)r->StatusMessage(s);
      (void)r->IteratorID(s);
      ObjectType type;
      (void)r->Type(type);
      if (auto* detail = dynamic_cast<XMLBuildable*>(r->Detail())) {
        std::string verify;
        (void)detail->Verify(false, verify);
      }
    }
  }
  return 0;
}
