// Fuzz target: reply header lines as libcurl hands them to the client, one line per callback
// (each with its line end). A header's name never holds the colon that ends it, and nothing read
// is longer than what was sent.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http_header_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  platform::net::HttpResponse response;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::size_t n = end == std::string_view::npos ? rest.size() : end + 1;
    platform::net::internal::ReadHeaderLine(rest.substr(0, n), response);
    rest.remove_prefix(n);
  }
  std::size_t total = response.status_text.size();
  for (const auto& [name, value] : response.headers) {
    if (name.find(':') != std::string::npos) std::abort();
    total += name.size() + value.size();
  }
  if (total > size) std::abort();
  return 0;
}
