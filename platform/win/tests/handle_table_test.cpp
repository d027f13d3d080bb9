#include "platform/win/handle_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/win/registered_buffer.h"
#include "platform/win/sync.h"

namespace platform::win {
namespace {

TEST(HandleTableTest, HandleNamesOneObjectOfOneTypeUntilClosed) {
  HandleTable table;
  auto text = std::make_shared<std::string>("image buffer");
  const std::uint32_t h = table.Add(text);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(h % 4, 0u);
  EXPECT_EQ(table.Get<std::string>(h), text);
  EXPECT_EQ(table.Get<int>(h), nullptr);  // the same number asked as another type
  EXPECT_EQ(table.Get<std::string>(h + 4), nullptr);

  std::weak_ptr<std::string> watch = text;
  text.reset();
  EXPECT_FALSE(watch.expired());  // the table keeps it alive
  EXPECT_TRUE(table.Close(h));
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(table.Close(h));
  EXPECT_EQ(table.Get<std::string>(h), nullptr);

  // A closed handle does not come back for a new object.
  std::set<std::uint32_t> seen{h};
  for (int i = 0; i < 100; ++i) {
    const std::uint32_t n = table.Add(std::make_shared<int>(i));
    EXPECT_TRUE(seen.insert(n).second);
    table.Close(n);
  }
}

// A notification record keeps the 32-bit handle of its event; the event is found through it.
TEST(HandleTableTest, EventsTravelAsHandles) {
  kj::base::StatusOr<Event> e = Event::Create("", true, false);
  ASSERT_TRUE(e.ok());
  const std::uint32_t h = HandleTable::Process().Add(std::make_shared<Event>(e.value()));
  std::shared_ptr<Event> found = HandleTable::Process().Get<Event>(h);
  ASSERT_NE(found, nullptr);
  found->Set();
  EXPECT_EQ(e.value().Wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(HandleTable::Process().Close(h));
}

// A registered buffer is found only for as many bytes as it was registered with, and only
// through its own handle; releasing leaves other kinds of handle alone.
TEST(HandleTableTest, RegisteredBuffersAreBoundedByTheirSize) {
  std::uint8_t bytes[16] = {};
  const std::uint32_t h = RegisterBuffer(bytes, sizeof bytes);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(FindBuffer(h, 16).data, bytes);
  EXPECT_EQ(FindBuffer(h, 16).bytes, 16u);
  EXPECT_EQ(FindBuffer(h, 17).data, nullptr);
  EXPECT_EQ(FindBuffer(0, 0).data, nullptr);
  EXPECT_EQ(RegisterBuffer(nullptr, 4), 0u);
  EXPECT_EQ(RegisterBuffer(bytes, 0), 0u);

  const std::uint32_t other = HandleTable::Process().Add(std::make_shared<int>(7));
  EXPECT_EQ(FindBuffer(other, 0).data, nullptr);
  ReleaseBuffer(other);
  EXPECT_NE(HandleTable::Process().Get<int>(other), nullptr);
  HandleTable::Process().Close(other);

  ReleaseBuffer(h);
  EXPECT_EQ(FindBuffer(h, 1).data, nullptr);
}

}  // namespace
}  // namespace platform::win
