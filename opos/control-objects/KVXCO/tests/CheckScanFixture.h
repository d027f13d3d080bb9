// Test support for the check-scan application's path through the registered servers: the
// service object, the control object and the TIFF object registered as an installation registers
// them (kj_regsvr on each library) in a registry of the test's own, and an OPOS device of the
// test program's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "KVXCO/DAZIDUZ.h"
#include "OposCommon/OposConstants.h"
#include "Recorder.h"
#include "platform/com/class_registry.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/win/registry.h"

namespace KVXCO::testing {

class RegisteredServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* server : {KVXSO_SERVER, KVXCO_SERVER, KVXTIFF_SERVER}) {
      ASSERT_EQ(pc::testing::RunWithRoot(root_.path(), {KJ_REGSVR, server}), 0) << server;
    }
    // The claim is arbitrated between processes by an event named after the logical device,
    // so this process's device is a copy of the registered key under a name of its own (other
    // test programs on the machine claim "DERODE").
    const std::string class_key = std::string(opos::kOposRegistryRoot) + "\\MICR\\";
    auto registered = win::RegKey::Open(win::Hive::kLocalMachine, class_key + "DERODE");
    ASSERT_TRUE(registered.ok());
    auto key = win::RegKey::Create(win::Hive::kLocalMachine, class_key + device_);
    ASSERT_TRUE(key.ok());
    for (std::uint32_t i = 0;; ++i) {
      auto value = registered.value.EnumValue(i);
      if (!value.ok()) break;
      ASSERT_EQ(key.value.SetValue(value.value.name, value.value.type, value.value.data),
                win::ERROR_SUCCESS);
    }
  }

  // The control object as an application creates it, from its registered server.
  pc::ComPtr<pc::IDispatch> CreateControl() {
    pc::ComPtr<pc::IDispatch> co;
    EXPECT_EQ(pc::CreateInstanceByProgID(kIndependentProgId, pc::IID_IDispatch, co.put_void()),
              pc::S_OK);
    return co;
  }

  win::ScopedTempDataRoot root_;
  const std::string device_ = "KJCheckScan" + std::to_string(::getpid());
};

}  // namespace KVXCO::testing
