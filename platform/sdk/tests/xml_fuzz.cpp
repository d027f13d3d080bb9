// Fuzz target for the text a peer can send over the socket: message sets, responses and event
// messages. Anything may be refused with SdkError; nothing may crash, and what is accepted must
// render and parse back to the same objects.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/sdk/error.h"
#include "platform/sdk/events.h"
#include "platform/sdk/xml.h"

namespace sdk = platform::sdk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    sdk::MsgSetRequest set = sdk::ParseMsgSetRequest(text);
    if (!(sdk::ParseMsgSetRequest(sdk::RenderMsgSetRequest(set, {.mask_secrets = false})) == set)) std::abort();
    (void)set.ToXMLString();
  } catch (const sdk::SdkError&) {
  }
  try {
    sdk::MsgSetResponse rs = sdk::ParseMsgSetResponse(text);
    if (!(sdk::ParseMsgSetResponse(sdk::RenderMsgSetResponse(rs, {.mask_secrets = false})) == rs)) std::abort();
  } catch (const sdk::SdkError&) {
  }
  try {
    sdk::EventMsgSet events = sdk::ParseEventXml(text);
    if (!(sdk::ParseEventXml(sdk::RenderEventXml(events)) == events)) std::abort();
  } catch (const sdk::SdkError&) {
  }
  return 0;
}
