// Fuzz target: the form-post reply of the gateway as the batch reads it, and that reply's fields
// written as a batch-log line. Whatever the reply holds, the line keeps its twelve fields on one
// line, and a status is one the reader gives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/batch/batch_log.h"
#include "app/engine/form_post.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto r = kj::engine::ReadFormPostReply(text).reply;
  if (!r.status_code.empty() && r.status_code != "1" && r.status_code != "2" &&
      r.status_code != "20") {
    std::abort();
  }
  const std::string line = kj::batch::FormatBatchLogLine(
      {std::string(text), "Visa", std::string(text), r.vault_id, r.status_code, r.status_msg,
       r.trans_id, r.auth_code, r.avs_code, r.avs_msg, r.cvv2_code, r.cvv2_msg});
  std::size_t commas = 0;
  for (char c : line) {
    if (c == '\r' || c == '\n') std::abort();
    if (c == ',') ++commas;
  }
  if (commas != 12 || line.back() != ',') std::abort();
  return 0;
}
