// Reply frames read one after another from hostile bytes: a frame is taken only whole, never
// reaches past its input, and one whose checksum holds encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "TarnFrame/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  while (!rest.empty()) {
    const auto frame = tarnx::DecodeReplyFrame(rest);
    if (!frame) break;
    if (frame->size > rest.size() || frame->size != tarnx::kReplyHeaderSize + frame->data.size() + 2) {
      std::abort();
    }
    if (frame->checksum_ok) {
      const std::vector<std::uint8_t> again =
          tarnx::EncodeReplyFrame(frame->command, frame->write_id, frame->reply_code, frame->data);
      if (!std::equal(again.begin(), again.end(), rest.begin())) std::abort();
    }
    rest = rest.subspan(frame->size);
  }
  return 0;
}
