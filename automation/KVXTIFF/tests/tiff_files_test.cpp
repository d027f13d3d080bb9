// The two file policies: the open one (a path as the program writes it; folders made as
// needed) and the confined one of the script build (every path inside one base folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TiffFiles.h"
#include "kvxtiff_fixture.h"
#include "platform/win/known_folders.h"

namespace kvxtiff::test {
namespace {

namespace fs = std::filesystem;

// Seven bytes that begin like an Intel-order TIFF header but hold no directory. These tests
// compare bytes only, so the content need not be a readable image.
const std::vector<std::uint8_t> kBytes = {'I', 'I', 42, 0, 1, 2, 3};

// base_ and outside_ are siblings under one temporary root, so "../outside" from the base names a
// real folder. A refused path therefore cannot fail merely because its target folder is missing.
class TiffFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = root_.path() / "base";
    outside_ = root_.path() / "outside";
    fs::create_directories(base_);
    fs::create_directories(outside_);
  }
  platform::win::ScopedTempDataRoot root_;
  fs::path base_, outside_;
};

// Neither "new" nor "deeper" exists before the first write. The second write to the same path must
// leave 14 bytes, the first seven kept, and the read must return both copies.
TEST_F(TiffFilesTest, WritingAppendsAndMakesTheMissingFolders) {
  const FilePolicy open = FilePolicy::Open();
  const fs::path file = root_.path() / "new" / "deeper" / "out.tif";
  ASSERT_TRUE(open.WriteImage(file.string(), kBytes).ok());
  ASSERT_TRUE(open.WriteImage(file.string(), kBytes).ok());
  std::vector<std::uint8_t> twice = kBytes;
  twice.insert(twice.end(), kBytes.begin(), kBytes.end());
  EXPECT_EQ(ReadFile(file), twice);
  StatusOr<std::vector<std::uint8_t>> read = open.ReadImage(file.string());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, twice);
}

TEST_F(TiffFilesTest, ReadFailuresNameTheStepAndTheSystemError) {
  StatusOr<std::vector<std::uint8_t>> read =
      FilePolicy::Open().ReadImage((root_.path() / "missing.tif").string());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.status().code(), -13009);
  EXPECT_EQ(read.status().description(),
            "File_ReadImage - CreateFile failed[hFile=ffffffff]\n ERROR CODE = 2\n ERROR "
            "DESCRIPTION = No such file or directory");
  // A folder is no image file.
  read = FilePolicy::Open().ReadImage(root_.path().string());
  // Only the code is compared for a folder, not the text or the system error number.
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.status().code(), -13009);
}

// Every refused name is tried for both writing and reading, and the folder outside is inspected at
// the end, so a write that reported failure but still left a file would be noticed.
TEST_F(TiffFilesTest, ConfinedPathsStayInTheBaseFolder) {
  // The links are made before any write. One leads through a folder and the other is the last part
  // of the path, so both positions of a link are covered. The second link's target is created just
  // after it, which gives the read something real to refuse.
  fs::create_symlink(outside_, base_ / "link_out");
  fs::create_symlink(outside_ / "target.tif", base_ / "leaf_link.tif");
  std::ofstream(outside_ / "target.tif") << "outside";
  // The base is given with a ".." in it, and base() must come back in canonical form.
  const FilePolicy confined = FilePolicy::Confined(root_.path() / "base" / ".." / "base");
  ASSERT_EQ(confined.base(), fs::canonical(base_));

  // Each allowed case needs a file of its own: writes append, so a repeated name would hold 14
  // bytes and no longer equal kBytes. Backslashes count as separators, so "a\b\nested.tif" lands
  // two folders down. For "a/../../outside/escape.tif", the first ".." only returns to the base
  // and the second leaves it.
  struct Case {
    std::string file_name;
    bool allowed;
    fs::path lands;  // for an allowed write
  } cases[] = {
      {"plain.tif", true, base_ / "plain.tif"},
      {"a\\b\\nested.tif", true, base_ / "a" / "b" / "nested.tif"},
      {"./c/./dot.tif", true, base_ / "c" / "dot.tif"},
      {(fs::canonical(base_) / "abs.tif").string(), true, base_ / "abs.tif"},
      {"../outside/escape.tif", false, {}},
      {"a/../../outside/escape.tif", false, {}},
      {(outside_ / "abs_out.tif").string(), false, {}},
      {"/etc/kvxtiff_never.tif", false, {}},
      {"C:\\images\\drive.tif", false, {}},
      {"\\\\server\\share\\unc.tif", false, {}},
      {"link_out/through_link.tif", false, {}},
      {"leaf_link.tif", false, {}},
      {"", false, {}},
      {fs::canonical(base_).string(), false, {}},
  };
  for (const Case& c : cases) {
    const Status w = confined.WriteImage(c.file_name, kBytes);
    if (c.allowed) {
      EXPECT_TRUE(w.ok()) << c.file_name << ": " << w.description();
      EXPECT_EQ(ReadFile(c.lands), kBytes) << c.file_name;
      EXPECT_TRUE(confined.ReadImage(c.file_name).ok()) << c.file_name;
    } else {
      EXPECT_EQ(w.code(), -13044) << c.file_name;
      EXPECT_EQ(w.description(), "File_WriteImage - Path is outside the base folder.") << c.file_name;
      StatusOr<std::vector<std::uint8_t>> r = confined.ReadImage(c.file_name);
      ASSERT_FALSE(r.ok()) << c.file_name;
      EXPECT_EQ(r.status().code(), -13044) << c.file_name;
    }
  }
  // Nothing was written or made outside, and the linked file is as it was.
  EXPECT_FALSE(fs::exists(outside_ / "escape.tif"));
  EXPECT_FALSE(fs::exists(outside_ / "abs_out.tif"));
  EXPECT_FALSE(fs::exists(outside_ / "through_link.tif"));
  EXPECT_FALSE(fs::exists(root_.path() / "outside" / "escape.tif"));
  // The text "outside" is seven bytes long, so a write appended through the link would make it 14.
  EXPECT_EQ(ReadFile(outside_ / "target.tif").size(), 7u);
}

// The policy is created before the link, so the link has to be noticed at the time of the write,
// not when the policy is made.
TEST_F(TiffFilesTest, AConfinedWriteAppendsAndMakesFoldersOnlyUnderTheBase) {
  const FilePolicy confined = FilePolicy::Confined(base_);
  ASSERT_TRUE(confined.WriteImage("x/y/z.tif", kBytes).ok());
  ASSERT_TRUE(confined.WriteImage("x/y/z.tif", kBytes).ok());
  EXPECT_EQ(ReadFile(base_ / "x" / "y" / "z.tif").size(), 2 * kBytes.size());
  // A folder link inside the base is not followed, and nothing is made behind it.
  fs::create_symlink(outside_, base_ / "x" / "out");
  EXPECT_EQ(confined.WriteImage("x/out/new/z.tif", kBytes).code(), -13044);
  // Folders are made as part of a write, so the refusal must come before that step; otherwise
  // "new" would be left behind the link.
  EXPECT_FALSE(fs::exists(outside_ / "new"));
}

// A confined policy does not make its own base, unlike the missing folders below an existing one.
// Even a plain relative name is refused with the same code as an escape.
TEST_F(TiffFilesTest, ABaseThatDoesNotExistRefusesEveryPath) {
  const FilePolicy confined = FilePolicy::Confined(root_.path() / "nowhere");
  EXPECT_EQ(confined.WriteImage("a.tif", kBytes).code(), -13044);
  EXPECT_FALSE(fs::exists(root_.path() / "nowhere"));
}

// The limit is 1023 characters: 1023 pass and 1024 give -13040. The NUL case passes an explicit
// count of 13 (five for "a.tif", one NUL, seven after it), because without it the string would
// already stop at the NUL. In the last case U+00E9 becomes the single byte E9, so the result is
// not UTF-8.
TEST(TiffFileName, LongAndEmbeddedNulNames) {
  EXPECT_EQ(FileNameOf(platform::com::Bstr(std::u16string(1023, u'a'))).value().size(), 1023u);
  const StatusOr<std::string> too_long = FileNameOf(platform::com::Bstr(std::u16string(1024, u'a')));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.status().code(), -13040);
  EXPECT_EQ(too_long.status().description(), "String too long.");
  // The text ends at its first NUL.
  EXPECT_EQ(FileNameOf(platform::com::Bstr(std::u16string(u"a.tif\0../../x", 13))).value(), "a.tif");
  // Characters without an ANSI form become '?'.
  EXPECT_EQ(FileNameOf(platform::com::Bstr(u"\u00e9\u4e2d.tif")).value(), "\xe9?.tif");
}

}  // namespace
}  // namespace kvxtiff::test
