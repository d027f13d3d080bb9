// Fuzz target: a form-post reply read as the swipe window reads it. Any text gives a reply;
// nothing may crash, no field can be longer than the reply, and only a "response" piece gives a
// status.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/engine/form_post.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kj::engine::FormPostReply r = kj::engine::ReadFormPostReply(text);
  if (r.reply.trans_id.size() > size || r.reply.status_msg.size() > size) std::abort();
  if (!r.has_response && !r.reply.status_code.empty()) std::abort();
  return 0;
}
