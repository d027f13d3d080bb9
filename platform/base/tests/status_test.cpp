#include "platform/base/status.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/base/error.h"

namespace kj::base {
namespace {

StatusOr<int> Parse(int x) {
  if (x < 0) return Status(87, "Parse", "negative");
  return x * 2;
}

TEST(StatusTest, CarriesCodeSourceAndDescription) {
  Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.ToString(), "OK");
  Status bad(20001, "ScannerComm", "no reply");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.code(), 20001);
  EXPECT_EQ(bad.ToString(), "ScannerComm: no reply (20001)");
  EXPECT_TRUE(Status::OkWithCode(16).ok());
  EXPECT_EQ(Status::OkWithCode(16).code(), 16);
}

TEST(StatusTest, StatusOrHoldsValueOrStatus) {
  auto good = Parse(21);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 42);
  auto bad = Parse(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().code(), 87);
  // A success status where a value was expected is itself a failure, never an empty value.
  StatusOr<int> empty{Status()};
  EXPECT_FALSE(empty.ok());
  StatusOr<std::unique_ptr<int>> moved{std::make_unique<int>(7)};
  std::unique_ptr<int> p = std::move(moved).value();
  EXPECT_EQ(*p, 7);
}

TEST(StatusTest, ErrorBaseRoundTripsThroughStatus) {
  try {
    throw Error(Status(static_cast<std::int32_t>(0x80040400), "KJSessionManager", "not connected"));
  } catch (const Error& e) {
    EXPECT_EQ(e.number32(), static_cast<std::int32_t>(0x80040400));
    EXPECT_EQ(e.source(), "KJSessionManager");
    EXPECT_STREQ(e.what(), "not connected");
    EXPECT_EQ(e.ToStatus().description(), "not connected");
  }
}

}  // namespace
}  // namespace kj::base
