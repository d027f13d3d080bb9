// Fuzz target: the plain-text element reader and the XML unescape that the stored-record and
// form-post paths read replies with. Input: the tag name on the first line, the text after it.
// Escaping then unescaping any text gives it back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/payments/envelope.h"
#include "app/testing/fake_environment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view tag = nl == std::string_view::npos ? std::string_view("TRANS_ID")
                                                            : input.substr(0, nl);
  const std::string_view text = nl == std::string_view::npos ? input : input.substr(nl + 1);

  a_PaymentFunctions::testing::FakeEnvironment env;
  const std::string value = a_PaymentFunctions::ExtractXMLElement(env, text, tag);
  if (value.size() > text.size() || value.find('\'') != std::string::npos) std::abort();
  const std::string plain = a_PaymentFunctions::XmlUnescape(value);
  if (plain.size() > value.size()) std::abort();  // a reference never grows
  if (a_PaymentFunctions::XmlUnescape(a_PaymentFunctions::XmlEscape(text)) != text) std::abort();
  return 0;
}
