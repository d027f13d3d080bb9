// The registry wrapper over the stand-in (layout, rights, values, deletion, the INF import) and
// the static helpers.
#include "settingskit/settingskit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/known_folders.h"
#include "platform/win/registry.h"

namespace {

using platform::win::Hive;
using platform::win::RegKey;
using platform::win::RegType;

// Drives the registry wrapper and its text helpers and compares return codes with fixed numbers.
// Writes go in through the wrapper and are often read back through RegKey, so a fault in the
// wrapper's own reading cannot hide one in its writing. Tests that create keys or files use the
// fixture, whose temporary data root is their shared ground; the pure helpers run as plain tests.
// Within a test the order matters, since later checks rely on values and keys that earlier lines
// created.
constexpr const char* kRoot = "SOFTWARE\\VORLA\\QK-LEDG2\\R4200";

// Reaches the protected helpers.
class Exposed : public COposRegistry {
 public:
  using COposRegistry::ConvStrToBin;
  using COposRegistry::GetFirstWord;
};

// GoogleTest builds a new fixture object for each test, so root_ is set up before the body runs
// and torn down after it. Keys left by one test therefore cannot satisfy a check in another.
class SettingsKitTest : public ::testing::Test {
 protected:
  // Binary mode keeps the line ends exactly as given. The stream is a temporary, so the file is
  // flushed and closed at the end of that statement, before a caller hands the path to the import.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = (platform::win::DataRoot() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  platform::win::ScopedTempDataRoot root_;
};

// The last argument chooses the mode: 1 opens for writing and creates what is missing, 0 only
// reads. Code 2 is the refusal to create outside the layout, 1 a key that does not exist.
TEST_F(SettingsKitTest, KeysAreCreatedOnlyInsideTheLayout) {
  // A path with a leading backslash is taken below kRoot, which the RegKey lookup of the full path
  // confirms.
  COposRegistry micr("\\DriverInfo\\MICR", nullptr, 1);
  ASSERT_TRUE(micr.is_open());
  EXPECT_TRUE(RegKey::Open(Hive::kLocalMachine, std::string(kRoot) + "\\DriverInfo\\MICR").ok());

  COposRegistry r;
  EXPECT_EQ(r.Open("\\NotInLayout", nullptr, 1), 2);
  EXPECT_EQ(r.Open("SOFTWARE\\Elsewhere", nullptr, 1), 2);
  // The same path was accepted above without a hive; under HKEY_CURRENT_USER it is refused, so the
  // hive counts as well as the name.
  EXPECT_EQ(r.Open(HKEY_CURRENT_USER, "\\DriverInfo\\MICR", nullptr, 1), 2);
  // A refusal must leave nothing behind, so the key is looked up without the wrapper.
  EXPECT_FALSE(RegKey::Open(Hive::kLocalMachine, "SOFTWARE\\Elsewhere").ok());
  // The root itself, and a subkey below a layout name with a closing backslash.
  EXPECT_EQ(r.Open(kRoot, "Devices\\", 1), 0);
  EXPECT_EQ(r.path(), std::string(kRoot) + "\\Devices");
  // Reading may open any key that exists, under the four roots.
  EXPECT_EQ(r.Open(HKEY_LOCAL_MACHINE, kRoot, nullptr, 0), 0);
  EXPECT_EQ(r.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", nullptr, 0), 1);
}

// The codes told apart here are 3 for a closed key, 4 for a key opened without write access, 1 for
// a missing value, 2 for a value of another type and 5 for the end of an enumeration.
TEST_F(SettingsKitTest, ValuesRightsAndTypes) {
  COposRegistry closed;
  // Starts at 7 so that the later check for 0 proves that a failing GetValue still writes its
  // output.
  unsigned long number = 7;
  EXPECT_EQ(closed.GetValue("x", number), 3);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(closed.SetValue("x", 1ul), 3);

  COposRegistry w("\\UnitFacts", nullptr, 1);
  EXPECT_EQ(w.SetValue("Count", 42ul), 0);
  EXPECT_EQ(w.SetValue("Name", "QK-R4200U"), 0);
  unsigned char bytes[3] = {0x0A, 0xFF, 0x01};
  EXPECT_EQ(w.SetValue("Blob", bytes, 3), 0);

  COposRegistry ro("\\UnitFacts", nullptr, 0);
  EXPECT_EQ(ro.SetValue("Count", 1ul), 4);
  EXPECT_EQ(ro.DeleteValue("Count"), 4);
  // Reading 42 also shows that the refused SetValue and DeleteValue changed nothing.
  EXPECT_EQ(ro.GetValue("Count", number), 0);
  EXPECT_EQ(number, 42u);
  char* text = nullptr;
  EXPECT_EQ(ro.GetValue("Name", text), 0);
  EXPECT_STREQ(text, "QK-R4200U");
  // After a type mismatch the pointer leads to an empty string, not to null, so the buffer still
  // has to go back through FreeBuffer.
  EXPECT_EQ(ro.GetValue("Count", text), 2);  // not a text
  EXPECT_STREQ(text, "");
  COposRegistry::FreeBuffer(text);
  unsigned char* data = nullptr;
  long length = 0;
  EXPECT_EQ(ro.GetValue("Blob", data, length), 0);
  // An assertion that ends the test, because data[1] below would otherwise read past a shorter
  // buffer.
  ASSERT_EQ(length, 3);
  EXPECT_EQ(data[1], 0xFF);
  COposRegistry::FreeBuffer(data);
  EXPECT_EQ(ro.GetValue("Missing", number), 1);

  char name[16];
  // Index 0 gives the value written first, not the first by alphabet, which would be Blob. Three
  // values fill indexes 0 to 2, so index 3 reports the end.
  EXPECT_EQ(ro.EnumValue(0, name, sizeof name), 0);
  EXPECT_STREQ(name, "Count");
  EXPECT_EQ(ro.EnumValue(3, name, sizeof name), 5);
  long longest = 0;
  EXPECT_EQ(ro.GetMaxValueLen(longest), 0);
  // The length is that of the longest value name with its closing NUL, not of the data: the text
  // QK-R4200U alone has 9 characters.
  EXPECT_EQ(longest, 6);  // "Count" + 1

  // A copy owns its own key: closing one leaves the other working.
  COposRegistry copy(ro);
  ro.Close();
  EXPECT_EQ(copy.GetValue("Count", number), 0);

  // A null name deletes the values of the key together, so the enumeration then ends at index 0.
  EXPECT_EQ(w.DeleteValue(nullptr), 0);
  EXPECT_EQ(w.EnumValue(0, name, sizeof name), 5);
}

// The flag selects the target: 0 deletes the named subkey with what lies below it, 1 with a null
// name deletes the open key itself. An empty name with flag 0 is refused with 2.
TEST_F(SettingsKitTest, DeleteKeyRemovesSubtrees) {
  COposRegistry w("\\DriverInfo", nullptr, 1);
  // One call creates the intermediate level Deep as well. Without a nested key the deletion of
  // MICR would not show that subtrees go too.
  ASSERT_EQ(COposRegistry("\\DriverInfo\\MICR", "Deep\\Deeper", 1).is_open(), true);
  ASSERT_EQ(COposRegistry("\\DriverInfo\\MSR", nullptr, 1).is_open(), true);
  EXPECT_EQ(w.DeleteKey("", 0), 2);
  EXPECT_EQ(w.DeleteKey("MICR", 0), 0);
  EXPECT_FALSE(RegKey::Open(Hive::kLocalMachine, std::string(kRoot) + "\\DriverInfo\\MICR").ok());
  EXPECT_TRUE(RegKey::Open(Hive::kLocalMachine, std::string(kRoot) + "\\DriverInfo\\MSR").ok());
  // The wrapper must also close itself here, since the key it held no longer exists.
  EXPECT_EQ(w.DeleteKey(nullptr, 1), 0);
  EXPECT_FALSE(w.is_open());
  EXPECT_FALSE(RegKey::Open(Hive::kLocalMachine, std::string(kRoot) + "\\DriverInfo").ok());
}

TEST_F(SettingsKitTest, InfImportFillsTheOpenKey) {
  // The lines cover a bare number, the type words, a quoted text, a semicolon inside quotes, a
  // negative and an oversized number, and text with shell syntax.
  const std::string inf = WriteFile("driver.inf",
                                    "; settings of the scanner\n"
                                    "[Settings]\n"
                                    "Port=42 ; the port\n"
                                    "Mask=dword: 1A\n"
                                    "Bytes=hex: 0A, ff, 1\n"
                                    "Name=\"QK-R4200U\"\n"
                                    "Label=string: \"Front;Desk\" ; where\n"
                                    "[Other]\n"
                                    "Mode=int: -7\n"
                                    "Big=int: 99999999999\n"
                                    "Run=$(touch /tmp/kj-inf-ran) `touch /tmp/kj-inf-ran`\n");
  COposRegistry w("\\UnitFacts\\InstalledOption", nullptr, 1);
  // With null for section and key, both sections land in the one open key; Mode, Big and Run from
  // the second section are read from it below.
  ASSERT_EQ(w.ImportRegistry(inf.c_str(), nullptr, nullptr), 0);

  auto key = RegKey::Open(Hive::kLocalMachine, std::string(kRoot) + "\\UnitFacts\\InstalledOption");
  ASSERT_TRUE(key.ok());
  const RegKey& k = key.value;
  EXPECT_EQ(k.GetDword("Port").value, 42u);
  // The digits after dword are hexadecimal, so 1A is 26, while the bare 42 of Port is decimal.
  EXPECT_EQ(k.GetDword("Mask").value, 0x1Au);
  EXPECT_EQ(k.QueryValue("Bytes").value.type, RegType::kBinary);
  // The explicit length compares exactly three bytes; the single digit 1 in the file becomes the
  // byte 0x01.
  EXPECT_EQ(k.QueryValue("Bytes").value.data, std::string("\x0A\xFF\x01", 3));
  EXPECT_EQ(k.GetString("Name").value, "QK-R4200U");
  EXPECT_EQ(k.GetString("Label").value, "\"Front;Desk\"");  // the type word keeps the quotes
  // -7 is stored as its 32-bit two's complement: 0x100000000 - 7 = 0xFFFFFFF9.
  EXPECT_EQ(k.GetDword("Mode").value, 0xFFFFFFF9u);
  EXPECT_EQ(k.GetDword("Big").value, 0x7FFFFFFFu);  // held at the 32-bit limit
  // What a value says is stored as text, never run.
  EXPECT_EQ(k.GetString("Run").value, "$(touch /tmp/kj-inf-ran) `touch /tmp/kj-inf-ran`");
  EXPECT_FALSE(std::filesystem::exists("/tmp/kj-inf-ran"));

  // One section, one key; refusals for what is not there.
  COposRegistry other("\\UnitFacts\\InstalledOption\\Version1.00", nullptr, 1);
  EXPECT_EQ(other.ImportRegistry(inf.c_str(), "Other", "Mode"), 0);
  EXPECT_EQ(other.ImportRegistry(inf.c_str(), "Other", "Missing"), 2);
  EXPECT_EQ(other.ImportRegistry(inf.c_str(), "NoSuchSection", nullptr), 2);
  EXPECT_EQ(other.ImportRegistry(WriteFile("empty.inf", "[Empty]\n").c_str(), nullptr, nullptr), 2);
  EXPECT_EQ(other.ImportRegistry(WriteFile("bad.inf", "[S]\nx=hex: 0a,,1\n").c_str(), nullptr, nullptr), 2);
  // A file that cannot be opened gives 0, unlike a section or key that is missing from a readable
  // file, which gives 2.
  EXPECT_EQ(other.ImportRegistry("/nonexistent/file.inf", nullptr, nullptr), 0);
  COposRegistry ro("\\UnitFacts", nullptr, 0);
  EXPECT_EQ(ro.ImportRegistry(inf.c_str(), nullptr, nullptr), 4);
}

// The import reads at most 4 MB of a file, counted as each line is read: a line that runs past
// the limit is never held whole and is not imported; what came before it is.
TEST_F(SettingsKitTest, InfImportStopsAtTheSizeLimitInsideALine) {
  // 5u << 20 is 5,242,880 characters, so the 4 MB limit falls inside the Huge line, after Port has
  // been read.
  std::string text = "[Settings]\nPort=7\nHuge=";
  text.append(5u << 20, 'a');
  text += "\nAfter=1\n";
  const std::string inf = WriteFile("huge.inf", text);
  COposRegistry w("\\UnitFacts\\InstalledOption", nullptr, 1);
  ASSERT_EQ(w.ImportRegistry(inf.c_str(), nullptr, nullptr), 0);
  auto key = RegKey::Open(Hive::kLocalMachine, std::string(kRoot) + "\\UnitFacts\\InstalledOption");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.value.GetDword("Port").value, 7u);
  EXPECT_FALSE(key.value.QueryValue("Huge").ok());
  // After is short, but it lies beyond the limit: reading stops there and does not skip the long
  // line to go on.
  EXPECT_FALSE(key.value.QueryValue("After").ok());
}

TEST(SettingsKitHelpers, InfLineParsing) {
  struct TypeCase {
    const char* text;
    long type;
    const char* value;
  };
  // Type 0 is a bare number, 1 dword, 2 hex and 3 text. An unknown type word such as word is no
  // type at all, so the whole text is kept, and -5 counts as text because of its sign.
  for (const TypeCase& c : std::vector<TypeCase>{{"dword: 1A", 1, "1A"},
                                                 {"42", 0, "42"},
                                                 {"\"a: b\"", 3, "a: b"},
                                                 {" HEX : 0a,ff", 2, "0a,ff"},
                                                 {"string: x", 3, "x"},
                                                 {"word: 12", 3, "word: 12"},
                                                 {"", 3, ""},
                                                 {"-5", 3, "-5"}}) {
    std::string value;
    EXPECT_EQ(COposMisc::GetINFType(c.text, value), c.type) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  struct CommentCase {
    const char* line;
    const char* kept;
  };
  // A semicolon starts a comment only outside quotes. In the fourth row three quotes stand before
  // it, so the last one is still open and the line stays whole.
  for (const CommentCase& c : std::vector<CommentCase>{{"  value ; note", "value"},
                                                       {"\"a;b\" ; note", "\"a;b\""},
                                                       {"\"whole;quoted\"", "\"whole;quoted\""},
                                                       {"x\"y\"z\";w", "x\"y\"z\";w"},
                                                       {"", ""}}) {
    std::string line = c.line;
    COposMisc::DeleteINFComment(line);
    EXPECT_EQ(line, c.kept) << c.line;
  }
  struct BinCase {
    const char* text;
    long rc;
    std::vector<unsigned char> bytes;
  };
  // An empty item, a value above one byte and a non-hex digit each fail with 2, while empty text
  // succeeds with no bytes.
  for (const BinCase& c : std::vector<BinCase>{{"0A, ff, 1", 0, {0x0A, 0xFF, 0x01}},
                                               {"0a,,1", 2, {}},
                                               {"100", 2, {}},
                                               {"0g", 2, {}},
                                               {"", 0, {}}}) {
    unsigned char* data = nullptr;
    // Starts at -1 so that the empty text must really set the length to 0; otherwise the range
    // built below would be invalid.
    long length = -1;
    EXPECT_EQ(Exposed::ConvStrToBin(c.text, data, length), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(std::vector<unsigned char>(data, data + length), c.bytes) << c.text;
    }
    COposRegistry::FreeBuffer(data);
  }
  // The explicit length 10 keeps the embedded NULs, which a plain C string would end at. Taking
  // COM1 also removes its NUL, which leaves the 5 bytes of COM2 and its own.
  std::string list("COM1\0COM2\0", 10), word;
  Exposed::GetFirstWord(list, word);
  EXPECT_EQ(word, "COM1");
  EXPECT_EQ(list, std::string("COM2\0", 5));
}

TEST(SettingsKitHelpers, NamesAndText) {
  EXPECT_EQ(COposMisc::ConvertConstName(0), "OPOS_SUCCESS");
  EXPECT_EQ(COposMisc::ConvertConstName(101), "OPOS_E_CLOSED");
  EXPECT_EQ(COposMisc::ConvertConstName(114), "OPOS_E_EXTENDED");
  // A code without a name is given in decimal and as eight hex digits: 999 is 0x3e7.
  EXPECT_EQ(COposMisc::ConvertConstName(999), "999 (0x000003e7)");
  EXPECT_EQ(COposMisc::ConvBinToStr({0x0A, 0xFF}), "0a,ff");
  EXPECT_EQ(COposMisc::ConvBinToStr({}), "");
  OSBuildStamp stamp;
  EXPECT_EQ(COposMisc::GetOSBuildStamp(stamp), 1);
  EXPECT_EQ(stamp.size, 148u);
  EXPECT_GT(stamp.major, 0u);
}

TEST(SettingsKitHelpers, AdministratorCheckIsTheRealOne) {
  EXPECT_TRUE(settingskit::AdminFor(0, {}, false, 0));
  // This row and the next differ only in the flag: membership of group 27 counts only when the
  // flag is true. User id 0 needs neither.
  EXPECT_FALSE(settingskit::AdminFor(1000, {1000, 27}, false, 27));
  EXPECT_TRUE(settingskit::AdminFor(1000, {1000, 27}, true, 27));
  EXPECT_FALSE(settingskit::AdminFor(1000, {1000}, true, 27));
  ::unsetenv("KJ_ADMIN_GROUP");
  // The variable is removed first so that a setting in the environment of the test run cannot
  // change the answer.
  EXPECT_EQ(COposMisc::IsAdmin(), ::geteuid() == 0 ? 1 : 0);
}

TEST_F(SettingsKitTest, PathsAndPorts) {
  // The drive has to exist for a path on it to be valid, which is why Q: fails below. The folders
  // need not: C:\Scans\Today passes without being created.
  std::filesystem::create_directories(platform::win::ToNativePath("C:\\"));
  struct Case {
    const char* path;
    int valid;
  };
  for (const Case& c : std::vector<Case>{{"C:\\", 1},
                                         {"C:\\Scans\\Today", 1},
                                         {"C:\\Scans\\\\Today", 0},
                                         {"C:\\Scans\\", 0},
                                         {"C:\\a*b", 0},
                                         {"C:\\a/b", 0},
                                         {"Q:\\", 0},  // no such drive
                                         {"C:", 0},
                                         {"relative", 0}}) {
    EXPECT_EQ(COposMisc::IsValidPath(c.path), c.valid) << c.path;
  }
  EXPECT_EQ(COposMisc::GetComMax(), 0);
  auto serial = RegKey::Create(Hive::kLocalMachine, "Hardware\\DeviceMap\\SerialComm");
  ASSERT_TRUE(serial.ok());
  serial.value.SetString("\\Device\\Serial0", "COM3");
  serial.value.SetString("\\Device\\Serial1", "COM10");
  serial.value.SetString("\\Device\\Other", "XCOM99");
  // The numbers are compared as numbers, since as text COM10 would sort before COM3. XCOM99 does
  // not count because COM is not at its start.
  EXPECT_EQ(COposMisc::GetComMax(), 10);
  auto parallel = RegKey::Create(Hive::kLocalMachine, "Hardware\\DeviceMap\\PARALLEL PORTS");
  parallel.value.SetString("\\Device\\Parallel0", "\\DosDevices\\LPT2");
  auto root = RegKey::Create(Hive::kLocalMachine, "Enum\\Root\\Ports\\LPT5");
  // Two sources are combined: LPT2 from a value with a device prefix and LPT5 from a key name. The
  // larger one wins.
  EXPECT_EQ(COposMisc::GetLptMax(), 5);
}

}  // namespace
