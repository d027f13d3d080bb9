// The process's first-family driver: the installed one wins, the libusb back end otherwise,
// and that back end takes only the devices its setting names.
#include "platform/devices/ff_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace drv = platform::devices::ffdriver;

class NoDevices : public drv::Driver {
 public:
  std::int32_t Interfaces(std::vector<std::string>* paths) override {
    paths->clear();
    return drv::kOk;
  }
  std::int32_t OpenPipe(const std::string&, std::string_view, std::unique_ptr<drv::Pipe>*) override {
    return drv::kNotFound;
  }
  void SetChangeHandler(ChangeHandler) override {}
};

TEST(FfDriverTest, TheInstalledDriverWinsUntilRemoved) {
  auto mine = std::make_shared<NoDevices>();
  drv::SetProcessDriver(mine);
  EXPECT_EQ(drv::ProcessDriver(), mine);
  drv::SetProcessDriver(nullptr);
  EXPECT_NE(drv::ProcessDriver(), mine);
}

TEST(FfDriverTest, LibusbTakesOnlyConfiguredDevices) {
  for (const char* ids : {"", "zzzz:0001", "04b8:0e01x"}) {
    ::setenv("KJ_FFUSB_IDS", ids, 1);
    std::unique_ptr<drv::Driver> driver = drv::MakeLibusbDriver();
    if (!driver) GTEST_SKIP() << "libusb cannot start here";
    std::vector<std::string> paths{"stale"};
    EXPECT_EQ(driver->Interfaces(&paths), drv::kOk);
    EXPECT_TRUE(paths.empty()) << ids;  // no id names a device: nothing is taken
    std::unique_ptr<drv::Pipe> pipe;
    EXPECT_EQ(driver->OpenPipe("usb:1-1", "XX", &pipe), drv::kNotFound);
  }
  ::unsetenv("KJ_FFUSB_IDS");
}

}  // namespace
