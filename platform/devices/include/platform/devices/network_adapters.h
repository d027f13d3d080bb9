// The machine's network adapters, as the program's machine token reads them: a list of adapter
// records in the system's order, each with its type and hardware address, asked for in two steps
// as the system's adapter list is (the size the list needs, then the list itself).
//
// AdapterSource is the seam: SystemAdapterSource() reads the machine (on Linux the interfaces of
// /sys/class/net in interface-index order); tests give a fake or a folder laid out like
// /sys/class/net. Types are numbered as the system's adapter list numbers them, so the token's
// rules read the same on every platform.
//
// Thread safety: a source keeps no state between calls; any thread may call it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::devices {

// Bytes one adapter record takes in the system's list; the size the list asks for is a whole
// number of records.
inline constexpr std::uint32_t kAdapterRecordSize = 640;

// Adapter types of the system's list.
inline constexpr int kAdapterTypeOther = 1;
inline constexpr int kAdapterTypeEthernet = 6;
inline constexpr int kAdapterTypeTokenRing = 9;
inline constexpr int kAdapterTypePpp = 23;
inline constexpr int kAdapterTypeLoopback = 24;
inline constexpr int kAdapterTypeSlip = 28;
inline constexpr int kAdapterTypeWireless = 71;

struct AdapterRecord {
  std::string name;
  int type = kAdapterTypeOther;
  std::vector<std::uint8_t> address;  // hardware address bytes, as long as the adapter states
};

class AdapterSource {
 public:
  virtual ~AdapterSource() = default;
  // The bytes the list needs; 0 when the system lists no adapter or cannot be asked.
  virtual std::uint32_t RequiredSize() = 0;
  // The adapters in the system's order, as many as fit in `size` bytes; nothing when the list
  // cannot be read.
  virtual std::optional<std::vector<AdapterRecord>> Read(std::uint32_t size) = 0;
};

// The adapters of the interface folder `class_net_dir` (default /sys/class/net): one sub-folder
// per interface holding `ifindex`, `type` (the kernel's hardware type), `address` and, for a
// wireless interface, `wireless` or `phy80211`. Interfaces are listed by ifindex. Kernel types
// map to the system's adapter types: Ethernet (1) is Ethernet unless wireless, loopback (772)
// is loopback, PPP (512) is PPP, SLIP (256) is SLIP, IEEE 802.5 (6 and 800) is token ring, any
// other is "other".
std::unique_ptr<AdapterSource> SysfsAdapterSource(
    std::filesystem::path class_net_dir = "/sys/class/net");

// The machine's own adapters.
std::unique_ptr<AdapterSource> SystemAdapterSource();

}  // namespace platform::devices
