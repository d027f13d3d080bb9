// The loader as its callers use it: PartHub loaded by its absolute path, exports bound by name.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "parthub/module.h"

namespace {

// The caller's copy of the operation table in test_module.cpp. The tests reach the table through
// an untyped pointer, so the compiler can't compare the two: members must keep the module's order
// and signatures, or a call lands on the wrong function.
struct TestOperations {
  int32_t (*Add)(ModuleInstance* self, int32_t a, int32_t b);
  int32_t (*Calls)(ModuleInstance* self);
  void (*Destroy)(ModuleInstance* self, int32_t flags);
};

// An empty result means the folder could not be read; TearDown then has nothing to go back to.
std::string Cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

class PartHubTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this method early but TearDown still runs, so the members start out
  // null or empty and are tested there.
  void SetUp() override {
    hub_ = ::dlopen(KJ_PARTHUB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hub_, nullptr) << ::dlerror();
    load_ = reinterpret_cast<MV_LoadModuleFn>(::dlsym(hub_, "MV_LoadModule"));
    create_ = reinterpret_cast<MV_CreateInstanceFn>(::dlsym(hub_, "MV_CreateInstance"));
    delete_ = reinterpret_cast<MV_DeleteInstanceFn>(::dlsym(hub_, "MV_DeleteInstance"));
    free_ = reinterpret_cast<MV_FreeModuleFn>(::dlsym(hub_, "MV_FreeModule"));
    ASSERT_TRUE(load_ && create_ && delete_ && free_);
    start_ = Cwd();
    // Every test starts from a folder other than the driver folder, so a load that switched and
    // did not return shows up in Cwd().
    ASSERT_EQ(::chdir("/"), 0);
  }
  void TearDown() override {
    if (!start_.empty()) {
      EXPECT_EQ(::chdir(start_.c_str()), 0);
    }
    if (hub_ != nullptr) ::dlclose(hub_);
  }

  // What the module saw as its current folder while it initialised.
  std::string InitFolder(ModuleHandle module) {
    // The module's own export, reached through the same loaded copy.
    void* lib = ::dlopen((std::string(KJ_DRIVER_DIR) + "/libPartHubTestModule.so").c_str(),
                         RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD yields a handle only when the module is already in the process. It also adds a
    // reference, which must be dropped here or the module would outlive free_.
    if (lib == nullptr || module == 0) return "<not loaded>";
    auto folder = reinterpret_cast<const char* (*)()>(::dlsym(lib, "TestModuleInitFolder"));
    // Copied before dlclose, because the pointer leads into the module's own static array.
    std::string text = folder();
    ::dlclose(lib);
    return text;
  }

  void* hub_ = nullptr;
  MV_LoadModuleFn load_ = nullptr;
  MV_CreateInstanceFn create_ = nullptr;
  MV_DeleteInstanceFn delete_ = nullptr;
  MV_FreeModuleFn free_ = nullptr;
  std::string start_;
};

TEST_F(PartHubTest, FolderWithOrWithoutClosingSeparatorIsCurrentDuringTheLoad) {
  const std::string dir = KJ_DRIVER_DIR;
  // The loader adds a separator to the first spelling, keeps the second, and turns the third's
  // backslash into a slash before joining.
  for (const std::string& folder : {dir, dir + "/", dir + "\\"}) {
    SCOPED_TRACE(folder);
    const ModuleLocation where{"PartHubTestModule.dll", folder.c_str()};
    const ModuleHandle module = load_(&where);
    ASSERT_NE(module, 0u);
    // getcwd reports a path without symbolic links, hence the canonical form on this side.
    EXPECT_EQ(InitFolder(module), std::filesystem::canonical(dir).string());
    EXPECT_EQ(Cwd(), "/");
    // Freed in each pass: the folder is recorded by a constructor function, which runs again only
    // if the module is really loaded anew.
    EXPECT_NE(free_(module), 0);
  }
}

TEST_F(PartHubTest, NullFolderLoadsFromPartHubsFolderAndRestoresTheCurrentOne) {
  const ModuleLocation where{"PartHubTestModule.dll", nullptr};
  const ModuleHandle module = load_(&where);
  ASSERT_NE(module, 0u);
  // Holds only while PartHub and the test module are installed in the same folder.
  EXPECT_EQ(InitFolder(module), std::filesystem::canonical(KJ_DRIVER_DIR).string());
  EXPECT_EQ(Cwd(), "/");
  EXPECT_NE(free_(module), 0);
}

TEST_F(PartHubTest, EmptyFolderTakesTheBareNameFromPartHubsFolderWithoutSwitching) {
  const ModuleLocation where{"PartHubTestModule.dll", ""};
  const ModuleHandle module = load_(&where);
  ASSERT_NE(module, 0u);
  EXPECT_EQ(InitFolder(module), "/");
  EXPECT_NE(free_(module), 0);
}

TEST_F(PartHubTest, FailedLoadsAnswerZeroAndLeaveTheCurrentFolder) {
  const std::string dir = KJ_DRIVER_DIR;
  // Names are rewritten before the lookup: "libc.so.6" ends in neither ".so" nor ".dll", so it
  // becomes "liblibc.so.6.so" in PartHub's folder. The relative folder is resolved against "/",
  // where SetUp left the process.
  const ModuleLocation cases[] = {
      {"NoSuchModule.dll", dir.c_str()},   // missing file
      {"NoSuchModule.dll", nullptr},       // missing in PartHub's folder
      {"NoSuchModule.dll", ""},            // never looked up along a search path
      {"libc.so.6", ""},                   // a system library is not a driver module
      {"../PartHubTestModule.dll", ""},    // no folder part in the name
      {nullptr, dir.c_str()},              // no name
      {"PartHubTestModule.dll", "relative/folder"},
      {"PartHubTestModule.dll", "/no/such/folder"},
  };
  for (const ModuleLocation& where : cases) {
    SCOPED_TRACE(where.fileName != nullptr ? where.fileName : "(null)");
    EXPECT_EQ(load_(&where), 0u);
    EXPECT_EQ(Cwd(), "/");
  }
  EXPECT_EQ(load_(nullptr), 0u);
}

TEST_F(PartHubTest, InstanceRunsItsOperationsAndIsDeletedThroughTheModule) {
  const ModuleLocation where{"PartHubTestModule.dll", ""};
  const ModuleHandle module = load_(&where);
  ASSERT_NE(module, 0u);
  ModuleInstance* instance = create_(module, 0);
  ASSERT_NE(instance, nullptr);
  auto* ops = static_cast<const TestOperations*>(instance->operations);
  EXPECT_EQ(ops->Add(instance, 40, 2), 42);
  // Add raised the counter; Calls only reads it.
  EXPECT_EQ(ops->Calls(instance), 1);

  void* lib = ::dlopen((std::string(KJ_DRIVER_DIR) + "/libPartHubTestModule.so").c_str(),
                       RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto deleted = reinterpret_cast<int (*)()>(::dlsym(lib, "TestModuleDeleted"));
  // The count lives in the module's static data, so the checks compare against a starting value
  // rather than zero.
  const int before = deleted();
  delete_(module, instance, 0);
  EXPECT_EQ(deleted(), before + 1);
  // Called directly because MV_DeleteInstance returns on a null instance before it reaches this
  // export.
  auto module_delete =
      reinterpret_cast<DeleteModuleInstanceFn>(::dlsym(lib, "DeleteModuleInstance"));
  EXPECT_EQ(module_delete(0, nullptr), 0);  // a null instance is left alone
  EXPECT_EQ(deleted(), before + 1);
  delete_(module, nullptr, 0);
  // The instance is already freed; handle 0 makes the loader return before it touches the pointer.
  delete_(0, instance, 0);  // ignored: no module
  ::dlclose(lib);

  EXPECT_NE(free_(module), 0);
  EXPECT_EQ(free_(module), 0);  // the handle is gone
}

TEST_F(PartHubTest, CreateAnswersNullWithoutAModuleOrItsFactory) {
  EXPECT_EQ(create_(0, 0), nullptr);
  EXPECT_EQ(create_(0x7FFFFFF0, 0), nullptr);
  const ModuleLocation where{"PartHubTestPlain.dll", ""};
  const ModuleHandle plain = load_(&where);
  ASSERT_NE(plain, 0u);
  EXPECT_EQ(create_(plain, 0), nullptr);
  int dummy = 0;
  // Any non-null address gets past the null check, so the call reaches the export lookup; the
  // address itself is not read.
  delete_(plain, reinterpret_cast<ModuleInstance*>(&dummy), 0);  // no export: nothing happens
  EXPECT_NE(free_(plain), 0);
}

}  // namespace
