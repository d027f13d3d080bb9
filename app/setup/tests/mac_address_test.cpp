/*
 * Checks how a list of network adapters becomes a machine token, and how the steps on that path
 * behave alone. A byte size is turned into a record count, the walk covers that many records, and
 * the address of the last Ethernet one is written as six dashed hex pairs. FakeAdapters feeds the
 * walk fixed records, an optional reported size and two ways to fail: a read without a result and
 * an exception. The last test uses the machine's own adapters, so it can check only the shape of
 * the token.
 */
#include "app/setup/mac_address.h"

#include <gtest/gtest.h>

#include "fake_adapters.h"

namespace {

namespace devices = platform::devices;
using kj::testing::FakeAdapters;

// The name is the same for each record, so cases differ only by type, address and place in the
// list.
devices::AdapterRecord Adapter(int type, std::vector<std::uint8_t> address) {
  return {"if", type, std::move(address)};
}

TEST(FormatMacAddressTest, FirstSixBytesInUpperCaseHexJoinedByDashes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* token;
  } cases[] = {
      {{0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc}, "00-1B-21-AA-BB-CC"},
      {{0x02, 0xfc, 0x00, 0x00, 0x00, 0x01, 0x77, 0x88}, "02-FC-00-00-00-01"},  // longer: six
      {{0xde, 0xad, 0x0f}, "DE-AD-0F-00-00-00"},  // shorter: "00" past the end
      {{}, "00-00-00-00-00-00"},
  };
  for (const Case& c : cases) EXPECT_EQ(MacAddress::FormatMacAddress(c.bytes), c.token);
}

// The size is divided by 640 and an exact half goes to the even neighbour: 960 is 1.5 and gives 2,
// 1600 is 2.5 and gives 2 as well, 2240 is 3.5 and gives 4. Other sizes go to the nearest count:
// 321 gives 1, 319 gives 0.
TEST(AdapterRecordCountTest, RoundsHalvesToEven) {
  struct Case {
    std::uint32_t size, count;
  } cases[] = {{0, 0},    {640, 1}, {1280, 2}, {320, 0}, {960, 2}, {1600, 2},
               {2240, 4}, {700, 1}, {1000, 2}, {319, 0}, {321, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(MacAddress::AdapterRecordCount(c.size), c.count);
  }
}

TEST(GetMacAddressTest, TokenByTheAdapterList) {
  struct Case {
    const char* what;
    std::vector<devices::AdapterRecord> records;
    // When unset, the fake reports one full record per entry; a set value makes the count differ
    // from the list's length.
    std::optional<std::uint32_t> size;
    bool read_fails;
    const char* token;
  } cases[] = {
      {"the last Ethernet adapter of the list gives the token",
       {Adapter(devices::kAdapterTypeEthernet, {1, 2, 3, 4, 5, 6}),
        Adapter(devices::kAdapterTypeLoopback, {0, 0, 0, 0, 0, 0}),
        Adapter(devices::kAdapterTypeEthernet, {0xa, 0xb, 0xc, 0xd, 0xe, 0xf})},
       std::nullopt,
       false,
       "0A-0B-0C-0D-0E-0F"},
      {"no Ethernet adapter: the record count",
       {Adapter(devices::kAdapterTypeWireless, {1, 2, 3, 4, 5, 6}),
        Adapter(devices::kAdapterTypeLoopback, {}), Adapter(devices::kAdapterTypePpp, {})},
       std::nullopt,
       false,
       "3 Adapter(s):\r\n"},
      {"an address of eight bytes gives its first six",
       {Adapter(devices::kAdapterTypeEthernet, {9, 8, 7, 6, 5, 4, 3, 2})},
       std::nullopt,
       false,
       "09-08-07-06-05-04"},
      {"no adapter at all", {}, std::nullopt, false, ""},
      {"the list cannot be read",
       {Adapter(devices::kAdapterTypeEthernet, {1, 2, 3, 4, 5, 6})},
       std::nullopt,
       true,
       ""},
      {"the walk stops at the record count",
       {Adapter(devices::kAdapterTypeEthernet, {1, 1, 1, 1, 1, 1}),
        Adapter(devices::kAdapterTypeEthernet, {2, 2, 2, 2, 2, 2})},
       devices::kAdapterRecordSize,
       false,
       "01-01-01-01-01-01"},
      {"half a record rounds to no record: nothing is walked",
       {Adapter(devices::kAdapterTypeEthernet, {1, 1, 1, 1, 1, 1})},
       devices::kAdapterRecordSize / 2,
       false,
       "0 Adapter(s):\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAdapters adapters;
    adapters.records = c.records;
    adapters.size = c.size;
    adapters.read_fails = c.read_fails;
    EXPECT_EQ(MacAddress::GetMacAddressFrom(adapters), c.token);
  }
}

// An exception from the size query is passed on, not turned into an empty token as a read without
// a result is.
TEST(GetMacAddressTest, FailureOfTheListReachesTheCaller) {
  FakeAdapters adapters;
  adapters.throws = true;
  EXPECT_THROW(MacAddress::GetMacAddressFrom(adapters), std::runtime_error);
}

// The machine's own list gives either nothing, a count, or an address of 17 characters.
TEST(GetMacAddressTest, MachineTokenHasOneOfTheThreeShapes) {
  const std::string token = MacAddress::GetMacAddress();
  if (token.empty()) return;
  if (token.size() == 17) {
    for (std::size_t i = 0; i < token.size(); ++i) {
      // In 17 characters the dashes stand at 2, 5, 8, 11 and 14.
      if (i % 3 == 2) {
        EXPECT_EQ(token[i], '-');
      } else {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(token[i])) &&
                    !std::islower(static_cast<unsigned char>(token[i])))
            << token;
      }
    }
  } else {
    EXPECT_NE(token.find(" Adapter(s):\r\n"), std::string::npos) << token;
  }
}

}  // namespace
