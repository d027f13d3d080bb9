// The image store through the library: both modes up to the cap, identification matching, the
// private temporary files and their removal.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chequeapi/device_core.h"
#include "chequeapi_fixture.h"

namespace chequeapi_test {
namespace {

using U = std::uint32_t;
namespace fs = std::filesystem;

// Wraps the store's exports in short helpers and holds the two face images. Helpers that return a
// value check with EXPECT, because gtest allows ASSERT only in functions returning void.
class ImageStoreTest : public ChequeApiTest {
 protected:
  void SetUp() override {
    ChequeApiTest::SetUp();
    LoadLibrary();
    // The zero byte sits before the end, so an image copied as a string would come back short. The
    // two faces differ in length and content, 8 bytes against 3000, so a retrieved image shows
    // which face was stored.
    front_ = {'F', 'R', 'O', 'N', 'T', 0, 1, 2};
    back_ = std::vector<std::uint8_t>(3000, 0xB5);
  }
  // Opens with the store in `mode`, a document in the path and store crop area 2 defined.
  std::int32_t OpenWithStore(U mode) {
    // The store is switched on before the session opens and the call takes no handle. Mode 0 keeps
    // images in memory and mode 1 keeps them in files.
    EXPECT_EQ(Fn<std::int32_t(U)>("BiESCNEnable")(mode), 0);
    const std::int32_t h = Open();
    EXPECT_GT(h, 0);
    // Area 2 is the default crop of the Store helper. No document is placed here; tests call
    // PlaceDocument themselves, and the first ERR_NO_IMAGE check relies on that.
    EXPECT_EQ(Define(h, 2, 10, 20, 50, 80), 0);
    return h;
  }
  // The spec points into the fixture's vectors, which live as long as the test, so the pointers
  // stay valid while neither vector is resized.
  void PlaceDocument() {
    SimDocumentSpec spec{};
    spec.micrLine = "T123456780T 1234567890U 0101";
    spec.front = front_.data();
    spec.frontLength = static_cast<std::uint32_t>(front_.size());
    spec.back = back_.data();
    spec.backLength = static_cast<std::uint32_t>(back_.size());
    ASSERT_EQ(Sim<std::int32_t(const SimDocumentSpec*)>("EngineHubSim_PlaceDocument")(&spec), 0);
  }
  std::int32_t Define(std::int32_t h, U id, U a, U b, U c, U d) {
    return Fn<std::int32_t(std::int32_t, U, U, U, U, U)>("BiESCNDefineCropArea")(h, id, a, b, c, d);
  }
  // An image is identified by a number, two names or a mix of these. Number 0 and a null name
  // count as not given, and giving none of them is refused with ERR_PARAM.
  std::int32_t Store(std::int32_t h, std::int32_t number, const char* n1, const char* n2, U crop = 2) {
    return Fn<std::int32_t(std::int32_t, std::int32_t, const char*, const char*, U)>(
        "BiESCNStoreImage")(h, number, n1, n2, crop);
  }
  // Asks twice: a null buffer makes the export answer ERR_BUFFER_OVER_FLOW and report the size,
  // then the second call fills a buffer of that size. Any other first answer is returned at once
  // and leaves out untouched.
  std::int32_t Retrieve(std::int32_t h, std::int32_t number, const char* n1, const char* n2,
                        std::vector<std::uint8_t>& out) {
    auto fn = Fn<std::int32_t(std::int32_t, std::int32_t, const char*, const char*, std::uint32_t*,
                              void*)>("BiESCNRetrieveImage");
    std::uint32_t size = 0;
    std::int32_t rc = fn(h, number, n1, n2, &size, nullptr);
    if (rc != ERR_BUFFER_OVER_FLOW) return rc;
    out.assign(size, 0);
    rc = fn(h, number, n1, n2, &size, out.data());
    out.resize(size);
    return rc;
  }
  // The selector decides what is matched: 0 clears everything, 1 goes by number and 4 by the
  // second name. The tests expect 8 to be refused.
  std::int32_t Clear(std::int32_t h, U sel, std::int32_t number, const char* n1, const char* n2) {
    return Fn<std::int32_t(std::int32_t, U, std::int32_t, const char*, const char*)>(
        "BiESCNClearImage")(h, sel, number, n1, n2);
  }
  // An empty store reports 255, the largest value the byte can hold. Returning int makes gtest
  // print a number rather than a character.
  int Remaining(std::int32_t h) {
    std::uint8_t left = 0;
    EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::uint8_t*)>("BiESCNGetRemainingImages")(h, &left), 0);
    return left;
  }
  fs::path TempFolder() {
    return platform::win::KnownFolderPath(platform::win::KnownFolder::kAllUsersProfile) / "VORLA" /
           "BANK" / "QK-R4200" / "Temp";
  }
  // Folders are listed along with files, so the private folder adds one to the count. The
  // existence test comes first because the iterator throws on a missing folder, and memory mode
  // runs without one.
  std::vector<fs::path> Files() {
    std::vector<fs::path> out;
    if (!fs::exists(TempFolder())) return out;
    for (const auto& e : fs::recursive_directory_iterator(TempFolder())) out.push_back(e.path());
    return out;
  }
  std::vector<std::uint8_t> front_, back_;
};

TEST_F(ImageStoreTest, MemoryModeStoresMatchesWithoutCaseAndStopsAtTheCap) {
  const std::int32_t h = OpenWithStore(0);
  EXPECT_EQ(Store(h, 0, "A", nullptr), ERR_NO_IMAGE);  // nothing in the path yet
  PlaceDocument();
  // An area that was never defined gives ERR_CROPAREAID, while area 0 is a bad parameter.
  EXPECT_EQ(Store(h, 0, "A", nullptr, 9), ERR_CROPAREAID);
  EXPECT_EQ(Store(h, 0, "A", nullptr, 0), ERR_PARAM);
  EXPECT_EQ(Store(h, 0, nullptr, nullptr), ERR_PARAM);
  EXPECT_EQ(Store(h, 0, std::string(65, 'n').c_str(), nullptr), ERR_PARAM);
  // The names become part of the file name in file mode, and a slash is refused in memory mode as
  // well.
  EXPECT_EQ(Store(h, 0, "a/b", nullptr), ERR_PARAM);
  // The same identification was refused several times above, so success here shows that a failed
  // store leaves no entry behind.
  ASSERT_EQ(Store(h, 0, "A", nullptr), 0);
  EXPECT_EQ(Store(h, 0, "A", nullptr), ERR_EXIST);
  // The crop area went to the device core in tens of dots at 200 dpi.
  std::array<std::uint32_t, 4> crop{};
  // Area 2 was defined as 10, 20, 50, 80. Taken as millimetres, that is 7.87, 15.75, 39.37 and
  // 62.99 tens of dots; the expected values have the first two rounded down and the last two
  // rounded up.
  Sim<void(std::uint32_t*)>("EngineHubSim_LastImageCrop")(crop.data());
  EXPECT_EQ(crop, (std::array<std::uint32_t, 4>{7, 15, 40, 63}));
  std::vector<std::uint8_t> got;
  ASSERT_EQ(Retrieve(h, 0, "a", nullptr, got), 0);
  EXPECT_EQ(got, front_);
  // From here on stores take the back image, as the comparison with back_ confirms.
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace")(h, 1), 0);
  EXPECT_EQ(Store(h, 7, nullptr, nullptr), ERR_CROPAREAID);  // crop areas are per face
  ASSERT_EQ(Define(h, 1, 0, 0, 0, 0), 0);
  ASSERT_EQ(Store(h, 7, nullptr, nullptr, 1), 0);
  ASSERT_EQ(Retrieve(h, 7, nullptr, nullptr, got), 0);
  EXPECT_EQ(got, back_);
  EXPECT_EQ(Retrieve(h, 8, nullptr, nullptr, got), ERR_NOT_FOUND);
  EXPECT_EQ(Remaining(h), 253);
  // Two images are stored, so 253 places are left, and numbers 100 to 352 fill exactly those.
  for (int n = 100; n < 353; ++n) ASSERT_EQ(Store(h, n, nullptr, nullptr, 1), 0) << n;
  // Number 999 is not in use, so the refusal comes from the cap and not from a duplicate.
  EXPECT_EQ(Store(h, 999, nullptr, nullptr, 1), ERR_ENTRY_OVER);
  EXPECT_EQ(Remaining(h), 0);
  EXPECT_EQ(Clear(h, 1, 0, nullptr, nullptr), ERR_PARAM);  // selected number missing
  EXPECT_EQ(Clear(h, 8, 0, nullptr, nullptr), ERR_PARAM);
  EXPECT_EQ(Clear(h, 1, 100, nullptr, nullptr), 0);
  EXPECT_EQ(Clear(h, 1, 100, nullptr, nullptr), ERR_NOT_FOUND);
  EXPECT_EQ(Remaining(h), 1);
  EXPECT_EQ(Clear(h, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Clear(h, 0, 0, nullptr, nullptr), ERR_NOT_FOUND);
  EXPECT_EQ(Remaining(h), 255);
  EXPECT_TRUE(Files().empty());  // memory mode writes no file
  EXPECT_EQ(Close(h), 0);
}

TEST_F(ImageStoreTest, FileModeKeepsPrivateFilesAndRemovesThemWhenClearedAndAtClose) {
  const std::int32_t h = OpenWithStore(1);
  PlaceDocument();
  EXPECT_EQ(Store(h, 5, "Cheque", "Front"), ERR_IMAGE_FILEOPEN);  // the Temp folder is missing
  // The store does not create Temp itself. It is opened to everyone, with chmod because the umask
  // limits a new folder's mode, so privacy rests on the modes checked below.
  fs::create_directories(TempFolder());
  ::chmod(TempFolder().c_str(), 0777);
  ASSERT_EQ(Store(h, 5, "Cheque", "Front"), 0);
  ASSERT_EQ(Store(h, 6, "Cheque", "Other"), 0);
  const auto files = Files();
  ASSERT_EQ(files.size(), 3u);  // the private folder and two files
  for (const fs::path& p : files) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    } else {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
      EXPECT_TRUE(p.filename() == "1ESCN5_Cheque_Front.tif" || p.filename() == "1ESCN6_Cheque_Other.tif")
          << p;
    }
  }
  std::vector<std::uint8_t> got;
  // Both images share the first name, so the second one decides. The lookup ignores case, although
  // the file names keep the case given.
  ASSERT_EQ(Retrieve(h, 0, "CHEQUE", "front", got), 0);
  EXPECT_EQ(got, front_);
  // Matches only image 5, so the private folder and the file of image 6 remain.
  EXPECT_EQ(Clear(h, 4, 0, nullptr, "front"), 0);
  EXPECT_EQ(Files().size(), 2u);
  EXPECT_EQ(Close(h), 0);
  EXPECT_TRUE(Files().empty());  // the last file and the private folder went with the session
}

TEST_F(ImageStoreTest, StoreCallsAnswerNotSupportedWithoutTheStore) {
  const std::int32_t h = Open();
  std::vector<std::uint8_t> got;
  EXPECT_EQ(Store(h, 1, nullptr, nullptr), ERR_NOT_SUPPORT);
  EXPECT_EQ(Retrieve(h, 1, nullptr, nullptr, got), ERR_NOT_SUPPORT);
  EXPECT_EQ(Clear(h, 0, 0, nullptr, nullptr), ERR_NOT_SUPPORT);
  // Called directly because the Remaining helper expects success.
  std::uint8_t left = 0;
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::uint8_t*)>("BiESCNGetRemainingImages")(h, &left),
            ERR_NOT_SUPPORT);
  EXPECT_EQ(Close(h), 0);
}

}  // namespace
}  // namespace chequeapi_test
