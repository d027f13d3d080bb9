// The outside-tool helper keeps the text it hands to a program private and never lets a shell read
// its arguments: the text may hold the test card number.
#include "app/testing/outside_tool.h"

#include <gtest/gtest.h>

namespace a_PaymentFunctions {
namespace {

using testing::RunOnText;
using testing::ToolRun;

TEST(OutsideTool, TextFileAndItsFolderAreReadableByTheUserAlone) {
  const ToolRun run = RunOnText(
      {"sh", "-c", "stat -c %a \"$1\" \"$(dirname \"$1\")\"; cat \"$1\"", "sh"},
      "4111111111111111");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "600\n700\n4111111111111111");
}

TEST(OutsideTool, ArgumentsReachTheProgramUnchanged) {
  // Shell quoting, substitution and redirection characters stay plain text.
  const std::string hostile = "a' \"b\" $(echo x) `id` ; > /dev/null";
  const ToolRun run = RunOnText({"printf", "%s|%s", hostile}, "");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, hostile.size() + 1), hostile + "|");
}

TEST(OutsideTool, TheFolderIsGoneAfterTheRun) {
  const ToolRun run = RunOnText({"sh", "-c", "dirname \"$1\"", "sh"}, "x");
  ASSERT_EQ(run.status, 0);
  EXPECT_FALSE(std::filesystem::exists(run.out.substr(0, run.out.size() - 1)));
}

}  // namespace
}  // namespace a_PaymentFunctions
