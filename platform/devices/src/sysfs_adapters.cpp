// Linux back end of the adapter list: the interface folders of /sys/class/net.
#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/devices/network_adapters.h"

namespace platform::devices {

namespace {

namespace fs = std::filesystem;

// Kernel hardware types (if_arp.h).
constexpr int kArphrdEther = 1;
constexpr int kArphrdIeee802 = 6;
constexpr int kArphrdSlip = 256;
constexpr int kArphrdPpp = 512;
constexpr int kArphrdLoopback = 772;
constexpr int kArphrdIeee802Tr = 800;

// Gives nothing only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> ReadLine(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

std::optional<long> ReadNumber(const fs::path& file) {
  const auto text = ReadLine(file);
  if (!text || text->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const long n = std::stol(*text, &used, 10);
    // The whole text must be a number: "3x" stops after one character and is refused. Text without
    // digits or a value out of range makes stol throw, which also gives nothing.
    if (used != text->size()) return std::nullopt;
    return n;
  } catch (...) {
    return std::nullopt;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "02:fc:00:00:00:01" to its bytes; anything malformed gives no bytes.
std::vector<std::uint8_t> ParseAddress(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    // A digit without its partner makes the whole address malformed.
    if (i + 1 >= text.size()) return {};
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
    if (i < text.size()) {
      if (text[i] != ':') return {};
      ++i;
      // A colon must be followed by another byte, so "02:" gives nothing, while "02:fc" gives 0x02
      // and 0xFC. The number of bytes is not checked.
      if (i == text.size()) return {};
    }
  }
  return bytes;
}

// The wireless flag matters only for the Ethernet type, since Linux reports ordinary Wi-Fi
// interfaces under that type too.
int AdapterType(long kernel_type, bool wireless) {
  switch (kernel_type) {
    case kArphrdEther:
      return wireless ? kAdapterTypeWireless : kAdapterTypeEthernet;
    case kArphrdLoopback:
      return kAdapterTypeLoopback;
    case kArphrdPpp:
      return kAdapterTypePpp;
    case kArphrdSlip:
      return kAdapterTypeSlip;
    case kArphrdIeee802:
    case kArphrdIeee802Tr:
      return kAdapterTypeTokenRing;
    default:
      return kAdapterTypeOther;
  }
}

// Lists the folder anew on each call and keeps nothing between RequiredSize and Read, so the two
// may see different interfaces.
class SysfsSource final : public AdapterSource {
 public:
  explicit SysfsSource(fs::path dir) : dir_(std::move(dir)) {}

  std::uint32_t RequiredSize() override {
    const auto names = InterfaceNames();
    if (!names) return 0;
    // Counts every name in the folder, including entries that Read leaves out for lack of a number
    // or type, so it can be more than Read fills. An unreadable folder gives 0, just as an empty
    // one does.
    return static_cast<std::uint32_t>(names->size()) * kAdapterRecordSize;
  }

  std::optional<std::vector<AdapterRecord>> Read(std::uint32_t size) override {
    const auto names = InterfaceNames();
    if (!names) return std::nullopt;
    struct Indexed {
      // Kept beside the record only for sorting.
      long index;
      AdapterRecord record;
    };
    std::vector<Indexed> found;
    for (const std::string& name : *names) {
      const fs::path d = dir_ / name;
      const auto index = ReadNumber(d / "ifindex");
      const auto type = ReadNumber(d / "type");
      // An interface that went away while the list was read is not listed.
      if (!index || !type) continue;
      std::error_code ec;
      // With an error code passed, a failed check counts as "not there" instead of throwing.
      const bool wireless = fs::exists(d / "wireless", ec) || fs::exists(d / "phy80211", ec);
      AdapterRecord r;
      r.name = name;
      r.type = AdapterType(*type, wireless);
      // A missing or malformed address leaves the bytes empty; the interface is still listed.
      if (const auto address = ReadLine(d / "address")) r.address = ParseAddress(*address);
      found.push_back({*index, std::move(r)});
    }
    // The names arrive sorted, and a stable sort keeps that order between equal indexes.
    std::stable_sort(found.begin(), found.end(),
                     [](const Indexed& a, const Indexed& b) { return a.index < b.index; });
    // The size is in bytes and rounds down to whole records: room for two and a half gives two.
    // Interfaces beyond that are cut without an error, highest indexes first.
    const std::size_t fits = size / kAdapterRecordSize;
    std::vector<AdapterRecord> out;
    for (auto& f : found) {
      if (out.size() >= fits) break;
      out.push_back(std::move(f.record));
    }
    return out;
  }

 private:
  // Gives nothing when the folder cannot be listed, which callers tell apart from an empty list.
  std::optional<std::vector<std::string>> InterfaceNames() const {
    std::error_code ec;
    fs::directory_iterator it(dir_, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::nullopt;
      names.push_back(it->path().filename().string());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished; this check keeps a partial list from being returned.
    if (ec) return std::nullopt;
    // Directory order is not fixed, so sorting gives a repeatable result.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

}  // namespace

std::unique_ptr<AdapterSource> SysfsAdapterSource(std::filesystem::path class_net_dir) {
  return std::make_unique<SysfsSource>(std::move(class_net_dir));
}

std::unique_ptr<AdapterSource> SystemAdapterSource() { return SysfsAdapterSource(); }

}  // namespace platform::devices
