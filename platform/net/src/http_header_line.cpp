#include "http_header_line.h"

namespace platform::net::internal {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

void ReadHeaderLine(std::string_view line, HttpResponse& response) {
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (after "100 Continue", say) starts the reply's headers afresh.
    response.headers.clear();
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    response.status_text =
        sp2 == std::string_view::npos ? std::string() : std::string(TrimBlanks(line.substr(sp2 + 1)));
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    response.headers.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                                  std::string(TrimBlanks(line.substr(colon + 1))));
  }
}

}  // namespace platform::net::internal
