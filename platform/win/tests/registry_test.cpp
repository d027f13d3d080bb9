#include "platform/win/registry.h"
#include "platform/win/registry_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/known_folders.h"

namespace platform::win {
namespace {

using namespace std::string_literals;

constexpr char kSettings[] = "Software\\KestrunOrvalis\\KJ\\";

std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// "p<child>_<i>", built by appending (g++ 12 warns falsely on a chain of + here at -O3).
std::string ValueName(int child, int i) {
  std::string name = "p";
  name += std::to_string(child);
  name += '_';
  name += std::to_string(i);
  return name;
}

class RegistryTest : public ::testing::Test {
 protected:
  RegKey CreateKey(Hive hive, std::string_view path) {
    RegResult<RegKey> k = RegKey::Create(hive, path);
    EXPECT_EQ(k.code, ERROR_SUCCESS) << path;
    return std::move(k.value);
  }
  ScopedTempDataRoot root_;
};

TEST_F(RegistryTest, TextValuesKeepEveryByte) {
  RegKey key = CreateKey(Hive::kCurrentUser, kSettings + "Acme"s);
  const std::string cases[] = {
      AllBytes(),              // what an enciphered setting may hold
      "\0\0\x80\xFF"s,         // leading zeros
      "ends in zero\0"s,       // a closing zero that belongs to the text
      "",                      // empty text
      "plain",
  };
  for (const std::string& text : cases) {
    ASSERT_EQ(key.SetString("Password", text), ERROR_SUCCESS);
    RegResult<std::string> back = key.GetString("Password");
    ASSERT_EQ(back.code, ERROR_SUCCESS);
    EXPECT_EQ(back.value, text);
    // The raw value is the text and one closing NUL, as Windows' text calls store it.
    RegResult<RegValue> raw = key.QueryValue("Password");
    EXPECT_EQ(raw.value.type, RegType::kString);
    EXPECT_EQ(raw.value.data, text + '\0');
  }
  // Bytes written as they are come back as they are, without a NUL added or taken.
  ASSERT_EQ(key.SetValue("Raw", RegType::kString, AllBytes()), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryValue("Raw").value.data, AllBytes());
  ASSERT_EQ(key.SetValue("Empty", RegType::kBinary, ""), ERROR_SUCCESS);
  RegResult<RegValue> empty = key.QueryValue("Empty");
  EXPECT_EQ(empty.code, ERROR_SUCCESS);
  EXPECT_EQ(empty.value.type, RegType::kBinary);
  EXPECT_TRUE(empty.value.data.empty());
}

// The hive is a plain SQLite file: the sqlite3 shell reads the stored bytes back unchanged.
TEST_F(RegistryTest, HiveFileReadsBackWithTheSqliteShell) {
  RegKey key = CreateKey(Hive::kCurrentUser, kSettings + "Acme"s);
  ASSERT_EQ(key.SetValue("Cipher", RegType::kString, "\x00\x80\xFF\x41"s), ERROR_SUCCESS);
  const std::string cmd = "sqlite3 -readonly '" +
                          (root_.path() / "registry" / "current_user.db").string() +
                          "' \"SELECT type || ':' || hex(data) FROM vals WHERE name = 'Cipher'\"";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  EXPECT_EQ(::pclose(p), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(line), "1:0080FF41\n");
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  RegKey key = CreateKey(Hive::kCurrentUser, kSettings + "Acme Caf\xC3\xA9"s);
  ASSERT_EQ(key.SetString("Username", "u"), ERROR_SUCCESS);

  RegResult<RegKey> again =
      RegKey::Open(Hive::kCurrentUser, "SOFTWARE\\kestrunorvalis\\kj\\ACME CAF\xC3\x89");
  ASSERT_EQ(again.code, ERROR_SUCCESS);
  EXPECT_FALSE(again.value.created());
  EXPECT_EQ(again.value.GetString("USERNAME").value, "u");

  // Writing under another spelling replaces the value and keeps the first spelling.
  RegKey writable = CreateKey(Hive::kCurrentUser, kSettings + "acme café"s);
  ASSERT_EQ(writable.SetString("userNAME", "v"), ERROR_SUCCESS);
  RegResult<RegValueEntry> first = key.EnumValue(0);
  EXPECT_EQ(first.value.name, "Username");
  EXPECT_EQ(key.GetString("Username").value, "v");
  EXPECT_EQ(key.EnumValue(1).code, ERROR_NO_MORE_ITEMS);

  RegResult<RegKey> parent = RegKey::Open(Hive::kCurrentUser, "software\\KESTRUNORVALIS\\Kj");
  ASSERT_TRUE(parent.ok());
  EXPECT_EQ(parent.value.EnumKey(0).value, "Acme Caf\xC3\xA9");
}

TEST_F(RegistryTest, ResultCodesOfFailedCalls) {
  RegKey key = CreateKey(Hive::kLocalMachine, "SOFTWARE\\KVX Corporation\\KJ_ZiraviRirov");
  ASSERT_EQ(key.SetString("UpdateTerminalModel", std::string(2001, 'x')), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("CmdRetries", 3), ERROR_SUCCESS);
  ASSERT_TRUE(key.CreateSubKey("Child").ok());
  RegResult<RegKey> read_only = RegKey::Open(Hive::kLocalMachine, "SOFTWARE\\KVX Corporation");
  ASSERT_TRUE(read_only.ok());

  EXPECT_EQ(RegKey::Open(Hive::kLocalMachine, "SOFTWARE\\Missing").code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.QueryValue("Missing").code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.GetString("Missing").code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.DeleteValue("Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(read_only.value.SetString("X", "y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_only.value.CreateSubKey("New").code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_only.value.DeleteSubKey("KJ_ZiraviRirov"), ERROR_ACCESS_DENIED);  // has a child
  EXPECT_EQ(RegKey::Open(Hive::kLocalMachine, "SOFTWARE", KEY_QUERY_VALUE).value.EnumKey(0).code,
            ERROR_ACCESS_DENIED);

  RegResult<RegValue> big = key.QueryValue("UpdateTerminalModel", 1000);
  EXPECT_EQ(big.code, ERROR_MORE_DATA);
  EXPECT_EQ(big.value.type, RegType::kString);
  EXPECT_EQ(key.EnumValue(0, 2000).code, ERROR_MORE_DATA);
  EXPECT_EQ(key.EnumValue(1, 2000).value.name, "CmdRetries");
  EXPECT_EQ(key.EnumValue(2).code, ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(key.EnumKey(1).code, ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(key.GetDword("UpdateTerminalModel").code, ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(key.GetDword("CmdRetries").value, 3u);
  EXPECT_EQ(key.QueryValue("CmdRetries").value.data, "\x03\x00\x00\x00"s);
  EXPECT_EQ(RegKey::Create(Hive::kLocalMachine, std::string(256, 'k')).code,
            ERROR_INVALID_PARAMETER);

  // A key deleted under an open handle.
  ASSERT_EQ(read_only.value.DeleteTree("KJ_ZiraviRirov"), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryValue("CmdRetries").code, ERROR_KEY_DELETED);
  EXPECT_EQ(key.SetString("X", "y"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegKey().QueryValue("X").code, ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, EnumerationOrderAndDeletion) {
  RegKey key = CreateKey(Hive::kClassesRoot, "KVXSO.DAZIDUZ");
  for (const char* name : {"b", "A", "_x", "C"}) ASSERT_TRUE(key.CreateSubKey(name).ok());
  for (const char* name : {"zeta", "", "alpha"}) ASSERT_EQ(key.SetString(name, name), 0);

  std::vector<std::string> keys;
  for (std::uint32_t i = 0;; ++i) {
    RegResult<std::string> k = key.EnumKey(i);
    if (k.code == ERROR_NO_MORE_ITEMS) break;
    ASSERT_TRUE(k.ok());
    keys.push_back(k.value);
  }
  // Upper-case order, as Windows sorts: "_" comes after the letters.
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "b", "C", "_x"}));
  std::vector<std::string> values;
  for (std::uint32_t i = 0; key.EnumValue(i).ok(); ++i) values.push_back(key.EnumValue(i).value.name);
  EXPECT_EQ(values, (std::vector<std::string>{"zeta", "", "alpha"}));  // order of creation
  EXPECT_EQ(key.QueryInfo().value.subkeys, 4u);
  EXPECT_EQ(key.QueryInfo().value.values, 3u);

  // A deleted key takes its values with it.
  RegKey b = std::move(key.CreateSubKey("B").value);
  ASSERT_EQ(b.SetString("v", "1"), ERROR_SUCCESS);
  ASSERT_EQ(key.DeleteSubKey("B"), ERROR_SUCCESS);
  RegResult<RegKey> fresh = key.CreateSubKey("b");
  EXPECT_TRUE(fresh.value.created());
  EXPECT_EQ(fresh.value.QueryValue("v").code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.DeleteValue("ZETA"), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue("zeta"), ERROR_FILE_NOT_FOUND);

  // DeleteTree on the key itself empties it and leaves it.
  ASSERT_EQ(key.DeleteTree(""), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryInfo().value.subkeys, 0u);
  EXPECT_EQ(key.QueryInfo().value.values, 0u);
  EXPECT_TRUE(RegKey::Open(Hive::kClassesRoot, "KVXSO.DAZIDUZ").ok());
  // Hives are apart.
  EXPECT_EQ(RegKey::Open(Hive::kCurrentUser, "KVXSO.DAZIDUZ").code, ERROR_FILE_NOT_FOUND);
}

// Two processes write the same hive at once, into the same key and the same value: no write is
// lost, none fails, and the file stays whole.
TEST_F(RegistryTest, TwoProcessesWriteAtOnce) {
  constexpr int kWrites = 150;
  RegKey key = CreateKey(Hive::kCurrentUser, kSettings + "Shared"s);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char c;
      if (::read(go[0], &c, 1) != 1) ::_exit(10);
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        const std::string path = kSettings + "Shared\\Sub"s + std::to_string(i % 7);
        RegResult<RegKey> k = RegKey::Create(Hive::kCurrentUser, path);
        if (!k.ok()) ++failures;
        if (k.value.SetString(ValueName(child, i), std::string(1, static_cast<char>(i))) != 0) ++failures;
        if (k.value.SetDword("Last", static_cast<std::uint32_t>(i)) != 0) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ASSERT_EQ(::write(go[1], "gg", 2), 2);  // both start together
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::close(go[0]);
  ::close(go[1]);

  EXPECT_EQ(key.QueryInfo().value.subkeys, 7u);
  std::uint32_t values = 0;
  for (int s = 0; s < 7; ++s) {
    RegResult<RegKey> sub = key.OpenSubKey("Sub" + std::to_string(s));
    ASSERT_TRUE(sub.ok());
    values += sub.value.QueryInfo().value.values - 1;  // less "Last"
  }
  EXPECT_EQ(values, 2u * kWrites);
  for (int child = 0; child < 2; ++child) {
    for (int i = 0; i < kWrites; i += 37) {
      RegResult<RegKey> sub = key.OpenSubKey("Sub" + std::to_string(i % 7));
      EXPECT_EQ(sub.value.GetString(ValueName(child, i)).value,
                std::string(1, static_cast<char>(i)));
    }
  }
}

// Two processes that write first to a hive that does not exist yet both make it: the switch of
// the new file to its write-ahead log, which answers busy while the other process makes or
// switches the same file, is tried again instead of failing the write.
TEST_F(RegistryTest, TwoProcessesFirstWritesToANewHiveBothSucceed) {
  constexpr int kRounds = 100;
  int failed_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    ScopedTempDataRoot fresh;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(10);
        RegResult<RegKey> k = RegKey::Create(Hive::kLocalMachine, kSettings + "First"s);
        if (!k.ok()) ::_exit(1);
        ::_exit(k.value.SetString(ValueName(child, round), "x") == ERROR_SUCCESS ? 0 : 2);
      }
      children.push_back(pid);
    }
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    bool ok = true;
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::close(go[0]);
    ::close(go[1]);
    for (int child = 0; child < 2; ++child) {
      RegResult<RegKey> k = RegKey::Open(Hive::kLocalMachine, kSettings + "First"s, KEY_READ);
      ok = ok && k.ok() && k.value.GetString(ValueName(child, round)).value == "x";
    }
    failed_rounds += ok ? 0 : 1;
  }
  EXPECT_EQ(failed_rounds, 0) << "rounds of " << kRounds << " in which a first write failed";
}

// The store's lock is held across processes and threads, goes with a holder that dies, and is
// waited for no longer than the store's bound while a holder hangs.
TEST_F(RegistryTest, TheStoresLockIsHeldAcrossProcessesAndItsWaitIsBounded) {
  int inside[2], release[2];
  ASSERT_EQ(::pipe(inside), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    HiveRegistryStore store;
    const std::int32_t code = store.RunLocked(Hive::kClassesRoot, [&] {
      char c = 1;
      if (::write(inside[1], &c, 1) != 1) return 1;
      return ::read(release[0], &c, 1) == 1 ? 0 : 2;  // until told, or the parent is gone
    });
    ::_exit(code);
  }
  char c;
  ASSERT_EQ(::read(inside[0], &c, 1), 1);  // the child holds the lock
  HiveRegistryStore impatient(std::chrono::milliseconds(200));
  bool ran = false;
  EXPECT_EQ(impatient.RunLocked(Hive::kClassesRoot, [&] {
    ran = true;
    return ERROR_SUCCESS;
  }),
            ERROR_TIMEOUT);
  EXPECT_FALSE(ran);
  // Another hive has a lock of its own.
  EXPECT_EQ(impatient.RunLocked(Hive::kCurrentUser, [] { return ERROR_SUCCESS; }), ERROR_SUCCESS);
  // Once the holder has ended (killed here: the lock goes with it), the lock is free.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(impatient.RunLocked(Hive::kClassesRoot, [&] {
    ran = true;
    // Again from inside, on the same thread: the body runs at once.
    return impatient.RunLocked(Hive::kClassesRoot, [] { return ERROR_SUCCESS; });
  }),
            ERROR_SUCCESS);
  EXPECT_TRUE(ran);
  for (int fd : {inside[0], inside[1], release[0], release[1]}) ::close(fd);
}

// Runs `body` in a forked child (which opens a connection of its own) and waits for it; the
// child's exit status is 0 when `body` answered true.
template <class F>
int InChild(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = -1;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The hive connection stays open between calls; what another process writes in the meantime is
// read, not an earlier answer of this one.
TEST_F(RegistryTest, OpenConnectionSeesAnotherProcesssWrites) {
  const std::string path = kSettings + "Acme"s;
  RegKey key = CreateKey(Hive::kCurrentUser, path);
  ASSERT_EQ(key.SetString("LogDir", "before"), ERROR_SUCCESS);
  ASSERT_EQ(key.GetString("LogDir").value, "before");
  ASSERT_EQ(key.SetString("Gone", "x"), ERROR_SUCCESS);

  ASSERT_EQ(InChild([&] {
              RegResult<RegKey> k = RegKey::Open(Hive::kCurrentUser, path, KEY_ALL_ACCESS);
              return k.ok() && k.value.SetString("LogDir", "after") == ERROR_SUCCESS &&
                     k.value.DeleteValue("Gone") == ERROR_SUCCESS &&
                     RegKey::Create(Hive::kCurrentUser, path + "\\New").ok();
            }),
            0);

  EXPECT_EQ(key.GetString("LogDir").value, "after");
  EXPECT_EQ(key.GetString("Gone").code, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RegKey::Open(Hive::kCurrentUser, path + "\\New").ok());
  EXPECT_EQ(key.QueryInfo().value.subkeys, 1u);
}

// A hive file deleted while this process holds it open (a user clearing the settings) is made
// anew at its path: what is written afterwards lands in the file that others open, not in the
// deleted one.
TEST_F(RegistryTest, HiveFileDeletedUnderneathIsMadeAnew) {
  const std::string path = kSettings + "Acme"s;
  RegKey key = CreateKey(Hive::kCurrentUser, path);
  ASSERT_EQ(key.SetString("Username", "old"), ERROR_SUCCESS);
  const std::filesystem::path file = root_.path() / "registry" / "current_user.db";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(file.string() + suffix);
  }

  // The old key went with the file.
  EXPECT_EQ(key.GetString("Username").code, ERROR_KEY_DELETED);
  ASSERT_EQ(CreateKey(Hive::kCurrentUser, path).SetString("Username", "new"), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(InChild([&] {
              RegResult<RegKey> k = RegKey::Open(Hive::kCurrentUser, path);
              return k.ok() && k.value.GetString("Username").value == "new";
            }),
            0);
}

TEST(HiveNameTest, ShortAndLongNamesWithoutCase) {
  EXPECT_EQ(HiveFromName("HKCU"), Hive::kCurrentUser);
  EXPECT_EQ(HiveFromName("hkcu"), Hive::kCurrentUser);
  EXPECT_EQ(HiveFromName("HKEY_LOCAL_MACHINE"), Hive::kLocalMachine);
  EXPECT_EQ(HiveFromName("HkCr"), Hive::kClassesRoot);
  EXPECT_EQ(HiveFromName("HKU"), std::nullopt);
  EXPECT_EQ(HiveFromName("HKCU "), std::nullopt);
  EXPECT_EQ(HiveFromName(""), std::nullopt);
}

}  // namespace
}  // namespace platform::win
