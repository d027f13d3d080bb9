#include "platform/win/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace platform::win {
namespace {

std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

TEST(CodePageTest, EveryByteSurvivesTheRoundTrip) {
  const std::string bytes = AllBytes();
  const std::string text = AnsiToUtf8(bytes);
  EXPECT_EQ(Utf8ToAnsi(text), bytes);
  ASSERT_TRUE(Utf8ToAnsiExact(text).has_value());
  EXPECT_EQ(*Utf8ToAnsiExact(text), bytes);
}

// glibc's own WINDOWS-1252 table is the independent reference for the 251 defined bytes; the
// five undefined ones are the C1 controls of the same number, as Windows maps them.
TEST(CodePageTest, AgreesWithIconvOnEveryDefinedByte) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0; b < 256; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) {
      EXPECT_EQ(AnsiCharToUnicode(static_cast<std::uint8_t>(b)), static_cast<char32_t>(b));
      continue;
    }
    char in = static_cast<char>(b);
    char out[8] = {};
    char* inp = &in;
    char* outp = out;
    std::size_t inleft = 1, outleft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<std::size_t>(-1)) << b;
    EXPECT_EQ(AnsiToUtf8(std::string(1, in)), std::string(out, sizeof out - outleft))
        << "byte " << b;
  }
  iconv_close(cd);
}

TEST(CodePageTest, TextWithoutAByteBecomesQuestionMark) {
  struct Case {
    const char* utf8;
    std::string ansi;
    bool exact;
  } cases[] = {
      {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xE9 \x80", true},   // é, €
      {"\xC5\xB8", "\x9F", true},                          // Ÿ
      {"\xCE\xA9", "?", false},                            // Ω: not in the code page
      {"\xF0\x9F\x98\x80x", "?x", false},                  // outside the BMP
      {"a\xC3", "a?", false},                              // cut sequence
      {"\xC0\xAF", "??", false},                           // overlong "/"
      {"\xED\xA0\x80", "???", false},                      // surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
    EXPECT_EQ(Utf8ToAnsiExact(c.utf8).has_value(), c.exact) << c.utf8;
  }
}

}  // namespace
}  // namespace platform::win
