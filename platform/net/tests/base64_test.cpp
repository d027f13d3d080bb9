#include "platform/net/base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace platform::net {
namespace {

std::string Str(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64Test, StandardVectors) {
  // The test vectors of RFC 4648, section 10.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(EncodeBase64(plain), encoded) << plain;
    const auto decoded = DecodeBase64(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(Str(*decoded), plain);
  }
}

TEST(Base64Test, LongTextIsBrokenEvery72Characters) {
  const std::string bytes(200, '\xFF');  // 200 bytes -> 268 characters
  const std::string text = EncodeBase64(bytes);
  ASSERT_EQ(text.size(), 268u + 3u);
  for (std::size_t line_start = 0, n = 0; line_start < text.size(); ++n) {
    const std::size_t lf = text.find('\n', line_start);
    const std::size_t len = (lf == std::string::npos ? text.size() : lf) - line_start;
    EXPECT_EQ(len, lf == std::string::npos ? 268u - 3 * 72 : 72u) << "line " << n;
    if (lf == std::string::npos) break;
    line_start = lf + 1;
  }
  EXPECT_NE(text.back(), '\n');
}

TEST(Base64Test, DecodingSkipsWhiteSpaceAndRefusesOtherCharacters) {
  EXPECT_EQ(Str(*DecodeBase64(" Zm9v\r\nYmFy\t")), "foobar");
  for (const char* bad : {"Zm9v!", "Zg", "Zg=", "Z===", "Zg==Zg==", "=Zg=", "Zm9v-_"}) {
    EXPECT_FALSE(DecodeBase64(bad).has_value()) << bad;
  }
}

TEST(Base64Test, RoundTripAndAnIndependentDecoderAgree) {
  std::mt19937 rng(20261213);
  std::vector<std::uint8_t> bytes(5000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const std::string text = EncodeBase64(bytes);
  EXPECT_EQ(*DecodeBase64(text), bytes);

  // coreutils' base64 reads our line-broken text back to the same bytes.
  char path[] = "/tmp/kj-b64-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("base64 -d " + std::string(path)).c_str(), "r"),
                                             pclose);
  std::vector<std::uint8_t> decoded;
  int c;
  while ((c = fgetc(pipe.get())) != EOF) decoded.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(decoded, bytes);
  std::remove(path);
}

}  // namespace
}  // namespace platform::net
