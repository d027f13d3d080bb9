// Fuzz target: the bytes of a connection read as requests by the web host's request reader, whole
// and again cut into pieces where the first byte says. The reader keeps its bounds (head, header
// count, chunk size line, trailers, body), and reads the same requests however the bytes arrive.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/web_server.h"

namespace {

using platform::ui::HttpLimits;
using platform::ui::HttpRequest;
using platform::ui::HttpRequestReader;

struct Outcome {
  std::vector<std::string> requests;  // method, target, headers and body of each
  int error = 0;
};

std::string Describe(const HttpRequest& r) {
  std::string out = r.method + " " + r.target + " " + r.version + (r.keep_alive ? " k" : " c");
  for (const auto& [n, v] : r.headers) out += "\n" + n + ":" + v;
  return out + "\n\n" + r.body;
}

Outcome Read(std::string_view bytes, std::size_t piece, const HttpLimits& limits) {
  Outcome out;
  HttpRequestReader reader(limits);
  std::string pending;
  for (std::size_t at = 0; at < bytes.size() || !pending.empty();) {
    if (at < bytes.size()) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      pending.append(bytes.substr(at, n));
      at += n;
    }
    std::size_t used = 0;
    const auto state = reader.Feed(pending, used);
    if (used > pending.size()) std::abort();
    pending.erase(0, used);
    if (state == HttpRequestReader::State::kError) {
      out.error = reader.ErrorStatus();
      if (out.error < 400 || out.error > 505) std::abort();
      return out;
    }
    if (state == HttpRequestReader::State::kDone) {
      const HttpRequest r = reader.Take();
      if (r.body.size() > limits.max_body || r.headers.size() > limits.max_headers) std::abort();
      if (r.target.size() > limits.max_head) std::abort();
      out.requests.push_back(Describe(r));
      continue;
    }
    if (!pending.empty()) std::abort();  // needs more, yet left bytes unread
    if (at >= bytes.size()) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  HttpLimits limits;
  limits.max_head = 512;
  limits.max_headers = 8;
  limits.max_body = 256;
  limits.max_chunk_line = 32;
  limits.max_trailers = 64;
  const Outcome whole = Read(bytes, bytes.size() + 1, limits);
  const Outcome pieces = Read(bytes, 1 + data[0] % 7, limits);
  if (whole.requests != pieces.requests || whole.error != pieces.error) std::abort();
  // The form fields of the body of each request decode without bound trouble.
  for (const std::string& r : whole.requests) {
    (void)platform::ui::ParseUrlFields(r);
  }
  return 0;
}
