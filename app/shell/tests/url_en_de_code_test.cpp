/*
 * Checks the two encoder and decoder pairs of URLEnDeCode with fixed examples, error numbers and
 * round trips. One pair turns text into text by way of ANSI codes; the pair ending in B encodes a
 * byte string to text and decodes text to bytes. Failures arrive as kj::AppError, which a small
 * helper turns into numbers that can be compared.
 */
#include "app/shell/url_en_de_code.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"

namespace {

using kj::ByteString;

// Answers 0 when the call throws nothing, so success can be compared like an error number. Any
// other exception type passes through and fails the test.
int ErrorNumberOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const kj::AppError& e) {
    return e.number();
  }
  return 0;
}

TEST(URLEnDeCodeTest, EncodeCharacters) {
  const URLEnDeCode c;
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"", u""},
      {u"Az09", u"Az09"},
      {u"a b", u"a+b"},
      {u"-._", u"%2D%2E%5F"},
      {u"\n", u"%0A"},
      {u"\u00e9\u20ac", u"%E9%80"},
      {u"\u4e2d", u"%3F"},
  };
  for (const auto& t : cases) EXPECT_EQ(c.sURLEncode(t.in), t.out);
}

TEST(URLEnDeCodeTest, EncodeBytesKeepsLettersOnly) {
  const URLEnDeCode c;
  // Digits are escaped here, "7" being byte 0x37, although sURLEncode leaves them as they are.
  EXPECT_EQ(c.sURLEncodeB(ByteString("7")), u"%37");
  EXPECT_EQ(c.sURLEncodeB(ByteString("Ab c")), u"Ab+c");
  // The explicit length is needed because the zero byte would otherwise end the string at once.
  EXPECT_EQ(c.sURLEncodeB(ByteString("\x00\xff", 2)), u"%00%FF");
  EXPECT_EQ(c.sURLEncodeB(ByteString()), u"");
  // An ordinary text's storage: each character's high byte 0 gives %00.
  EXPECT_EQ(c.sURLEncodeB(kj::UnicodeBytes(u"A7")), u"A%00%37%00");
}

TEST(URLEnDeCodeTest, DecodeToBytes) {
  const URLEnDeCode c;
  EXPECT_EQ(c.sURLDecodeB(u"a+b%41%2b"), ByteString("a bA+"));
  EXPECT_EQ(c.sURLDecodeB(u"%00%FF"), ByteString("\x00\xff", 2));
  EXPECT_EQ(c.sURLDecodeB(u"\u20ac"), ByteString("\xac"));  // low byte of the code
  EXPECT_EQ(c.sURLDecodeB(u"x%4"), ByteString("x\x04"));     // a single trailing digit
  EXPECT_EQ(c.sURLDecodeB(u""), ByteString());
}

// Escapes are read once, from left to right: in "%25%41" the percent sign that comes out of "%25"
// does not start a new escape, so the result is "%A".
TEST(URLEnDeCodeTest, DecodeToText) {
  const URLEnDeCode c;
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"", u""},
      {u"no escapes", u"no escapes"},
      {u"a+b", u"a b"},
      {u"%2B", u"+"},  // plus signs are replaced before escapes are read
      {u"x%41y%42z", u"xAyBz"},
      {u"%41%42", u"AB"},
      {u"%e9%80", u"\u00e9\u20ac"},
      {u"end%4", u"end\u0004"},
      {u"%25%41", u"%A"},
  };
  for (const auto& t : cases) EXPECT_EQ(c.sURLDecode(t.in), t.out);
}

TEST(URLEnDeCodeTest, FailuresReachTheCaller) {
  const URLEnDeCode c;
  EXPECT_EQ(ErrorNumberOf([&] { c.sURLDecode(u"abc%"); }), kj::kErrTypeMismatch);
  EXPECT_EQ(ErrorNumberOf([&] { c.sURLDecode(u"%G1"); }), kj::kErrTypeMismatch);
  EXPECT_EQ(ErrorNumberOf([&] { c.sURLDecode(u"%4G"); }), kj::kErrTypeMismatch);
  EXPECT_EQ(ErrorNumberOf([&] { c.sURLDecodeB(u"%"); }), kj::kErrTypeMismatch);
  EXPECT_EQ(ErrorNumberOf([&] { c.sURLDecodeB(u"%zz"); }), kj::kErrTypeMismatch);
  // 32767 characters is the longest input accepted; one more overflows.
  EXPECT_EQ(ErrorNumberOf([&] { c.sURLEncode(std::u16string(32768, u'a')); }), kj::kErrOverflow);
  EXPECT_EQ(ErrorNumberOf([&] { c.sURLEncodeB(ByteString(32768, 'a')); }), kj::kErrOverflow);
  EXPECT_EQ(ErrorNumberOf([&] { c.sURLEncode(std::u16string(32767, u'a')); }), 0);
}

TEST(URLEnDeCodeTest, EncodeThenDecodeGivesTheTextBack) {
  const URLEnDeCode c;
  // Each character here has an ANSI code, which the round trip needs: one outside the code page
  // would come back as "?".
  const std::u16string text = u"Name=J\u00f6rg & Co. 100% \u20ac\r\n";
  EXPECT_EQ(c.sURLDecode(c.sURLEncode(text)), text);
  // 13 bytes are written out; the length of 14 also takes in the literal's closing zero, so a zero
  // is tested at both ends.
  const ByteString bytes("\x00\x01 AZaz09%+\x80\xff", 14);
  EXPECT_EQ(c.sURLDecodeB(c.sURLEncodeB(bytes)), bytes);
}

TEST(Utf16Test, ConversionsRoundTrip) {
  // The last character lies above U+FFFF, so it takes two UTF-16 units and four UTF-8 bytes.
  const std::string text = "a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(kj::ToUtf16(text), u"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(kj::FromUtf16(kj::ToUtf16(text)), text);
}

}  // namespace
