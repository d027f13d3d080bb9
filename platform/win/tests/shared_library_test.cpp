/*
 * Exercises library loading, export lookup, Windows-style error statuses and the mapping of module
 * names to library paths. The loading tests start from one absolute path fixed at build time and
 * go from a loaded library to its exports. Failures are followed through the status they return,
 * down to code, name and kind. The folder test changes a process-wide environment variable, so it
 * must put the old setting back before it ends.
 */
#include "platform/win/shared_library.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win/debug_trace.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

const fs::path kModule = KJ_TEST_MODULE_PATH;

TEST(SharedLibraryTest, LoadsOurLibraryByAbsolutePathAndFindsItsExports) {
  auto lib = SharedLibrary::Load(kModule);
  // Comparing the code instead of ok() prints the Windows code on failure, and the ASSERT stops
  // the test before value() is used.
  ASSERT_EQ(lib.status().code(), ERROR_SUCCESS);
  auto add = lib.value()->Function<int(int, int)>("KjTestModuleAdd");
  ASSERT_TRUE(add.ok());
  EXPECT_EQ((*add)(40, 2), 42);
  EXPECT_EQ(lib.value()->Symbol("KjTestModuleMissing").status().code(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(lib.value()->Symbol("").status().code(), ERROR_PROC_NOT_FOUND);

  // A second load is the same copy of the library.
  auto again = SharedLibrary::Load(kModule);
  ASSERT_TRUE(again.ok());
  auto next1 = lib.value()->Function<int()>("KjTestModuleNextCount");
  auto next2 = again.value()->Function<int()>("KjTestModuleNextCount");
  // The count is compared with its own earlier result, so calls made before do not matter: if this
  // returns 5, the second handle must return 6. A separately loaded copy would keep a counter of
  // its own.
  const int first = (*next1)();
  EXPECT_EQ((*next2)(), first + 1);
}

TEST(SharedLibraryTest, AFailureIsAStatusWithTheWindowsCodeAndItsName) {
  // The path is absolute, so the load gets past the name check and fails because the file is
  // missing.
  const kj::base::Status missing =
      SharedLibrary::Load(kModule.parent_path() / "libnone.so").status();
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.code(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(missing.source(), "SharedLibrary");
  EXPECT_EQ(missing.description(), "ERROR_MOD_NOT_FOUND");
  EXPECT_EQ(missing.kind(), kj::base::StatusKind::kNotFound);
  auto lib = SharedLibrary::Load(kModule);
  ASSERT_TRUE(lib.ok());
  EXPECT_EQ((*lib)->Function<int()>("KjTestModuleMissing").status().ToString(),
            kj::base::Status(ERROR_PROC_NOT_FOUND, "SharedLibrary", "ERROR_PROC_NOT_FOUND")
                .ToString());
  // A code without a known name still gets a readable one, built from its number.
  EXPECT_EQ(WinErrorName(4242), "ERROR_4242");
}

// Each Windows code has one kind, whoever reports it; the code and its name stay as they were.
TEST(WinErrorTest, WindowsCodesHaveTheirKind) {
  using K = kj::base::StatusKind;
  const struct {
    std::int32_t code;
    K kind;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, K::kNotFound},   {ERROR_PATH_NOT_FOUND, K::kNotFound},
      {ERROR_KEY_DELETED, K::kNotFound},      {ERROR_ACCESS_DENIED, K::kPermissionDenied},
      {ERROR_ALREADY_EXISTS, K::kAlreadyExists}, {ERROR_TIMEOUT, K::kTimedOut},
      {ERROR_INVALID_PARAMETER, K::kInvalidArgument}, {ERROR_CANCELLED, K::kCancelled},
      {4242, K::kUnknown},
  };
  for (const auto& c : cases) {
    const kj::base::Status s = WinFailure(c.code, "Registry");
    EXPECT_EQ(s.kind(), c.kind) << c.code;
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.description(), WinErrorName(c.code));
    // The extra detail argument must not change the kind.
    EXPECT_EQ(WinFailure(c.code, "Registry", "HKLM\\x").kind(), c.kind) << c.code;
  }
}

TEST(SharedLibraryTest, RefusesNamesTheSystemWouldSearchFor) {
  // Must exist before the loads below, since it collects what they trace.
  ScopedTraceCapture trace;
  struct Case {
    fs::path path;
    std::int32_t code;
  } cases[] = {
      {"libc.so.6", ERROR_INVALID_PARAMETER},  // loadable from the search path, still refused
      {"KVXRecog.dll", ERROR_INVALID_PARAMETER},
      {"./libsomething.so", ERROR_INVALID_PARAMETER},
      {fs::path(kModule).filename(), ERROR_INVALID_PARAMETER},
      {"", ERROR_INVALID_PARAMETER},
      {kModule.parent_path() / "libnot_there.so", ERROR_MOD_NOT_FOUND},
      {kModule.parent_path(), ERROR_MOD_NOT_FOUND},  // a folder
      {"/etc/hostname", ERROR_MOD_NOT_FOUND},        // not a library
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharedLibrary::Load(c.path).status().code(), c.code) << c.path;
  }
  // Of the eight cases just one leaves a line: the five refused names, the missing file and the
  // folder fail silently.
  ASSERT_EQ(trace.lines().size(), 1u);  // the loader's reason for the file that is no library
  EXPECT_NE(trace.lines()[0].find("/etc/hostname"), std::string::npos);
}

TEST(SharedLibraryTest, ModuleNamesMapIntoOurLibraryFolder) {
  const char* old = std::getenv("KJ_LIBRARY_DIR");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("KJ_LIBRARY_DIR", "/opt/kj/lib", 1);
  EXPECT_EQ(OwnLibraryPath("KVXRecog.dll"), fs::path("/opt/kj/lib/libKVXRecog.so"));
  // The extension is dropped whatever its case, then "lib" and ".so" are put around the rest.
  EXPECT_EQ(OwnLibraryPath("KVXSorl_AgentDll.DLL"), fs::path("/opt/kj/lib/libKVXSorl_AgentDll.so"));
  EXPECT_EQ(OwnLibraryPath("Revavu"), fs::path("/opt/kj/lib/libRevavu.so"));
  // Names with a separator, drive or parent step, or with nothing before the extension, give an
  // empty path, so no result can lie outside the folder.
  for (const char* bad : {"", "..\\evil.dll", "sub/x.dll", "C:x.dll", "..", ".dll"}) {
    EXPECT_EQ(OwnLibraryPath(bad), fs::path()) << bad;
  }
  ::setenv("KJ_LIBRARY_DIR", "relative/lib", 1);  // only an absolute folder is taken
  EXPECT_EQ(OwnLibraryFolder(), fs::read_symlink("/proc/self/exe").parent_path());
  // A variable that was unset is removed again, not left as an empty string.
  if (old != nullptr) {
    ::setenv("KJ_LIBRARY_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("KJ_LIBRARY_DIR");
  }
}

}  // namespace
}  // namespace platform::win
