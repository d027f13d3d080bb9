// The machine token: a text that names this computer by the hardware address of its network
// adapter, sent with every form post, card-data fetch and transaction query. The set-up form
// takes it once per company and keeps it enciphered in the MachineKey setting.
//
// The token is the address of the last Ethernet adapter of the system's list ("00-1B-21-AA-BB-CC");
// when the list has adapters but none is Ethernet, the number of adapter records followed by
// " Adapter(s):" and CR LF; the empty text when the system lists no adapter or the list cannot be
// read. A failure of the adapter source itself is not caught here: it reaches the caller.
//
// Keeps no state; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform::devices {
class AdapterSource;
}

namespace MacAddress {

// The token from the machine's own adapters.
std::string GetMacAddress();
// The token from `adapters` (tests give a fake list).
std::string GetMacAddressFrom(platform::devices::AdapterSource& adapters);

// The first six bytes as two upper-case hexadecimal digits each, joined by "-"; a position past
// the end of the bytes gives "00".
std::string FormatMacAddress(std::span<const std::uint8_t> address);

// Records in a list of `size` bytes: size / 640 rounded to the nearest whole number, a half to
// the even one (the system's list is a whole number of records; the rule matters for any other
// size).
std::uint32_t AdapterRecordCount(std::uint32_t size);

}  // namespace MacAddress
