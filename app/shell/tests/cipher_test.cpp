#include "app/shell/cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "app/shell/ansi.h"

namespace a_GlobalFunctions {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// Published RC4 vectors: the three classic ones, and RFC 6229's first keystream bytes of the
// 40-bit key 0102030405 (enciphering zeros gives the keystream).
TEST(RC4Test, PublishedVectors) {
  EXPECT_EQ(Hex(RC4("Plaintext", "Key")), "bbf316e8d940af0ad3");
  EXPECT_EQ(Hex(RC4("pedia", "Wiki")), "1021bf0420");
  EXPECT_EQ(Hex(RC4("Attack at dawn", "Secret")), "45a01f645fc35b383552544b9bf5");
  EXPECT_EQ(Hex(RC4(std::string(16, '\0'), "\x01\x02\x03\x04\x05")),
            "b2396305f03dc027ccc3524a0a1118a8");
}

TEST(RC4Test, EmptyKeyOrDataGivesEmpty) {
  EXPECT_EQ(RC4("", "Key"), "");
  EXPECT_EQ(RC4("data", ""), "");
  EXPECT_EQ(CryptSetting("", "AcmeTools"), "");
  EXPECT_EQ(CryptSetting("secret", ""), "");
}

TEST(RC4Test, OnlyTheFirst256KeyBytesCount) {
  std::string key;
  for (int i = 0; i < 300; ++i) key.push_back(static_cast<char>('A' + (i * 7) % 26));
  const std::string data = "gateway-password-1234";
  EXPECT_EQ(RC4(data, key), RC4(data, key.substr(0, 256)));
  EXPECT_NE(RC4(data, key), RC4(data, key.substr(0, 255)));
  EXPECT_EQ(CryptSetting(data, key), CryptSetting(data, key.substr(0, 256)));
}

// Stored form: the enciphered text's ANSI bytes are exactly the cipher bytes. Expected bytes
// were computed with an independent RC4 (Python's cryptography package) over the values'
// Windows-1252 bytes; they include 0x00 and bytes that Windows-1252 leaves undefined (0x90, 0x9D).
TEST(CryptSettingTest, StoredBytesAndRoundTrip) {
  const struct {
    const char* key;
    std::string value;
    const char* cipher_hex;
  } cases[] = {
      {"AcmeToolsWestLtd", "Caf\u00e9 \u20ac5", "2e9316be898baa"},
      {"AcmeToolsWestLtd", "abpd", "0c900033"},
      {"AcmeToolsWestLtd", "pw104", "1d8541679d"},
      {"Books", std::string("\0\u00ff\u20ac\u0081", 8), "6d1b5db5"},
  };
  for (const auto& c : cases) {
    const std::string enciphered = CryptSetting(c.value, c.key);
    EXPECT_EQ(Hex(kj::ToAnsi(enciphered)), c.cipher_hex) << c.key;
    EXPECT_EQ(kj::ToAnsi(enciphered).size(), kj::ToAnsi(c.value).size());
    EXPECT_EQ(CryptSetting(enciphered, c.key), c.value) << c.key;
  }
}

TEST(CryptSettingTest, EveryByteValueSurvivesTheTripThroughText) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  const std::string value = kj::FromAnsi(all_bytes);
  for (const char* key : {"AcmeToolsWestLtd", "K", "Caf\u00e9"}) {
    const std::string enciphered = CryptSetting(value, key);
    EXPECT_EQ(kj::ToAnsi(enciphered).size(), 256u);
    EXPECT_EQ(CryptSetting(enciphered, key), value) << key;
  }
}

// openssl's own RC4 as an independent reader, for a 16-character company key (openssl's rc4
// takes 16-byte keys). Skipped where openssl has no legacy provider.
TEST(CryptSettingTest, OpensslAgrees) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::filesystem::path in = dir / ("kj_rc4_in_" + std::to_string(::getpid()));
  const std::string value = "Gateway User \u00e9\u20ac 4111";
  {
    std::ofstream(in, std::ios::binary) << kj::ToAnsi(value);
  }
  const std::string key = "AcmeToolsWestLtd";
  const std::string cmd = "openssl enc -rc4 -nosalt -provider legacy -provider default -K " +
                          Hex(key) + " -in " + in.string() + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) out.clear();
  }
  std::filesystem::remove(in);
  if (out.empty()) GTEST_SKIP() << "openssl with the legacy provider is not available";
  EXPECT_EQ(Hex(out), Hex(kj::ToAnsi(CryptSetting(value, key))));
}

}  // namespace
}  // namespace a_GlobalFunctions
