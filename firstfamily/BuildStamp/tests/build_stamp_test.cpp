// The version module loaded through PartHub as ChequeApi loads it, with the simulated settings
// module and ImagerPart beside it in the driver folder.
#include "buildstamp/build_stamp.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/known_folders.h"
#include "sim/vorla/settings.h"
#include "version_resource.h"

namespace {

// Builds version files byte by byte and checks two layers: the parser, called directly, and the
// BuildStamp module, reached through PartHub's exported functions. The parser test needs no
// libraries. The module tests share a fixture that gives each test a fresh data root and instance,
// which is queried between Open and Close through its operations table. Its answers come from the
// simulated settings, from driver files written under the data root and from ImagerPart. The tests
// change the first two while the instance stays open, to see which source answers.
std::string DriverPath(const char* file) { return std::string(KJ_DRIVER_DIR) + "/" + file; }

// A version resource tree (the layout Windows keeps in an executable), built block by block:
// header, key, value and children, each at a 32-bit boundary of the tree.
std::vector<std::uint8_t> Block(const std::string& key, std::uint16_t type,
                                const std::vector<std::uint8_t>& value, std::uint16_t value_length,
                                const std::vector<std::vector<std::uint8_t>>& children = {}) {
  // The six header bytes stay zero until the end, because the length is known only once the
  // children are in. For the key Translation, header, 22 key bytes and two terminator bytes make
  // 30; padding brings the value to offset 32, and its four bytes end the block at 36.
  std::vector<std::uint8_t> out(6, 0);
  for (char c : key) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.insert(out.end(), {0, 0});
  while (out.size() % 4) out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4) out.push_back(0);
  // A child was padded relative to its own start, so its inner alignment holds only because it
  // begins at a multiple of four here.
  for (const auto& child : children) {
    out.insert(out.end(), child.begin(), child.end());
    while (out.size() % 4) out.push_back(0);
  }
  // Taken after the last padding, so a block's length covers its children and the padding, and a
  // walker can step from one child to the next by length.
  const std::uint16_t length = static_cast<std::uint16_t>(out.size());
  std::memcpy(&out[0], &length, 2);
  std::memcpy(&out[2], &value_length, 2);
  std::memcpy(&out[4], &type, 2);
  return out;
}

// Widens each char to a 16-bit unit with a zero high byte, which suits the ASCII texts used here,
// and adds a zero unit: VORLA becomes six units, 12 bytes.
std::vector<std::uint8_t> Text(const std::string& s) {
  std::vector<std::uint8_t> out;
  for (char c : s) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
  out.insert(out.end(), {0, 0});
  return out;
}

std::vector<std::uint8_t> VersionFile(const std::string& description, std::uint16_t a,
                                      std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  std::vector<std::uint8_t> fixed(52, 0);
  // The file version fills two words with the earlier part in the upper half: 6, 1, 7600, 16385
  // gives 0x00060001 and 0x1DB04001. The rest of the 52 bytes stays zero.
  const std::uint32_t words[4] = {0xFEEF04BD, 0x10000, (std::uint32_t{a} << 16) | b,
                                  (std::uint32_t{c} << 16) | d};
  std::memcpy(fixed.data(), words, sizeof words);
  const auto desc = Text(description);
  // Little-endian, and the same pair that names the string table 040904B0 below; the two must
  // change together, or the description no longer belongs to the first translation.
  const std::vector<std::uint8_t> translation = {0x09, 0x04, 0xB0, 0x04};  // 0409, 04b0
  // Text blocks give their value length in 16-bit units, terminator included, hence 6 for VORLA
  // and half the byte count for the description. The binary blocks give bytes, 52 and 4.
  const auto tree =
      Block("VS_VERSION_INFO", 0, fixed, 52,
            {Block("StringFileInfo", 1, {}, 0,
                   {Block("040904B0", 1, {}, 0,
                          {Block("CompanyName", 1, Text("VORLA"), 6),
                           Block("FileDescription", 1, desc,
                                 static_cast<std::uint16_t>(desc.size() / 2))})}),
             Block("VarFileInfo", 1, {}, 0, {Block("Translation", 0, translation, 4)})});
  // 64 is a multiple of four, so alignment counted from the file's start and from the tree's start
  // agree.
  std::vector<std::uint8_t> file(64 + tree.size(), 0xCC);  // what precedes it in a driver file
  std::copy(tree.begin(), tree.end(), file.begin() + 64);
  return file;
}

TEST(VersionResourceTest, FixedVersionAndTheFirstTranslationsDescription) {
  const auto file = VersionFile("QK USB Scanner Driver (XP)", 6, 1, 7600, 16385);
  const auto r = buildstamp::ParseVersionResource(file);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fileVersion, (std::array<std::uint16_t, 4>{6, 1, 7600, 16385}));
  EXPECT_EQ(r->description, "QK USB Scanner Driver (XP)");
  // Cut anywhere, the tree is refused or read without its strings, never beyond the bytes.
  for (std::size_t n = 0; n < file.size(); n += 7) {
    (void)buildstamp::ParseVersionResource(std::span(file.data(), n));
  }
  // Zero bytes hold no version key, so the result is nothing rather than a version of 0.0.0.0.
  EXPECT_FALSE(buildstamp::ParseVersionResource(std::vector<std::uint8_t>(200, 0)));
}

class BuildStampTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this method early but TearDown still runs, which is why the handles
  // start out null and are tested there.
  void SetUp() override {
    root_.emplace();
    hub_ = ::dlopen(DriverPath("libPartHub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hub_, nullptr) << ::dlerror();
    // Loading a library twice yields the same copy, so the switch looked up here also acts on the
    // ImagerPart that the module uses.
    imager_ = ::dlopen(DriverPath("libImagerPart.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(imager_, nullptr) << ::dlerror();
    fail_open_ =
        reinterpret_cast<void (*)(std::int32_t)>(::dlsym(imager_, "ImagerPartSim_FailOpen"));
    fail_open_(0);
    load_ = reinterpret_cast<MV_LoadModuleFn>(::dlsym(hub_, "MV_LoadModule"));
    create_ = reinterpret_cast<MV_CreateInstanceFn>(::dlsym(hub_, "MV_CreateInstance"));
    delete_ = reinterpret_cast<MV_DeleteInstanceFn>(::dlsym(hub_, "MV_DeleteInstance"));
    free_ = reinterpret_cast<MV_FreeModuleFn>(::dlsym(hub_, "MV_FreeModule"));
    const ModuleLocation where{"BuildStamp.dll", nullptr};
    module_ = load_(&where);
    ASSERT_NE(module_, 0u);
    q_ = reinterpret_cast<BuildStampQuery*>(create_(module_, 0));
    ASSERT_NE(q_, nullptr);
  }
  // Undoes SetUp in reverse. The instance and the module go first because delete_ and free_ point
  // into the hub library and dangle once it is closed.
  void TearDown() override {
    if (q_) delete_(module_, reinterpret_cast<ModuleInstance*>(q_), 0);
    if (module_) free_(module_);
    if (imager_) {
      // The switch lives in the library, which may stay loaded, so a failure set by one test must
      // not reach the next.
      fail_open_(0);
      ::dlclose(imager_);
    }
    if (hub_) ::dlclose(hub_);
    root_.reset();
  }
  // A refused query leaves the record as it was, so check the result before the texts. Result 0
  // does not mean a version was found: a missing one gives 0 with the text "Error".
  std::int32_t Read(std::uint32_t selector, VersionRecord& r) {
    return q_->operations->ReadVersion(q_, selector, &r);
  }
  std::filesystem::path DriversFolder() {
    const auto folder = platform::win::ToNativePath("C:\\Windows\\System32") / "drivers";
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::optional<platform::win::ScopedTempDataRoot> root_;
  void* hub_ = nullptr;
  void* imager_ = nullptr;
  void (*fail_open_)(std::int32_t) = nullptr;
  MV_LoadModuleFn load_ = nullptr;
  MV_CreateInstanceFn create_ = nullptr;
  MV_DeleteInstanceFn delete_ = nullptr;
  MV_FreeModuleFn free_ = nullptr;
  ModuleHandle module_ = 0;
  BuildStampQuery* q_ = nullptr;
};

TEST_F(BuildStampTest, OpenAndCloseGuardTheQueries) {
  VersionRecord r{};
  EXPECT_EQ(Read(BUILDSTAMP_DRIVER, r), -1);  // not open
  EXPECT_EQ(q_->operations->Close(q_), -1);
  ASSERT_EQ(q_->operations->Open(q_), 0);
  EXPECT_EQ(q_->operations->Open(q_), -1);
  EXPECT_EQ(q_->operations->ReadVersion(q_, BUILDSTAMP_DRIVER, nullptr), -1);
  // Filled with a visible letter so that any write by the refused query would show.
  std::memset(&r, 'z', sizeof r);
  EXPECT_EQ(Read(0x60000, r), -1);
  EXPECT_EQ(r.name[0], 'z');  // untouched
  // Still succeeds, so the refused second Open did not disturb the first.
  EXPECT_EQ(q_->operations->Close(q_), 0);
}

TEST_F(BuildStampTest, DriverVersionFromTheSettingsStore) {
  ASSERT_EQ(q_->operations->Open(q_), 0);
  VersionRecord r{};
  ASSERT_EQ(Read(BUILDSTAMP_DRIVER, r), 0);
  EXPECT_STREQ(r.name, "VORLA QK-R4200 Driver");
  EXPECT_STREQ(r.version, "Error");  // nothing installed
  // The number splits as n / 100000, n / 1000 % 100 and n % 1000: 1020304 gives 10, 20 and 304.
  // The second part is padded to two digits and the third to three.
  const std::pair<std::uint32_t, const char*> numbers[] = {
      {1020304, "10.20.304"}, {100001, "1.00.001"}, {0, "0.00.000"}};
  for (const auto& [n, text] : numbers) {
    // Set while the instance is open, so the setting has to be read at each query and not once in
    // Open.
    ASSERT_EQ(sim::vorla::SetDriverVersion(n), 0);
    ASSERT_EQ(Read(BUILDSTAMP_DRIVER, r), 0);
    EXPECT_STREQ(r.version, text);
  }
  ASSERT_EQ(sim::vorla::SetDriverVersionText("2.10 beta"), 0);
  ASSERT_EQ(Read(BUILDSTAMP_DRIVER, r), 0);
  EXPECT_STREQ(r.version, "2.10 beta");
  EXPECT_EQ(q_->operations->Close(q_), 0);
}

TEST_F(BuildStampTest, UsbDriverVersionFromItsFileWithTheOlderFileAsFallback) {
  ASSERT_EQ(q_->operations->Open(q_), 0);
  VersionRecord r{};
  ASSERT_EQ(Read(BUILDSTAMP_USB_DRIVER, r), 0);
  EXPECT_STREQ(r.name, "VORLA QK-R4200 USB device driver");
  EXPECT_STREQ(r.version, "Error");
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // next query; an existing file is replaced.
  const auto write = [this](const char* name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(DriversFolder() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  write("QKUSBXP.sys", VersionFile("QK USB Scanner Driver (XP)", 6, 1, 7600, 16385));
  ASSERT_EQ(Read(BUILDSTAMP_USB_DRIVER, r), 0);
  EXPECT_STREQ(r.name, "QK USB Scanner Driver (XP)");
  // Only the second part is padded, to two digits.
  EXPECT_STREQ(r.version, "6.01.7600.16385");
  // Both files exist now and this one wins. Its 80-character description is cut to 63, leaving
  // room for the terminator.
  write("QKUSB64.sys", VersionFile(std::string(80, 'D'), 10, 0, 1, 2));
  ASSERT_EQ(Read(BUILDSTAMP_USB_DRIVER, r), 0);
  EXPECT_EQ(std::string(r.name), std::string(63, 'D'));
  EXPECT_STREQ(r.version, "10.00.1.2");
  // QKUSBXP.sys is still there with a good version, yet the answer is "Error": the fallback
  // depends on the file being absent, not on its being unreadable.
  write("QKUSB64.sys", {1, 2, 3});  // present but without a version resource
  ASSERT_EQ(Read(BUILDSTAMP_USB_DRIVER, r), 0);
  EXPECT_STREQ(r.version, "Error");
  EXPECT_EQ(q_->operations->Close(q_), 0);
}

TEST_F(BuildStampTest, ImagerPartComponentsAnswerThroughTheModule) {
  ASSERT_EQ(q_->operations->Open(q_), 0);
  struct Case {
    std::uint32_t selector;
    std::int32_t result;
    const char* name;
    const char* version;
  };
  const Case cases[] = {
      {0x30000, 0, "ImagerPart Scan Engine", "3.1.0.7"},
      {0x30001, 0, "ImagerPart Scan Engine Firmware", "FW 1.07"},
      {0x40000, 0, "ImagerPart Recognition", "1.0.9.2"},
      {0x50000, 0, "ImagerPart Core", "2.4.1.0"},
  };
  for (const Case& c : cases) {
    // A new zeroed record for each case, so texts from the case before cannot satisfy the checks.
    VersionRecord r{};
    EXPECT_EQ(Read(c.selector, r), c.result) << std::hex << c.selector;
    EXPECT_STREQ(r.name, c.name);
    EXPECT_STREQ(r.version, c.version);
  }
  VersionRecord r{};
  EXPECT_EQ(Read(0x50001, r), -2);  // the component's own answer passes on
  EXPECT_EQ(q_->operations->Close(q_), 0);

  // An ImagerPart that does not open is left out; the driver parts still answer.
  fail_open_(-7);
  // Open reports success although ImagerPart refused with -7; only the later query for its
  // component shows the loss.
  ASSERT_EQ(q_->operations->Open(q_), 0);
  EXPECT_EQ(Read(0x30000, r), -1);
  EXPECT_EQ(Read(BUILDSTAMP_DRIVER, r), 0);
  EXPECT_EQ(q_->operations->Close(q_), 0);
}

}  // namespace
