// The library loads its modules from its own folder only. The test renames a module of the shared
// driver folder away for a moment, so it runs alone (its own program, serial in CTest): a test
// running beside it would miss the module too.
#include "chequeapi_fixture.h"

namespace chequeapi_test {
namespace {

class SessionTest : public ChequeApiTest {
 protected:
  void SetUp() override {
    ChequeApiTest::SetUp();
    LoadLibrary();
  }
};

TEST_F(SessionTest, MissingDeviceCoreModuleIsTheParamResult) {
  // With the device core renamed away the open fails cleanly and a later open still works.
  const std::string core = DriverPath("libEngineHub.so");
  const std::string aside = DriverPath("libEngineHub.so.aside");
  std::filesystem::rename(core, aside);
  const std::int32_t rc = Open();
  std::filesystem::rename(aside, core);
  EXPECT_EQ(rc, ERR_PARAM);
  const std::int32_t h = Open();
  EXPECT_EQ(h, 1);
  EXPECT_EQ(Close(h), 0);
}

}  // namespace
}  // namespace chequeapi_test
