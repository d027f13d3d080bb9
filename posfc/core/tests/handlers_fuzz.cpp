// Drives the parse handlers of a response-side tree with hostile input, then writes and verifies
// what was read. Input: records of [op][tag hi][tag lo][length][text...]; op 0 opens a child
// aggregate (bounded depth), 1 gives a leaf, 2 an attribute, 3 closes the current aggregate.
// Also reads every value type back from the texts received.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "posfc/core/core_base.h"
#include "posfc/core/sax_parse.h"
#include "posfc/core/test_family.gen.h"

using namespace posfc::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Version version{2, 0};
  KJCoreBase root(testing::kTestCustomerAdd, false, &version);
  KJCoreBase query(testing::kTestCustomerQuery, false, &version);
  std::vector<SAXParseable*> stack{&root};
  std::size_t i = 0;
  int records = 0;
  while (i + 4 <= size && records++ < 4096) {
    std::uint8_t op = data[i] % 4;
    std::int32_t tag = (data[i + 1] << 8 | data[i + 2]) % 1200 - 50;
    std::size_t len = data[i + 3];
    i += 4;
    if (len > size - i) len = size - i;
    std::string_view text(reinterpret_cast<const char*>(data + i), len);
    i += len;
    SAXParseable* top = stack.back();
    switch (op) {
      case 0:
        if (stack.size() < 32) {
          try {
            if (SAXParseable* child = top->HandleAggregate(tag)) stack.push_back(child);
          } catch (const SAXParseHandlerException&) {
            // a value's tag: the parse framework reads it as an empty value
          }
        }
        break;
      case 1: top->HandleElement(tag, text); query.HandleElement(tag, text); break;
      case 2: top->HandleAttribute(tag, text); query.HandleAttribute(tag, text); break;
      case 3: if (stack.size() > 1) stack.pop_back(); break;
    }
    // Every value type reads the same text back through its checked getter.
    CKJAmountType amount; amount.SetFromString(text); double d; (void)amount.GetValue(d);
    CKJFloatType f; f.SetFromString(text); float x; (void)f.GetValue(x);
    CKJIntType n(std::nullopt, std::nullopt); n.SetFromString(text); std::int32_t v; (void)n.GetValue(v);
    CKJDateTimeType dt(false); dt.SetFromString(text); (void)dt.GetValue(d);
    std::string out; (void)dt.GetAsString(out);
    CKJDateType date; date.SetFromString(text); (void)date.GetValue(d);
    (void)EscapeXML(text);
    (void)EscapeUtf8XML(text);
  }
  for (KJCoreBase* object : {&root, &query}) {
    XMLBuilder builder(2, 0, NarrowText::kUtf8);
    (void)object->BuildXML("", builder);
    std::string xml;
    (void)builder.GetXML(xml);
    std::string text;
    (void)object->Verify(true, text);
  }
  return 0;
}
