#include "platform/devices/network_adapters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace platform::devices {
namespace {

namespace fs = std::filesystem;

// A folder laid out like /sys/class/net.
class SysfsTree {
 public:
  SysfsTree() {
    char tmpl[] = "/tmp/kj-sysfs-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  ~SysfsTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

  void Add(const std::string& name, const std::string& ifindex, const std::string& type,
           const std::string& address, const char* marker = nullptr) {
    const fs::path d = root_ / name;
    fs::create_directories(d);
    if (!ifindex.empty()) Write(d / "ifindex", ifindex + "\n");
    Write(d / "type", type + "\n");
    Write(d / "address", address + "\n");
    if (marker) fs::create_directories(d / marker);
  }

 private:
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path root_;
};

struct Expected {
  std::string name;
  int type;
  std::vector<std::uint8_t> address;
};

TEST(SysfsAdapterSourceTest, ListsInterfacesByIndexWithTheirTypesAndAddresses) {
  SysfsTree t;
  // Name order differs from index order on purpose: the system's order is the index.
  t.Add("wlan0", "3", "1", "3c:a9:f4:10:20:30", "phy80211");
  t.Add("eth1", "4", "1", "00:1B:21:AA:BB:CC");
  t.Add("lo", "1", "772", "00:00:00:00:00:00");
  t.Add("eth0", "2", "1", "02:fc:00:00:00:01");
  t.Add("ppp0", "5", "512", "");
  t.Add("ib0", "6", "32", "80:00:00:48:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:1b:2c");
  t.Add("tun0", "7", "65534", "zz:zz");
  t.Add("wl1", "8", "1", "3c:a9:f4:10:20:31", "wireless");

  auto source = SysfsAdapterSource(t.root());
  const std::uint32_t size = source->RequiredSize();
  EXPECT_EQ(size, 8 * kAdapterRecordSize);
  const auto list = source->Read(size);
  ASSERT_TRUE(list.has_value());
  const std::vector<Expected> want = {
      {"lo", kAdapterTypeLoopback, {0, 0, 0, 0, 0, 0}},
      {"eth0", kAdapterTypeEthernet, {0x02, 0xfc, 0, 0, 0, 0x01}},
      {"wlan0", kAdapterTypeWireless, {0x3c, 0xa9, 0xf4, 0x10, 0x20, 0x30}},
      {"eth1", kAdapterTypeEthernet, {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc}},
      {"ppp0", kAdapterTypePpp, {}},
      {"ib0", kAdapterTypeOther, {0x80, 0, 0, 0x48, 0xfe, 0x80, 0, 0,    0,    0,
                                  0,    0, 0, 0x02, 0xc9, 0x03, 0, 0x0a, 0x1b, 0x2c}},
      {"tun0", kAdapterTypeOther, {}},  // malformed address: no bytes
      {"wl1", kAdapterTypeWireless, {0x3c, 0xa9, 0xf4, 0x10, 0x20, 0x31}},
  };
  ASSERT_EQ(list->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ((*list)[i].name, want[i].name);
    EXPECT_EQ((*list)[i].type, want[i].type);
    EXPECT_EQ((*list)[i].address, want[i].address);
  }
}

TEST(SysfsAdapterSourceTest, ReadsOnlyWhatFitsAndSkipsVanishedInterfaces) {
  SysfsTree t;
  t.Add("eth0", "2", "1", "02:00:00:00:00:02");
  t.Add("eth1", "3", "1", "02:00:00:00:00:03");
  t.Add("gone", "", "1", "02:00:00:00:00:04");  // no ifindex: went away while listed
  auto source = SysfsAdapterSource(t.root());
  EXPECT_EQ(source->RequiredSize(), 3 * kAdapterRecordSize);
  const auto all = source->Read(3 * kAdapterRecordSize);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  const auto one = source->Read(kAdapterRecordSize + kAdapterRecordSize / 2);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].name, "eth0");
}

TEST(SysfsAdapterSourceTest, MissingFolderHasNoSizeAndCannotBeRead) {
  auto source = SysfsAdapterSource("/nonexistent/kj/class/net");
  EXPECT_EQ(source->RequiredSize(), 0u);
  EXPECT_FALSE(source->Read(kAdapterRecordSize).has_value());
}

TEST(SysfsAdapterSourceTest, EmptyFolderHasNoSize) {
  SysfsTree t;
  auto source = SysfsAdapterSource(t.root());
  EXPECT_EQ(source->RequiredSize(), 0u);
  const auto list = source->Read(0);
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
}

// The machine's own list, where the kernel offers one: the loopback interface is always there.
TEST(SystemAdapterSourceTest, ListsTheLoopbackInterface) {
  if (!fs::exists("/sys/class/net/lo")) GTEST_SKIP() << "no /sys/class/net on this machine";
  auto source = SystemAdapterSource();
  const auto list = source->Read(source->RequiredSize());
  ASSERT_TRUE(list.has_value());
  bool loopback = false;
  for (const auto& r : *list) {
    if (r.name == "lo") {
      loopback = true;
      EXPECT_EQ(r.type, kAdapterTypeLoopback);
    }
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace platform::devices
