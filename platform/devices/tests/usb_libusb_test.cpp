// The libusb back end on the machine's real buses: no scanner is expected, only that the buses
// are read without error and that the paths it makes name the devices it lists.
#include <gtest/gtest.h>

#include <set>

#include "platform/devices/usb.h"

namespace usb = platform::devices::usb;

TEST(LibusbBus, EnumeratesTheMachineWithUniquePaths) {
  auto bus = usb::MakeLibusbBus();
  if (!bus) GTEST_SKIP() << "libusb cannot start here (no usbfs)";
  std::vector<usb::UsbDeviceInfo> devices;
  ASSERT_EQ(bus->Enumerate(&devices), usb::UsbResult::kOk);
  std::set<std::string> paths;
  for (const auto& d : devices) {
    EXPECT_EQ(d.path.rfind("usb:", 0), 0u) << d.path;
    EXPECT_TRUE(paths.insert(d.path).second) << "duplicate path " << d.path;
  }
  EXPECT_EQ(bus->Open("usb:no-such-device"), nullptr);
}

TEST(LibusbBus, HotplugHandlerCanBeSetAndRemoved) {
  auto bus = usb::MakeLibusbBus();
  if (!bus) GTEST_SKIP() << "libusb cannot start here";
  bus->SetHotplugHandler([](bool, const usb::UsbDeviceInfo&) {});
  bus->SetHotplugHandler({});
}
