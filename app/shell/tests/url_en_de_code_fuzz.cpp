// Fuzz target: the URL encoder and decoder that outside clients call. Input bytes are taken both
// as a byte string and, two at a time, as a COM text. Failures are the class's own errors
// (Overflow, Type mismatch); encoding bytes and decoding them gives the bytes back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shell/app_error.h"
#include "app/shell/url_en_de_code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const URLEnDeCode codec;
  const kj::ByteString bytes(reinterpret_cast<const char*>(data), size);
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  for (const auto& call : {+[](const URLEnDeCode& c, const std::u16string& t) { (void)c.sURLEncode(t); },
                           +[](const URLEnDeCode& c, const std::u16string& t) { (void)c.sURLDecode(t); },
                           +[](const URLEnDeCode& c, const std::u16string& t) { (void)c.sURLDecodeB(t); }}) {
    try {
      call(codec, text);
    } catch (const kj::AppError&) {
    }
  }
  try {
    if (codec.sURLDecodeB(codec.sURLEncodeB(bytes)) != bytes) std::abort();
  } catch (const kj::AppError&) {
  }
  try {
    (void)codec.sURLDecode(kj::ToUtf16(kj::FromUtf16(text)));
  } catch (const kj::AppError&) {
  }
  return 0;
}
