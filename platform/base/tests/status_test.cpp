#include "platform/base/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>
#include <memory>

#include "platform/base/errno_status.h"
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

TEST(StatusTest, KindIsKeptThroughEveryCopyAndRewording) {
  const Status bad(StatusKind::kNotFound, 2, "Registry", "ERROR_FILE_NOT_FOUND");
  EXPECT_EQ(bad.kind(), StatusKind::kNotFound);
  EXPECT_TRUE(bad.Is(StatusKind::kNotFound));
  EXPECT_FALSE(bad.Is(StatusKind::kTimedOut));
  // A layer that puts its own name or words on a failure passes its kind and code on.
  const Status told = bad.WithSource("Scanner setup").WithDescription("no settings key");
  EXPECT_EQ(told.kind(), StatusKind::kNotFound);
  EXPECT_EQ(told.code(), 2);
  EXPECT_EQ(told.ToString(), "Scanner setup: no settings key (2)");
  // The main program's exception carries it there and back.
  const Error raised(told);
  EXPECT_EQ(raised.kind(), StatusKind::kNotFound);
  EXPECT_EQ(raised.ToStatus().kind(), StatusKind::kNotFound);
  StatusOr<int> none{told};
  EXPECT_EQ(none.status().kind(), StatusKind::kNotFound);
  // A success has no kind, even one that carries a code, and stays a success when reworded.
  EXPECT_EQ(Status::OkWithCode(16).kind(), StatusKind::kUnknown);
  EXPECT_FALSE(Status().Is(StatusKind::kUnknown));
  EXPECT_TRUE(Status::OkWithCode(16).WithDescription("x").ok());
  // A maker that does not say is honest about it; a missing value is our own fault.
  EXPECT_EQ(Status(5, "x", "y").kind(), StatusKind::kUnknown);
  EXPECT_EQ(StatusOr<int>(Status()).status().kind(), StatusKind::kInternal);
  EXPECT_EQ(StatusKindName(StatusKind::kTimedOut), "timed out");
}

TEST(StatusTest, SystemCallFailuresGetTheirKindFromTheErrorNumber) {
  const struct {
    int error;
    StatusKind kind;
  } cases[] = {
      {ENOENT, StatusKind::kNotFound},         {ENOTDIR, StatusKind::kNotFound},
      {EACCES, StatusKind::kPermissionDenied}, {EROFS, StatusKind::kPermissionDenied},
      {EEXIST, StatusKind::kAlreadyExists},    {ETIMEDOUT, StatusKind::kTimedOut},
      {ECONNREFUSED, StatusKind::kUnavailable}, {ENOSPC, StatusKind::kResourceExhausted},
      {EINVAL, StatusKind::kInvalidArgument},  {EIO, StatusKind::kUnknown},
  };
  for (const auto& c : cases) {
    const Status s = ErrnoFailure(c.error, "File", "open");
    EXPECT_EQ(s.kind(), c.kind) << c.error;
    EXPECT_EQ(s.code(), c.error);
    EXPECT_EQ(ErrorCodeFailure(std::error_code(c.error, std::generic_category()), "File", "open")
                  .kind(),
              c.kind)
        << c.error;
  }
  // A code of another category is not read as an errno value.
  EXPECT_EQ(ErrorCodeFailure(std::make_error_code(std::io_errc::stream), "File", "read").kind(),
            StatusKind::kUnknown);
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
