#include "platform/net/base64.h"

namespace platform::net {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 72;

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
  std::string plain;
  plain.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    plain += kAlphabet[(v >> 18) & 63];
    plain += kAlphabet[(v >> 12) & 63];
    plain += kAlphabet[(v >> 6) & 63];
    plain += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    plain += kAlphabet[(v >> 18) & 63];
    plain += kAlphabet[(v >> 12) & 63];
    plain += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    plain += '=';
  }
  std::string out;
  out.reserve(plain.size() + plain.size() / kLineLength);
  for (std::size_t pos = 0; pos < plain.size(); pos += kLineLength) {
    if (pos > 0) out += '\n';
    out.append(plain, pos, kLineLength);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  int quad = 0;     // characters of the current group of four, padding included
  int padding = 0;  // "=" seen; only more padding and white space may follow
  for (char c : text) {
    if (IsXmlSpace(c)) continue;
    if (c == '=') {
      // Padding completes a group that holds at least two characters.
      if (quad < 2) return std::nullopt;
      ++padding;
      ++quad;
      if (quad == 4) quad = 0;
      continue;
    }
    if (padding > 0) return std::nullopt;
    const int v = DecodeChar(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
    quad = (quad + 1) % 4;
  }
  // A group cut short, or padding that did not end a group, is not base64.
  if (quad != 0 || padding > 2) return std::nullopt;
  return out;
}

}  // namespace platform::net
