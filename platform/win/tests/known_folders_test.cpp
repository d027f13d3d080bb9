/*
 * Checks how Windows paths, profile variables and known folders land under one data root in the
 * native file system. The tests move that root with scoped overrides and change the environment
 * through ScopedEnv, so the expected paths do not depend on the account that runs them. Both kinds
 * of change reach the whole process, so each test makes them before it asks for a path.
 */
#include "platform/win/known_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace platform::win {
namespace {

namespace fs = std::filesystem;

// Restores one environment variable at the end of a test.
class ScopedEnv {
 public:
  // Saves the old value before changing it; a null value unsets the variable. Only the pointer to
  // the name is kept, so the name must outlive the object, as a string literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // No value means the variable was unset, which differs from set but empty; the destructor then
  // unsets it again.
  std::optional<std::string> old_;
};

TEST(KnownFoldersTest, WindowsPathsMapUnderTheRoot) {
  ScopedTempDataRoot root;
  const fs::path r = root.path();
  // Asked after the temporary root is in place, so the path lies under it. A Windows tail appended
  // to this native path must keep the prefix and only have its backslashes turned.
  const fs::path all_users = KnownFolderPath(KnownFolder::kAllUsersProfile);
  // A leading backslash without a drive counts as drive C, and the drive letter is lowered:
  // "d:/data//x.txt" becomes drive_d/data/x.txt, with the doubled separator collapsed. Relative
  // paths stay relative.
  struct Case {
    std::string windows;
    fs::path native;
  } cases[] = {
      // The default log folder when the profile variable is empty.
      {"\\Application Data\\Plenar\\Plenar KJ\\Logs\\error_log.txt",
       r / "drive_c/Application Data/Plenar/Plenar KJ/Logs/error_log.txt"},
      {"C:\\Program Files\\KJ\\", r / "drive_c/Program Files/KJ"},
      {"d:/data//x.txt", r / "drive_d/data/x.txt"},
      {"\\..\\..\\etc\\passwd", r / "drive_c/etc/passwd"},  // no climbing out of the drive
      {"C:\\a\\.\\b\\..\\c", r / "drive_c/a/c"},
      {"\\\\server\\share\\f.txt", r / "unc/server/share/f.txt"},
      {all_users.string() + "\\Application Data\\Plenar\\Plenar KJ\\Logs",
       all_users / "Application Data/Plenar/Plenar KJ/Logs"},
      {"/var/tmp/native name.txt", "/var/tmp/native name.txt"},
      {"logs\\\\today.txt", "logs/today.txt"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToNativePath(c.windows), c.native) << c.windows;
}

TEST(KnownFoldersTest, ProfileVariablesNamePrivateFoldersUnlessTheEnvironmentSetsThem) {
  ScopedTempDataRoot root;
  // An inherited value would win over the folder under the root, as the /srv/profiles/all case
  // below shows, so both variables are unset first.
  ScopedEnv unset_all("ALLUSERSPROFILE", nullptr);
  ScopedEnv unset_user("USERPROFILE", nullptr);

  const std::string all_users = GetEnvironmentVariable("allUsersProfile");
  EXPECT_EQ(fs::path(all_users), root.path() / "AllUsers");
  struct stat st {};
  ASSERT_EQ(::stat(all_users.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::path(GetEnvironmentVariable("USERPROFILE")), root.path() / "User");
  EXPECT_EQ(fs::path(GetEnvironmentVariable("APPDATA")), root.path() / "User/Application Data");
  EXPECT_EQ(KnownFolderPath(KnownFolder::kProgram), root.path() / "Program");
  EXPECT_TRUE(fs::is_directory(root.path() / "Program"));

  ScopedEnv set_all("ALLUSERSPROFILE", "/srv/profiles/all");
  EXPECT_EQ(GetEnvironmentVariable("ALLUSERSPROFILE"), "/srv/profiles/all");
  EXPECT_EQ(GetEnvironmentVariable("KJ_SURELY_UNSET_VARIABLE"), "");
}

TEST(KnownFoldersTest, RootComesFromTheEnvironmentWithoutOverride) {
  {
    ScopedEnv root("KJ_DATA_ROOT", "/srv/kj-data");
    EXPECT_EQ(DataRoot(), fs::path("/srv/kj-data"));
    ScopedDataRoot moved("/tmp/elsewhere");
    EXPECT_EQ(DataRoot(), fs::path("/tmp/elsewhere"));
  }
  // The lookup falls back step by step: without KJ_DATA_ROOT it uses XDG_DATA_HOME plus kj, and
  // without that too, HOME plus .local/share/kj.
  ScopedEnv no_root("KJ_DATA_ROOT", nullptr);
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/home/someone/.data");
    EXPECT_EQ(DataRoot(), fs::path("/home/someone/.data/kj"));
  }
  ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(DataRoot(), fs::path("/home/someone/.local/share/kj"));
}

TEST(KnownFoldersTest, TempRootIsRemovedWithItsFiles) {
  fs::path kept;
  {
    ScopedTempDataRoot root;
    kept = root.path();
    // Asking for the folder creates it, so the removal has something inside the root to take
    // along.
    KnownFolderPath(KnownFolder::kUserProfile);
    EXPECT_TRUE(fs::is_directory(kept / "User"));
  }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace platform::win
