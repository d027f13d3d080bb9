/*
 * Finds the token in two passes over the adapter source: its size gives the record count, then the
 * list is read and at most that many records are walked.
 */
#include "app/setup/mac_address.h"

#include "platform/devices/network_adapters.h"

namespace MacAddress {

namespace devices = platform::devices;

std::string FormatMacAddress(std::span<const std::uint8_t> address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint8_t b = i < address.size() ? address[i] : 0;
    if (i > 0) out += '-';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::uint32_t AdapterRecordCount(std::uint32_t size) {
  const std::uint32_t whole = size / devices::kAdapterRecordSize;
  // Doubling the rest keeps the half test in whole numbers. With 640-byte records, 960 bytes leave
  // 320, doubled a tie, so 1 rises to the even 2; 1600 bytes tie as well and stay at 2.
  const std::uint32_t twice_rest = 2 * (size % devices::kAdapterRecordSize);
  if (twice_rest > devices::kAdapterRecordSize) return whole + 1;
  if (twice_rest == devices::kAdapterRecordSize) return whole + (whole % 2);
  return whole;
}

std::string GetMacAddressFrom(devices::AdapterSource& adapters) {
  const std::uint32_t size = adapters.RequiredSize();
  if (size == 0) return {};
  const std::uint32_t count = AdapterRecordCount(size);
  std::string token = std::to_string(count) + " Adapter(s):\r\n";
  const auto list = adapters.Read(size);
  if (!list) return {};
  // Every Ethernet adapter of the walk replaces the token, so the last one listed gives it.
  std::uint32_t walked = 0;
  for (const devices::AdapterRecord& r : *list) {
    // Records beyond the count worked out from the size are ignored, even if the list read back is
    // longer.
    if (walked++ >= count) break;
    if (r.type == devices::kAdapterTypeEthernet) token = FormatMacAddress(r.address);
  }
  return token;
}

std::string GetMacAddress() {
  auto adapters = devices::SystemAdapterSource();
  return GetMacAddressFrom(*adapters);
}

}  // namespace MacAddress
