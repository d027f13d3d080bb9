// BSTR: the automation text. A BSTR points at UTF-16 characters that follow a 32-bit byte length
// and end with a NUL (not counted); it may hold NULs of its own, and a null BSTR is the empty
// text. Bstr owns one and frees it; copies are deep.
//
// Conversions: UTF-8 for our own code, the ANSI code page (Windows-1252, platform/win) where the
// ported code converts with the system's ANSI calls. Characters that have no ANSI form become '?'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::com {

using BSTR = char16_t*;

// A new BSTR of `length` characters copied from `text` (zero-filled when `text` is null);
// nullptr when out of memory or for a length past 2^30.
BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length);
BSTR SysAllocString(std::u16string_view text);
// A BSTR holding `length` bytes as they are (a byte string, as the ANSI conversions of automation
// clients make them): the prefix counts bytes, an odd count leaves half a character.
BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length);
void SysFreeString(BSTR s);
// Characters (0 for null), and bytes as the length prefix holds them.
std::uint32_t SysStringLen(BSTR s);
std::uint32_t SysStringByteLen(BSTR s);

// UTF-8 <-> UTF-16; malformed input becomes U+FFFD, unpaired surrogates too.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : s_(SysAllocString(text)) {}
  Bstr(const Bstr& o)
      : s_(o.s_ ? SysAllocStringByteLen(reinterpret_cast<const char*>(o.s_), SysStringByteLen(o.s_))
                : nullptr) {}
  Bstr(Bstr&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Bstr& operator=(Bstr o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Bstr() { SysFreeString(s_); }

  static Bstr FromUtf8(std::string_view utf8) { return Bstr(Utf8ToUtf16(utf8)); }
  static Bstr FromAnsi(std::string_view ansi);
  // A byte string: the bytes stored as they are (SysAllocStringByteLen).
  static Bstr FromBytes(std::string_view bytes) {
    Bstr b;
    b.s_ = SysAllocStringByteLen(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return b;
  }
  // Takes over a BSTR the caller owns.
  static Bstr Attach(BSTR s) {
    Bstr b;
    b.s_ = s;
    return b;
  }
  BSTR Detach() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }

  BSTR get() const { return s_; }
  std::uint32_t length() const { return SysStringLen(s_); }
  bool empty() const { return length() == 0; }
  std::u16string_view view() const { return s_ ? std::u16string_view(s_, length()) : u""; }
  std::string ToUtf8() const { return Utf16ToUtf8(view()); }
  // The stored bytes (two per character, low byte first, or a byte string's own bytes).
  std::string bytes() const {
    return s_ ? std::string(reinterpret_cast<const char*>(s_), SysStringByteLen(s_)) : std::string();
  }
  // One byte per character, as the system's wide-to-ANSI call gives it.
  std::string ToAnsi() const;

  friend bool operator==(const Bstr& a, const Bstr& b) { return a.view() == b.view(); }

 private:
  BSTR s_ = nullptr;
};

}  // namespace platform::com
