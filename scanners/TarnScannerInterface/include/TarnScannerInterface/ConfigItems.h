// The older scanners' configuration records (read with command 64, written with command 65) and
// the network settings text of record 0x6E19.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace tarn {

// One SI_CONFIG request: the item, selector s, form byte f, value v, text and, for the document
// flow, the image options, destination and franking switch.
struct ConfigRequest {
  std::uint16_t item = 0;
  std::int32_t selector = 0;
  std::int32_t form = 0;
  std::uint32_t value = 0;
  std::string text;
  std::int32_t image_options = 0;
  std::int32_t destination = 0;
  bool franking = false;
};

// What a get hands back: the value, and the text for text items.
struct ConfigAnswer {
  std::uint32_t value = 0;
  bool has_text = false;
  std::string text;
};

inline constexpr std::int32_t kNetworkTextInvalid = 20009;
inline constexpr std::uint8_t kNetworkLongForm = 0xE1;

// The network record (12 bytes; the short form uses the first 6) and its text
// "192.168.001.010,255.255.255.000,Router,CommA,1,8080".
using NetworkRecord = std::array<std::uint8_t, 12>;
kj::base::StatusOr<NetworkRecord> ParseNetworkText(std::string_view text);
// `bytes` is the reply from d1 on; the short form needs 6 bytes, the long 12.
kj::base::StatusOr<std::string> FormatNetworkRecord(const std::uint8_t* bytes, std::size_t count,
                                                    bool long_form);

}  // namespace tarn
