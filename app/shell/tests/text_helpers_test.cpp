/*
 * Holds the text helpers to tables of inputs and expected results: phone and e-mail checks, amount
 * and name clean-up, padding, URL values, SEC codes and Base64. Several helpers edit the string
 * they are given as well as answering, so those tests pass a named local variable and look at it
 * again after the call. The tests share no state and can run in any order. The last one also
 * writes a temporary file and runs a shell command on it.
 */
#include "app/shell/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace a_GlobalFunctions {
namespace {

// Ten characters that read as a number are wanted, not ten digits: "+555123456" has nine digits
// and passes, while "555-123-45678" cleans to eleven and fails. Empty input counts as valid, and
// the cleaning stays in the caller's text even when the answer is false.
TEST(IsValidPhoneTest, CleansInPlaceAndWantsTenNumericCharacters) {
  const struct {
    std::string input;
    bool valid;
    std::string after;
  } cases[] = {
      {"(555) 123-4567", true, "5551234567"},
      {"555.123.4567", true, "5551234567"},
      {"555/123\\4567", true, "5551234567"},
      {"", true, ""},
      {"123-4567", false, "1234567"},
      {"555-123-45678", false, "55512345678"},
      {"555-CALL-NOW", false, "555CALLNOW"},
      // The platform's numeric test also takes a sign or an exponent.
      {"+555123456", true, "+555123456"},
      {"1234567e10", true, "1234567e10"},
      {"55512345e7", true, "55512345e7"},
      {"5551234e+7", true, "5551234e+7"},
  };
  for (const auto& c : cases) {
    // The call changes its argument, so a copy keeps the table's input whole for the failure
    // message.
    std::string value = c.input;
    EXPECT_EQ(IsValidPhone(value), c.valid) << c.input;
    EXPECT_EQ(value, c.after) << c.input;
  }
}

TEST(IsValidEmailTest, WantsAnAtAndADotAnywhere) {
  EXPECT_TRUE(IsValidEmail(""));
  EXPECT_TRUE(IsValidEmail("pat@example.com"));
  EXPECT_TRUE(IsValidEmail(".@"));
  EXPECT_TRUE(IsValidEmail("a.b@c"));
  EXPECT_FALSE(IsValidEmail("pat.example.com"));
  EXPECT_FALSE(IsValidEmail("pat@example"));
}

TEST(TextHelpersTest, StripAndCleanChangeTheCallersText) {
  std::string amount = "$1,234.50#";
  EXPECT_EQ(CleanAmount(amount), "1234.50");
  EXPECT_EQ(amount, "1234.50");
  std::string name = "O'Brien's, Inc";
  EXPECT_EQ(StripApostrophes(name), "OBriens, Inc");
  // Works on the text the call before left behind, so the result lacks both the apostrophe and the
  // comma.
  EXPECT_EQ(StripCommas(name), "OBriens Inc");
  EXPECT_EQ(name, "OBriens Inc");
  std::string hashes = "##1#";
  EXPECT_EQ(StripHashes(hashes), "1");
  std::string dollars = "$$";
  EXPECT_EQ(StripDollars(dollars), "");
}

TEST(TextHelpersTest, PadLeftZerosAndExpandYear) {
  // The length is a minimum: "123" at length 2 is neither cut nor padded.
  const struct {
    std::string value;
    int length;
    std::string padded;
  } pads[] = {{"7", 2, "07"}, {"12", 2, "12"}, {"123", 2, "123"}, {"", 2, "00"}, {"5", 0, "5"}};
  for (const auto& p : pads) {
    std::string v = p.value;
    EXPECT_EQ(PadLeftZeros(v, p.length), p.padded);
    EXPECT_EQ(v, p.padded);
  }
  // Only the two-character text gains the century: "26" becomes "2026", while "6" stays as it is.
  const struct {
    std::string value, expanded;
  } years[] = {{"26", "2026"}, {"2026", "2026"}, {"6", "6"}, {"", ""}, {"abc", "abc"}};
  for (const auto& y : years) {
    std::string v = y.value;
    EXPECT_EQ(ExpandYear(v), y.expanded);
    EXPECT_EQ(v, y.expanded);
  }
}

TEST(TextHelpersTest, URLEncodeValueByAnsiCode) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Abc 123", "Abc+123"},
      {"a\nb", "a%0Ab"},
      {"k=v&x", "k%3Dv%26x"},
      {"100%", "100%25"},
      {"-._~", "%2D%2E%5F%7E"},
      {"\u00e9\u20ac", "%E9%80"},  // ANSI codes of é and €
      {"\u4e2d", "%3F"},           // outside the code page: "?"
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(URLEncodeValue(c.in), c.out) << c.in;
}

TEST(TextHelpersTest, SecCodesExactAndUpperCase) {
  // The blank at the end belongs to the expected answer; the text for TEL has none.
  EXPECT_EQ(SECCodeDescription("POP"), "Point Of Purchase Entry ");
  EXPECT_EQ(SECCodeDescription("CCD"), "Cash Concentration or Disbursement ");
  EXPECT_EQ(SECCodeDescription("TEL"), "Telephone Authorized Entry");
  EXPECT_EQ(SECCodeDescription("WEB"), "Internet Authorized Entry ");
  EXPECT_EQ(SECCodeDescription("tel"), "");
  EXPECT_EQ(SECCodeDescription("XYZ"), "");
  EXPECT_EQ(SECCodeDescription(""), "");
}

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(EncodeBase64Test, PaddingAndLinesOf72) {
  EXPECT_EQ(EncodeBase64(Bytes("")), "");
  EXPECT_EQ(EncodeBase64(Bytes("a")), "YQ==");
  EXPECT_EQ(EncodeBase64(Bytes("ab")), "YWI=");
  EXPECT_EQ(EncodeBase64(Bytes("abc")), "YWJj");
  // 54 bytes fill one line exactly; one more byte opens a second line.
  EXPECT_EQ(EncodeBase64(std::vector<std::uint8_t>(54, 0xFF)), std::string(72, '/'));
  // 54 bytes are 18 groups of three, giving 72 characters. The 55th byte, 0xFF, splits into 63
  // ("/") and 48 ("w") and is padded with "==". The line break stands between lines, never after a
  // full last one.
  const std::string two = EncodeBase64(std::vector<std::uint8_t>(55, 0xFF));
  EXPECT_EQ(two, std::string(72, '/') + "\n/w==");
}

// coreutils' base64 as an independent reader of a check-image-sized payload.
TEST(EncodeBase64Test, CoreutilsDecodesOurText) {
  std::vector<std::uint8_t> bytes(5000);
  // 31 is odd, so the low byte runs through all 256 values before it repeats.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const std::string text = EncodeBase64(bytes);
  const std::string path = ::testing::TempDir() + "kj_b64.txt";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    // Closing flushes the text, which must be on disk before the decoder opens the file.
    std::fclose(f);
  }
  FILE* p = ::popen(("base64 -d " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::uint8_t> decoded;
  // An int keeps a decoded 0xFF byte apart from EOF.
  int c;
  while ((c = std::fgetc(p)) != EOF) decoded.push_back(static_cast<std::uint8_t>(c));
  // pclose waits for the command and gives its exit status; zero means the decoder accepted the
  // whole text, line breaks included.
  EXPECT_EQ(::pclose(p), 0);
  std::remove(path.c_str());
  EXPECT_EQ(decoded, bytes);
}

}  // namespace
}  // namespace a_GlobalFunctions
