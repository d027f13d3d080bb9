// The hopper folder: checks put there by another process (the vorla-hopper program) are taken
// oldest first, once, whole; files that are not checks are removed unread; the device core's
// document check sees what lies there.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "chequeapi/device_core.h"
#include "platform/win/known_folders.h"
#include "sim/vorla/engine_control.h"
#include "sim/vorla/hopper.h"
#include "sim/vorla/settings.h"

namespace {

namespace fs = std::filesystem;
using sim::vorla::ParseCheckFile;

int PutWithProgram(const fs::path& folder, const std::string& numbers) {
  const std::string command = std::string("'") + KJ_VORLA_HOPPER_PROGRAM + "' put '" +
                              folder.string() + "' " + numbers + " >/dev/null";
  return std::system(command.c_str());
}

void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(HopperFile, ReadsOnlyWhatItsFormatAllows) {
  // Texts written by hand from the format's rules (sim/vorla/hopper.h).
  struct Case {
    std::string text;
    bool taken;
  } cases[] = {
      {"micr=T021000021T 4455667788O 2044\naccount=4455667788\nserial=2044\n", true},
      {"micr=T021000021T 1O 7", true},   // the last line needs no end
      {"\nmicr=\n\n", true},             // a check the device reads no code line of
      {"account=1\n", false},            // no code line at all
      {"micr=1\nmicr=2\n", false},       // a key twice
      {"micr=1\nserial=1\nserial=2\n", false},
      {"micr=1\ncolour=blue\n", false},  // a key the device has no field for
      {"micr 1\n", false},               // no '='
      {"micr=1\r\n", false},             // only printable characters
      // Only what E-13B prints: digits, blanks, T O A D, and "?" for a spoiled character.
      {"micr=T0210?0021T 4455667788O 2044A0000012500AD1\n", true},
      {"micr=T021000021T 4455667788U 2044\n", false},
      {"micr=t021000021t\n", false},
      {"micr=" + std::string(81, '1') + "\n", false},
      {"micr=" + std::string(80, '1') + "\n", true},
      {"micr=1\n" + std::string(sim::vorla::kMaxCheckFileBytes, '\n'), false},  // too big
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCheckFile(c.text).has_value(), c.taken) << c.text.substr(0, 100);
  }
  const auto check = ParseCheckFile("micr=T1T 2O 3\ntransit=1\namount=0000012500\n");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->micr, "T1T 2O 3");
  EXPECT_EQ(check->fields[1], "0000012500");
  EXPECT_EQ(check->fields[5], "1");
  EXPECT_EQ(check->fields[0], "");
}

class HopperFolderTest : public ::testing::Test {
 protected:
  platform::win::ScopedTempDataRoot root_;
  fs::path folder_ = root_.path() / "hopper";
};

TEST_F(HopperFolderTest, ChecksFromAnotherProcessAreTakenOldestFirstAndOnce) {
  ASSERT_EQ(PutWithProgram(folder_, "021000021 4455667788 2044"), 0);
  ASSERT_EQ(PutWithProgram(folder_, "021000021 4455667788 2045"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the person's own hopper
  // The program refuses what no check could carry.
  EXPECT_NE(PutWithProgram(folder_, "02100002 4455667788 2046"), 0);
  EXPECT_NE(PutWithProgram(folder_, "021000021 44556677x8 2046"), 0);

  const sim::vorla::TakenChecks taken = sim::vorla::TakeChecks(folder_);
  EXPECT_TRUE(taken.refused.empty());
  ASSERT_EQ(taken.checks.size(), 2u);
  EXPECT_EQ(taken.checks[0].micr, "T021000021T 4455667788O 2044");
  EXPECT_EQ(taken.checks[0].fields[0], "4455667788");
  EXPECT_EQ(taken.checks[0].fields[3], "2044");
  EXPECT_EQ(taken.checks[0].fields[5], "021000021");
  EXPECT_EQ(taken.checks[1].fields[3], "2045");
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_TRUE(sim::vorla::TakeChecks(folder_).checks.empty());
  EXPECT_TRUE(sim::vorla::TakeChecks(root_.path() / "no such folder").checks.empty());
}

TEST_F(HopperFolderTest, FilesThatAreNotChecksAreRemovedUnreadAndOthersLeftAlone) {
  fs::create_directories(folder_);
  const fs::path outside = root_.path() / "secret.txt";
  Write(outside, "micr=not to be read through a link\n");
  fs::create_symlink(outside, folder_ / "check-1-link.txt");
  Write(folder_ / "check-2-garbage.txt", "this is no check\n");
  Write(folder_ / "check-3-big.txt",
        "micr=1\n" + std::string(sim::vorla::kMaxCheckFileBytes, '\n'));
  Write(folder_ / "check-4-good.txt", "micr=T021000021T 4455667788O 2044\n");
  Write(folder_ / ".check-5-half.txt.part", "micr=half");
  Write(folder_ / "notes.txt", "micr=not a check's name\n");

  const sim::vorla::TakenChecks taken = sim::vorla::TakeChecks(folder_);
  ASSERT_EQ(taken.checks.size(), 1u);
  EXPECT_EQ(taken.checks[0].micr, "T021000021T 4455667788O 2044");
  ASSERT_EQ(taken.refused.size(), 3u);
  EXPECT_EQ(taken.refused[0].rfind("check-1-link.txt: ", 0), 0u) << taken.refused[0];
  EXPECT_TRUE(fs::exists(outside));  // the link went, not what it pointed at
  EXPECT_FALSE(fs::exists(folder_ / "check-1-link.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "check-2-garbage.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "check-3-big.txt"));
  EXPECT_TRUE(fs::exists(folder_ / ".check-5-half.txt.part"));  // still being written
  EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
}

// The device core's document check ("is there paper?") answers from the folder as well.
TEST_F(HopperFolderTest, DeviceCoreSeesACheckPutIntoTheFolder) {
  ASSERT_EQ(sim::vorla::InstallDevice("QK-R4200U", "USB001"), 0);
  ASSERT_EQ(::setenv(sim::vorla::kHopperVariable, folder_.c_str(), 1), 0);
  struct Unset {
    ~Unset() { ::unsetenv(sim::vorla::kHopperVariable); }
  } unset;
  void* hub = ::dlopen(KJ_PARTHUB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(hub, nullptr);
  auto load = reinterpret_cast<MV_LoadModuleFn>(::dlsym(hub, "MV_LoadModule"));
  auto create = reinterpret_cast<MV_CreateInstanceFn>(::dlsym(hub, "MV_CreateInstance"));
  auto destroy = reinterpret_cast<MV_DeleteInstanceFn>(::dlsym(hub, "MV_DeleteInstance"));
  auto free_module = reinterpret_cast<MV_FreeModuleFn>(::dlsym(hub, "MV_FreeModule"));
  const ModuleLocation core_at{"EngineHub.dll", ""};
  const ModuleHandle module = load(&core_at);
  ASSERT_NE(module, 0u);
  auto* core = reinterpret_cast<EngineHubDevice*>(create(module, 0));
  ASSERT_NE(core, nullptr);
  void* control = ::dlopen(KJ_ENGINE_HUB_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(control, nullptr);
  reinterpret_cast<EngineHubSim_ResetFn>(::dlsym(control, "EngineHubSim_Reset"))();

  EXPECT_EQ(core->operations->CheckDocument(core, 0), -103);  // no paper, as the device says
  ASSERT_EQ(PutWithProgram(folder_, "021000021 4455667788 2044"), 0);
  EXPECT_EQ(core->operations->CheckDocument(core, 0), 0);
  EXPECT_TRUE(fs::is_empty(folder_));  // in the hopper now
  EXPECT_EQ(core->operations->CheckDocument(core, 0), 0);
  // A reset empties the hopper, the checks from the folder with the rest.
  reinterpret_cast<EngineHubSim_ResetFn>(::dlsym(control, "EngineHubSim_Reset"))();
  EXPECT_EQ(core->operations->CheckDocument(core, 0), -103);

  destroy(module, reinterpret_cast<ModuleInstance*>(core), 0);
  ::dlclose(control);
  free_module(module);
  ::dlclose(hub);
}

}  // namespace
