// Key events of a keyboard card reader: every 8 bytes are one event (type, code, value); each
// line the keys complete is read as a swipe.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/devices/input_card_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::devices::KeyLineDecoder decoder;
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    platform::devices::KeyEvent ev;
    std::memcpy(&ev.type, data + at, 2);
    std::memcpy(&ev.code, data + at + 2, 2);
    std::memcpy(&ev.value, data + at + 4, 4);
    if (const auto line = decoder.Feed(ev); line && !line->failed) {
      (void)platform::devices::ParseSwipeLine(line->text);
    }
  }
  // The same bytes as a typed line.
  (void)platform::devices::ParseSwipeLine(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
