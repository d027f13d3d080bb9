#include "platform/base/status_macros.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kj::base {
namespace {

// Each step records that it ran; a failing step fails with its own code.
struct Steps {
  std::vector<std::string> ran;
  Status Do(const std::string& name, int code = 0) {
    ran.push_back(name);
    return code == 0 ? Status() : Status(code, name, "failed");
  }
  StatusOr<std::unique_ptr<int>> Make(const std::string& name, int value, int code = 0) {
    ran.push_back(name);
    if (code != 0) return Status(code, name, "failed");
    return std::make_unique<int>(value);
  }
};

Status Sequence(Steps& s, int fail_at) {
  KJ_RETURN_IF_ERROR(s.Do("a", fail_at == 1 ? 11 : 0));
  KJ_RETURN_IF_ERROR(s.Make("b", 0, fail_at == 2 ? 22 : 0));
  KJ_RETURN_IF_ERROR(s.Do("c", fail_at == 3 ? 33 : 0));
  return Status();
}

StatusOr<int> Sum(Steps& s, int fail_at) {
  KJ_ASSIGN_OR_RETURN(auto first, s.Make("x", 3, fail_at == 1 ? 44 : 0));
  int second = 0;
  KJ_ASSIGN_OR_RETURN(std::unique_ptr<int> owned, s.Make("y", 4, fail_at == 2 ? 55 : 0));
  second = *owned;
  KJ_RETURN_IF_ERROR(s.Do("z", fail_at == 3 ? 66 : 0));
  return *first + second;
}

TEST(StatusMacrosTest, TheFirstFailureIsReturnedUnchangedAndNothingAfterItRuns) {
  const struct {
    int fail_at;
    std::vector<std::string> ran;
    int code;
    const char* source;
  } cases[] = {
      {0, {"a", "b", "c"}, 0, ""},
      {1, {"a"}, 11, "a"},
      {2, {"a", "b"}, 22, "b"},
      {3, {"a", "b", "c"}, 33, "c"},
  };
  for (const auto& c : cases) {
    Steps s;
    const Status st = Sequence(s, c.fail_at);
    EXPECT_EQ(s.ran, c.ran) << c.fail_at;
    EXPECT_EQ(st.ok(), c.code == 0) << c.fail_at;
    EXPECT_EQ(st.code(), c.code) << c.fail_at;
    EXPECT_EQ(st.source(), c.source) << c.fail_at;
  }
}

TEST(StatusMacrosTest, AssignMovesTheValueOutOrReturnsTheFailure) {
  const struct {
    int fail_at;
    std::vector<std::string> ran;
    int code;
  } cases[] = {
      {0, {"x", "y", "z"}, 0},
      {1, {"x"}, 44},
      {2, {"x", "y"}, 55},
      {3, {"x", "y", "z"}, 66},
  };
  for (const auto& c : cases) {
    Steps s;
    const StatusOr<int> sum = Sum(s, c.fail_at);
    EXPECT_EQ(s.ran, c.ran) << c.fail_at;
    if (c.code == 0) {
      ASSERT_TRUE(sum.ok()) << sum.status().ToString();
      EXPECT_EQ(*sum, 7);
    } else {
      ASSERT_FALSE(sum.ok());
      EXPECT_EQ(sum.status().code(), c.code) << c.fail_at;
      EXPECT_EQ(sum.status().description(), "failed");
    }
  }
}

TEST(StatusMacrosTest, TheExpressionIsEvaluatedOnce) {
  int calls = 0;
  auto failing = [&calls] {
    ++calls;
    return Status(5, "once", "failed");
  };
  auto run = [&]() -> Status {
    KJ_RETURN_IF_ERROR(failing());
    return Status();
  };
  EXPECT_EQ(run().code(), 5);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kj::base
