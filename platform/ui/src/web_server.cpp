/*
 * Serves HTTP/1.x on the loopback address with one polling thread, a pool of worker threads and
 * one extra thread for each open event stream. The polling thread owns the connections: it feeds
 * received bytes to an incremental request reader, queues whole requests as jobs, and sends the
 * answers that workers put on the finished list. Workers look up the route, run the handler and
 * wake the polling thread through an eventfd. A handler that sets a stream makes the connection
 * leave the poll set for a thread of its own. The filter, the routes and Bind come before Start,
 * because the running threads read them without a lock; Stop ends the server for good.
 */
#include "platform/ui/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace platform::ui {

namespace {

using Clock = std::chrono::steady_clock;

// ASCII letters only, whatever the locale, so bytes above 0x7f in a header pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// The sizes are compared first, which keeps std::equal from reading past the end of a shorter b.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// Gives -1 for a character that is not a hex digit, so callers must test for that before doing
// arithmetic with the result.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 9110's token characters (method and header names).
bool TokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty string is no token, so a header line such as ": x" is refused.
bool Token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), TokenChar); }

// Strips spaces and tabs only; the result is a view into the caller's text and lives no longer
// than it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A status without an entry still gets a phrase, so the status line keeps its three parts.
const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 422:
      return "Unprocessable Content";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Status";
  }
}

}  // namespace

// --- URL fields ---

std::string UrlDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A '%' without two hex digits after it is kept as it stands: "100%" stays "100%".
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Splits first and decodes afterwards, so an encoded "%26" or "%3D" stays inside its name or
// value. "a=1&b&&c=x=y" gives a="1", b="" and c="x=y"; the empty part is skipped, and a repeated
// name keeps each of its values.
std::multimap<std::string, std::string> ParseUrlFields(std::string_view text) {
  std::multimap<std::string, std::string> fields;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    fields.emplace(UrlDecode(part.substr(0, eq), true), eq == std::string_view::npos
                                                            ? std::string()
                                                            : UrlDecode(part.substr(eq + 1), true));
  }
  return fields;
}

// --- requests ---

bool HttpRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return SameNoCase(h.first, name); });
}

// Returns the first match when a header is repeated. An absent header and an empty one both give
// an empty string; HasHeader tells them apart.
std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (SameNoCase(n, name)) return v;
  }
  return {};
}

// An absent field and one with an empty value look the same here; look in params to tell them
// apart.
std::string HttpRequest::Param(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

HttpRequestReader::HttpRequestReader(HttpLimits limits) : limits_(limits) {}

// Puts the reader in the error phase, where Feed consumes nothing more and keeps returning kError
// until Take resets it. The partial head and body are dropped, so views into head_ are invalid
// after this call.
HttpRequestReader::State HttpRequestReader::Fail(int status, std::string reason) {
  phase_ = Phase::kError;
  error_status_ = status;
  error_reason_ = std::move(reason);
  head_.clear();
  line_.clear();
  request_.body.clear();
  return State::kError;
}

// Turns the collected head into request_ and picks the phase that reads the body. Each failure
// goes through Fail and returns false, leaving the status and reason for the caller to fetch.
bool HttpRequestReader::ParseHead() {
  std::vector<std::string_view> lines;
  std::string_view rest = head_;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Both "\r\n" and a bare "\n" end a line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the head
    lines.push_back(line);
  }
  if (lines.empty()) return Fail(400, "no request line"), false;

  // METHOD SP target SP HTTP/1.x
  const std::string_view first = lines[0];
  const std::size_t sp1 = first.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  // Exactly two spaces are accepted. In "GET /a?b=1 HTTP/1.1" they are at 3 and 10, so the target
  // is the 6 characters from position 4.
  if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos) {
    return Fail(400, "malformed request line"), false;
  }
  const std::string_view method = first.substr(0, sp1);
  const std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = first.substr(sp2 + 1);
  if (!Token(method)) return Fail(400, "malformed method"), false;
  // Only targets that start with '/' are taken, so the absolute form and "*" are refused. Control
  // characters and DEL are refused in their raw form; the percent-encoded form passes and is
  // decoded below.
  if (target.empty() || target.front() != '/' ||
      std::any_of(target.begin(), target.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return Fail(400, "malformed target"), false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    // "HTTP/2.0" gets 505, since it is HTTP of another version; a word that does not start with
    // "HTTP/" gets 400.
    return Fail(version.starts_with("HTTP/") ? 505 : 400, "unsupported version"), false;
  }
  request_.method = std::string(method);
  request_.target = std::string(target);
  request_.version = std::string(version);
  const std::size_t q = target.find('?');
  // The query is cut off before decoding, so "%3F" in the path becomes a plain '?' and does not
  // start a query. A '+' in the path stays a '+'.
  request_.path = UrlDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) request_.params = ParseUrlFields(target.substr(q + 1));

  // The request line is not counted. lines is not empty here, so the subtraction cannot wrap
  // around.
  if (lines.size() - 1 > limits_.max_headers) return Fail(431, "too many headers"), false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    // Spaces are not token characters, so "Name : x" is refused, as is a continuation line that
    // starts with a space.
    if (colon == std::string_view::npos || !Token(line.substr(0, colon))) {
      return Fail(400, "malformed header"), false;
    }
    const std::string_view value = Trim(line.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) {
          return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
        })) {
      return Fail(400, "control character in a header"), false;
    }
    // Names are stored in lower case, which the exact comparisons in the loop below depend on.
    request_.headers.emplace_back(LowerCase(line.substr(0, colon)), std::string(value));
  }

  // The body's length: Content-Length, or chunks; never both (a request smuggled past a proxy).
  bool has_length = false, chunked = false;
  std::size_t length = 0;
  std::string connection;
  for (const auto& [name, value] : request_.headers) {
    if (name == "content-length") {
      // At most 18 digits, so the value stays below 10^18, fits 64 bits and stoull cannot throw.
      if (value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return Fail(400, "malformed Content-Length"), false;
      }
      const std::size_t n = std::stoull(value);
      // A repeated Content-Length is accepted when the numbers agree, since both then put the end
      // of the body in the same place.
      if (has_length && n != length) return Fail(400, "two Content-Lengths"), false;
      has_length = true;
      length = n;
    } else if (name == "transfer-encoding") {
      // "chunked" alone is understood, and once; a list such as "gzip, chunked" gets 501.
      if (chunked || !SameNoCase(value, "chunked")) {
        return Fail(501, "unsupported Transfer-Encoding"), false;
      }
      chunked = true;
    } else if (name == "connection") {
      // Several Connection headers are joined into one comma-separated list, in lower case because
      // connection_says compares exactly.
      connection += LowerCase(value) + ",";
    }
  }
  if (has_length && chunked) return Fail(400, "both Content-Length and chunks"), false;
  // Looks for a whole word in the list: with "keep-alive, upgrade," it finds "upgrade" but not
  // "up".
  const auto connection_says = [&](std::string_view word) {
    std::string_view rest_of = connection;
    while (!rest_of.empty()) {
      const std::size_t comma = rest_of.find(',');
      if (Trim(rest_of.substr(0, comma)) == word) return true;
      rest_of = comma == std::string_view::npos ? std::string_view() : rest_of.substr(comma + 1);
    }
    return false;
  };
  // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 closes it unless told
  // "keep-alive".
  request_.keep_alive =
      version == "HTTP/1.1" ? !connection_says("close") : connection_says("keep-alive");
  // Who may send a body is decided before a byte of it is read or room is kept for it.
  if (head_check_ && !head_check_(request_)) return Fail(403, "refused"), false;
  // For a chunked body length is 0 here; Feed checks its size chunk by chunk instead.
  if (length > limits_.max_body) return Fail(413, "body too long"), false;

  if (chunked) {
    phase_ = Phase::kChunkLine;
  } else if (length > 0) {
    phase_ = Phase::kBody;
    remaining_ = length;
    request_.body.reserve(length);
  } else {
    phase_ = Phase::kDone;
  }
  // Freed last, because first, target and version are views into head_.
  head_.clear();
  head_.shrink_to_fit();
  return true;
}

// Consumes bytes until the request is whole, wrong or short of input, and sets used to the number
// taken. Progress is kept in members, so a request may arrive split at any byte. Once a request is
// done nothing more is consumed: the bytes after it belong to the next one and stay with the
// caller.
HttpRequestReader::State HttpRequestReader::Feed(std::string_view bytes, std::size_t& used) {
  used = 0;
  while (true) {
    switch (phase_) {
      case Phase::kError:
        return State::kError;
      case Phase::kDone:
        return State::kDone;
      case Phase::kHead: {
        if (used == bytes.size()) return State::kNeedMore;
        const char c = bytes[used++];
        if (head_.empty() && (c == '\r' || c == '\n')) continue;  // blank lines before a request
        started_ = true;
        head_ += c;
        // Checked on each byte, so an endless head cannot grow past the limit by more than one
        // byte.
        if (head_.size() > limits_.max_head) return Fail(431, "request head too long");
        if (c == '\n' &&
            (head_.ends_with("\r\n\r\n") || head_.ends_with("\n\n") || head_.ends_with("\n\r\n"))) {
          if (!ParseHead()) return State::kError;
        }
        break;
      }
      case Phase::kBody: {
        if (used == bytes.size()) return State::kNeedMore;
        // Takes no more than the body still lacks; what follows may be the start of another
        // request.
        const std::size_t n = std::min(remaining_, bytes.size() - used);
        request_.body.append(bytes.substr(used, n));
        used += n;
        remaining_ -= n;
        if (remaining_ == 0) phase_ = Phase::kDone;
        break;
      }
      case Phase::kChunkLine:
      case Phase::kTrailers: {
        if (used == bytes.size()) return State::kNeedMore;
        const char c = bytes[used++];
        line_ += c;
        // Extensions after the size count toward this limit too, as does the line end.
        if (phase_ == Phase::kChunkLine && line_.size() > limits_.max_chunk_line) {
          return Fail(400, "chunk size line too long");
        }
        // Counts the trailer section as a whole and not line by line, so many short lines hit the
        // limit as well.
        if (phase_ == Phase::kTrailers && ++trailer_bytes_ > limits_.max_trailers) {
          return Fail(431, "trailers too long");
        }
        if (c != '\n') break;
        std::string_view line = line_;
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (phase_ == Phase::kTrailers) {
          if (line.empty()) phase_ = Phase::kDone;  // trailer fields are not kept
          line_.clear();
          break;
        }
        // Extensions after ';' are ignored: "1A;x=1" gives the digits "1A", which is 1*16 + 10 =
        // 26 bytes.
        const std::string_view digits = Trim(line.substr(0, line.find(';')));
        // Sixteen hex digits are just 64 bits, so the sum below cannot overflow.
        if (digits.empty() || digits.size() > 16 ||
            !std::all_of(digits.begin(), digits.end(), [](char d) { return HexValue(d) >= 0; })) {
          return Fail(400, "malformed chunk size");
        }
        std::uint64_t size = 0;
        for (char d : digits) {
          size = size * 16 + static_cast<std::uint64_t>(HexValue(d));
          if (size > limits_.max_body) return Fail(413, "body too long");
        }
        // The limit holds for the chunks together: with a limit of 100 and 90 bytes read, a chunk
        // of 11 is refused before its data is read.
        if (request_.body.size() + size > limits_.max_body) return Fail(413, "body too long");
        line_.clear();
        // A chunk of size 0 ends the data; the trailer lines that follow run up to an empty line.
        if (size == 0) {
          phase_ = Phase::kTrailers;
          trailer_bytes_ = 0;
        } else {
          phase_ = Phase::kChunkData;
          remaining_ = static_cast<std::size_t>(size);
        }
        break;
      }
      case Phase::kChunkData: {
        if (used == bytes.size()) return State::kNeedMore;
        const std::size_t n = std::min(remaining_, bytes.size() - used);
        request_.body.append(bytes.substr(used, n));
        used += n;
        remaining_ -= n;
        if (remaining_ == 0) phase_ = Phase::kChunkEnd;
        break;
      }
      case Phase::kChunkEnd: {
        // The line end after a chunk's data: "\r\n" (or a bare "\n").
        if (used == bytes.size()) return State::kNeedMore;
        const char c = bytes[used++];
        // line_ remembers that one '\r' was seen, perhaps in an earlier call; after it only '\n'
        // is accepted.
        if (c == '\r' && line_.empty()) {
          line_ = "\r";
        } else if (c == '\n') {
          line_.clear();
          phase_ = Phase::kChunkLine;
        } else {
          return Fail(400, "no line end after a chunk");
        }
        break;
      }
    }
  }
}

// Hands out the request and makes the reader ready for the next one on the same connection. To be
// called once Feed has returned kDone. The limits and the head check stay in place, so the check
// also runs on later requests.
HttpRequest HttpRequestReader::Take() {
  HttpRequest out = std::move(request_);
  request_ = HttpRequest();
  phase_ = Phase::kHead;
  started_ = false;
  head_.clear();
  line_.clear();
  remaining_ = 0;
  return out;
}

// --- answers ---

void HttpResponse::SetHeader(std::string name, std::string value) {
  // Replaces the value of an existing header whatever its case, so setting the content type twice
  // leaves a single header.
  for (auto& [n, v] : headers) {
    if (SameNoCase(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void HttpResponse::SetContent(std::string content, std::string type) {
  body = std::move(content);
  SetHeader("Content-Type", std::move(type));
}

// Only stores the callbacks. The server calls provider repeatedly on the stream's thread, sending
// what it puts in the string, until it returns false or the connection fails; done is called
// afterwards.
void HttpResponse::SetStream(std::string type, std::function<bool(std::string&)> provider,
                             std::function<void()> done) {
  SetHeader("Content-Type", std::move(type));
  stream = std::move(provider);
  stream_done = std::move(done);
}

std::string HttpResponseBytes(const HttpResponse& response, bool keep_alive, bool head_only) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
  bool typed = false;
  for (const auto& [name, value] : response.headers) {
    out += name + ": " + value + "\r\n";
    typed = typed || SameNoCase(name, "content-type");
  }
  if (!typed && !response.body.empty()) out += "Content-Type: text/plain\r\n";
  // For a HEAD request this is still the size of the body that is left out, as a GET would have
  // reported it.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!head_only) out += response.body;
  return out;
}

// --- the server ---

class WebServer::Impl {
 public:
  explicit Impl(WebServerOptions options) : options_(options) {}

  ~Impl() { Stop(); }

  void Route(const std::string& method, const std::string& path, Handler handler) {
    // The key is method, space and path, as in "GET /a"; registering the same pair again replaces
    // the handler.
    routes_[method + " " + path] = std::move(handler);
  }

  // Opens the listening socket and returns the port in use, or -1 with the socket closed again.
  // With port 0 the system picks a free one, which is why the address is read back with
  // getsockname.
  int Bind(int port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return -1;
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // Only programs on this machine can connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 128) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      return -1;
    }
    return ntohs(addr.sin_port);
  }

  void Start() {
    // Created before the threads, since both the workers and the loop use it.
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (int i = 0; i < std::max(1, options_.workers); ++i) {
      workers_.emplace_back([this] { Work(); });
    }
    loop_ = std::thread([this] { Loop(); });
  }

  // Ends the threads in an order that matters: the loop first, because only it starts streams,
  // then the workers, then the streams. Must not be called from a handler, the filter or a stream
  // callback, because it joins the threads those run on. A second call returns at once, so the
  // destructors may repeat it.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    jobs_cv_.notify_all();
    Wake();
    if (loop_.joinable()) loop_.join();
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
    // The loop has been joined, so no stream can be added after this swap. The joins happen
    // outside the lock because the stream threads take mu_ themselves.
    std::list<Stream> streams;
    {
      std::lock_guard lock(mu_);
      streams.swap(streams_);
    }
    for (Stream& s : streams) {
      ::shutdown(s.fd, SHUT_RDWR);  // a write waiting on the page ends
      if (s.thread.joinable()) s.thread.join();
      ::close(s.fd);
    }
    // Streams answered after the waiting thread ended never started: they end here.
    for (Done& d : finished_) {
      if (d.stream.stream_done) d.stream.stream_done();
    }
    finished_.clear();
    // Closed only now that the threads using these descriptors are gone; a finishing worker still
    // writes to wake_fd_.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
  }

  FilterFn filter_;

 private:
  // A connection goes from reading to working to writing, then back to reading, or to draining and
  // closed when it is not kept. A working connection is neither polled, timed out nor evicted.
  enum class Mode { kReading, kWorking, kWriting, kDraining };
  struct Conn {
    int fd = -1;
    HttpRequestReader reader;
    std::string in;  // bytes received and not read as a request yet
    std::string out;
    // How much of out has been sent, since one send may take only a part.
    std::size_t out_at = 0;
    Mode mode = Mode::kReading;
    bool close_after = false;
    std::optional<HttpResponse> refusal;  // the filter's answer to a request it refused
    bool refused_head = false;            // that request was a HEAD
    Clock::time_point since;     // waiting for a request since
    Clock::time_point deadline;  // of the current mode
  };
  struct Job {
    std::uint64_t id = 0;
    HttpRequest request;
  };
  // A worker's result for one connection, which is either ready bytes or a response with a stream.
  // It names the connection by id, so a result for one that is gone is simply not matched.
  struct Done {
    std::uint64_t id = 0;
    std::string bytes;
    bool keep_alive = false;
    HttpResponse stream;  // with `stream` set: the connection becomes an event stream
  };
  struct Stream {
    int fd = -1;
    std::thread thread;
    // Shared with the thread, which sets it as its last step; after that a join returns without a
    // real wait.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  };

  // Makes the loop's poll return. The eventfd counts, so several wakes before the loop reads it
  // merge into one and none is lost.
  void Wake() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

  void Close(std::uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    ::close(it->second.fd);
    conns_.erase(it);
  }

  // The deadline is set once for the whole request and not moved by arriving bytes, so a client
  // that trickles its request is still cut off after request_time.
  void StartWaiting(Conn& c, Clock::time_point now) {
    c.mode = Mode::kReading;
    c.since = now;
    c.deadline = now + options_.request_time;
  }

  void Answer(Conn& c, std::string bytes, bool close_after, Clock::time_point now) {
    c.out = std::move(bytes);
    c.out_at = 0;
    c.close_after = close_after;
    c.mode = Mode::kWriting;
    c.deadline = now + options_.write_time;
  }

  // Reads what the connection holds as a request; hands a whole one to the workers, or answers
  // a refused one and closes after it.
  void TakeInput(std::uint64_t id, Conn& c, Clock::time_point now) {
    // Input is parsed only while reading, so a connection has at most one request in work and its
    // answers go out in the order of the requests.
    if (c.mode != Mode::kReading || c.in.empty()) return;
    std::size_t used = 0;
    const auto state = c.reader.Feed(c.in, used);
    c.in.erase(0, used);
    if (state == HttpRequestReader::State::kDone) {
      c.mode = Mode::kWorking;
      {
        std::lock_guard lock(mu_);
        jobs_.push_back({id, c.reader.Take()});
      }
      jobs_cv_.notify_one();
    } else if (state == HttpRequestReader::State::kError) {
      bool head_only = false;
      HttpResponse refusal;
      // The filter's own answer takes the place of the reader's plain 403.
      if (c.refusal) {
        refusal = std::move(*c.refusal);
        c.refusal.reset();
        head_only = c.refused_head;
      } else {
        refusal.status = c.reader.ErrorStatus();
        refusal.SetContent(c.reader.ErrorReason() + "\n", "text/plain");
      }
      c.in.clear();
      c.in.shrink_to_fit();
      Answer(c, HttpResponseBytes(refusal, false, head_only), true, now);
    }
  }

  void Loop() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    char buffer[16 * 1024];
    Clock::time_point accept_paused_until{};
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) break;
      }
      // Done on each pass, before polling, so that ended streams give back their threads and
      // descriptors.
      ReapStreams();
      const Clock::time_point now = Clock::now();
      fds.clear();
      ids.clear();
      // Slots 0 and 1 are the wake descriptor and the listening socket; connections start at slot
      // 2, so slot i belongs to ids[i - 2].
      fds.push_back({wake_fd_, POLLIN, 0});
      const bool accepting = now >= accept_paused_until;
      // poll skips a negative descriptor, which keeps the slot numbers fixed while accepting is
      // paused.
      fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
      Clock::time_point next = Clock::time_point::max();
      for (auto& [id, c] : conns_) {
        if (c.mode == Mode::kWorking) continue;
        fds.push_back({c.fd, static_cast<short>(c.mode == Mode::kWriting ? POLLOUT : POLLIN), 0});
        ids.push_back(id);
        next = std::min(next, c.deadline);
      }
      if (!accepting) next = std::min(next, accept_paused_until);
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        // Rounded up, so that 0.4 ms left waits 1 ms; rounded down it would give 0 and the loop
        // would spin until the deadline. A wait cut to 60 seconds just leads to another pass.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) break;
      const Clock::time_point after = Clock::now();

      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        // Reading sets the counter back to zero; otherwise poll would return at once on each pass.
        [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
      }
      TakeFinished(after);

      for (std::size_t i = 2; i < fds.size(); ++i) {
        const std::uint64_t id = ids[i - 2];
        auto it = conns_.find(id);
        if (it == conns_.end()) continue;
        Conn& c = it->second;
        if (fds[i].revents == 0) continue;
        if (c.mode == Mode::kWriting) {
          if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
              (fds[i].revents & POLLOUT) == 0) {
            Close(id);
            continue;
          }
          const ssize_t n = ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Close(id);
            continue;
          }
          c.out_at += static_cast<std::size_t>(n);
          if (c.out_at < c.out.size()) continue;
          c.out.clear();
          c.out.shrink_to_fit();
          if (c.close_after) {
            // What the other side still sends is read and dropped for a moment, so that the
            // refusal reaches it before the connection goes.
            ::shutdown(c.fd, SHUT_WR);
            c.mode = Mode::kDraining;
            c.deadline = after + std::chrono::seconds(1);
            continue;
          }
          StartWaiting(c, after);
          // The next request may already be in c.in, received together with the last one. poll
          // reports nothing for bytes already read, so they must be looked at here.
          TakeInput(id, c, after);
          continue;
        }
        // Reading or draining.
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          Close(id);
          continue;
        }
        if (n < 0 || c.mode == Mode::kDraining) continue;
        c.in.append(buffer, static_cast<std::size_t>(n));
        TakeInput(id, c, after);
      }

      // Connections past their time.
      for (auto it = conns_.begin(); it != conns_.end();) {
        const std::uint64_t id = it->first;
        const Conn& c = it->second;
        // Moved on before Close, which erases the element and invalidates its iterator.
        ++it;
        if (c.mode != Mode::kWorking && after >= c.deadline) Close(id);
      }

      // Comes last, so new connections, which have no slot in fds, are first polled on the next
      // pass.
      if (accepting && fds[1].revents != 0) Accept(after, accept_paused_until);
    }
    for (auto& [id, c] : conns_) {
      ::close(c.fd);
    }
    conns_.clear();
  }

  void Accept(Clock::time_point now, Clock::time_point& paused_until) {
    // Takes at most 64 in one pass so that open connections get their turn; poll reports the rest
    // again.
    for (int i = 0; i < 64; ++i) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // No descriptor left: the longest-waiting connection makes room, or new ones wait.
          if (!EvictOldestWaiting()) paused_until = now + std::chrono::milliseconds(100);
        }
        return;
      }
      if (conns_.size() >= options_.max_connections && !EvictOldestWaiting()) {
        ::close(fd);
        continue;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Conn c;
      c.fd = fd;
      c.reader = HttpRequestReader(options_.limits);
      StartWaiting(c, now);
      Conn& kept = conns_.emplace(next_id_++, std::move(c)).first->second;
      // The filter decides on the head; the connection (a map node) stays where it is.
      if (filter_) {
        // Runs on the polling thread from inside TakeInput, so a slow filter holds up the other
        // connections. filter_ returning true means that it has answered and the request is
        // refused, the opposite of what the head check returns.
        kept.reader.SetHeadCheck([this, &kept](const HttpRequest& head) {
          HttpResponse answer;
          try {
            if (!filter_(head, answer)) return true;
          } catch (const std::exception&) {
            answer = HttpResponse();
            answer.status = 500;
            answer.SetContent("the request failed\n", "text/plain");
          }
          kept.refusal = std::move(answer);
          kept.refused_head = head.method == "HEAD";
          return false;
        });
      }
    }
  }

  // Closes the connection that has been in reading mode longest and returns false when there is
  // none. Connections with a request in work or an answer under way are spared, but one that has
  // sent only part of its request is not.
  bool EvictOldestWaiting() {
    auto oldest = conns_.end();
    for (auto it = conns_.begin(); it != conns_.end(); ++it) {
      if (it->second.mode != Mode::kReading) continue;
      if (oldest == conns_.end() || it->second.since < oldest->second.since) oldest = it;
    }
    if (oldest == conns_.end()) return false;
    Close(oldest->first);
    return true;
  }

  void TakeFinished(Clock::time_point now) {
    std::deque<Done> finished;
    {
      std::lock_guard lock(mu_);
      // Swapped out so that workers wait for the lock only briefly.
      finished.swap(finished_);
    }
    for (Done& d : finished) {
      auto it = conns_.find(d.id);
      if (it == conns_.end()) continue;
      Conn& c = it->second;
      if (d.stream.stream) {
        // The connection is the stream's from here on.
        const int fd = c.fd;
        // Erased without closing the descriptor, which the stream now owns. From here the
        // connection no longer counts toward max_connections.
        conns_.erase(it);
        StartStream(fd, std::move(d.stream));
        continue;
      }
      Answer(c, std::move(d.bytes), !d.keep_alive, now);
    }
  }

  // Sends the head and then the provider's output from a thread of its own. There is no
  // Content-Length: the end of the connection marks the end of the body.
  void StartStream(int fd, HttpResponse response) {
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    // Held until the thread object is stored in the list; the new thread waits for the same lock
    // before its first provider call.
    std::lock_guard lock(mu_);
    Stream& s = streams_.emplace_back();
    s.fd = fd;
    s.thread = std::thread([this, fd, head = std::move(head), finished = s.finished,
                            provider = std::move(response.stream),
                            done = std::move(response.stream_done)] {
      bool ok = WriteAll(fd, head);
      std::string out;
      while (ok) {
        out.clear();
        {
          std::lock_guard lock(mu_);
          if (stopping_) break;
        }
        // What the provider wrote in the call that returns false is not sent. An empty string with
        // true calls it again at once, so a provider without news should wait inside; Stop waits
        // until it returns.
        if (!provider(out)) break;
        ok = WriteAll(fd, out);
      }
      if (done) done();
      ::shutdown(fd, SHUT_RDWR);
      // Only signals the end. The descriptor is closed by whoever joins the thread, so its number
      // cannot be reused while the thread still holds it.
      finished->store(true);
    });
  }

  // Writes `bytes` to a stream's connection, waiting at most write_time for the page to take
  // them; false when it went away or took too long.
  bool WriteAll(int fd, std::string_view bytes) {
    // One deadline for the whole call; partial progress does not extend it.
    const Clock::time_point deadline = Clock::now() + options_.write_time;
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 &&
          errno != EINTR) {
        return false;
      }
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    }
    return true;
  }

  // Joins the streams that ended, and closes their connections.
  void ReapStreams() {
    std::list<Stream> ended;
    {
      std::lock_guard lock(mu_);
      for (auto it = streams_.begin(); it != streams_.end();) {
        auto next = std::next(it);
        // Splicing moves the list node itself, so the entry is neither copied nor moved in memory.
        // The joins come after the lock is released.
        if (it->finished->load()) ended.splice(ended.end(), streams_, it);
        it = next;
      }
    }
    for (Stream& s : ended) {
      if (s.thread.joinable()) s.thread.join();
      ::close(s.fd);
    }
  }

  // A worker's life: take a job, run its handler without the lock, deliver the result. Handlers
  // may run at the same time on several workers, so state they share needs its own protection.
  void Work() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mu_);
        jobs_cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        // Checked before the queue, so jobs still waiting at Stop are dropped without an answer.
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      HttpResponse response;
      const HttpRequest& req = job.request;
      try {
        // The filter let the request in when its head was read.
        const std::string method = req.method == "HEAD" ? "GET" : req.method;
        const auto route = routes_.find(method + " " + req.path);
        // The method is part of the key, so a known path asked with another method also gets 404.
        if (route == routes_.end()) {
          response.status = 404;
          response.SetContent("not found\n", "text/plain");
        } else {
          route->second(req, response);
        }
      } catch (const std::exception&) {
        response = HttpResponse();
        response.status = 500;
        response.SetContent("the request failed\n", "text/plain");
      }
      Done done;
      done.id = job.id;
      if (response.stream) {
        done.stream = std::move(response);
      } else {
        done.keep_alive = req.keep_alive;
        done.bytes = HttpResponseBytes(response, req.keep_alive, req.method == "HEAD");
      }
      bool dropped = false;
      {
        std::lock_guard lock(mu_);
        dropped = stopping_;
        // The check and the push share one lock, so nothing is added once stopping_ is set. When
        // dropped, done was not moved from, and its stream_done is called below so that the
        // handler's cleanup still runs.
        if (!dropped) finished_.push_back(std::move(done));
      }
      if (dropped && done.stream.stream_done) done.stream.stream_done();
      Wake();
    }
  }

  WebServerOptions options_;
  // Filled before Start and only read afterwards, which is why the workers need no lock for it.
  std::unordered_map<std::string, Handler> routes_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread loop_;
  std::vector<std::thread> workers_;

  // The waiting thread's own.
  std::unordered_map<std::uint64_t, Conn> conns_;
  // Ids only count up, unlike descriptor numbers, which the system reuses, so a late result cannot
  // reach a newer connection.
  std::uint64_t next_id_ = 1;

  // Guards stopping_, jobs_, finished_ and streams_. It is not held while a handler, the filter or
  // a stream callback runs.
  std::mutex mu_;
  std::condition_variable jobs_cv_;
  bool stopping_ = false;
  std::deque<Job> jobs_;
  std::deque<Done> finished_;
  std::list<Stream> streams_;
};

WebServer::WebServer(WebServerOptions options) : impl_(std::make_unique<Impl>(options)) {}
// Impl's own destructor calls Stop again, which then does nothing.
WebServer::~WebServer() { impl_->Stop(); }
void WebServer::Filter(FilterFn filter) { impl_->filter_ = std::move(filter); }
void WebServer::Get(const std::string& path, Handler handler) {
  impl_->Route("GET", path, std::move(handler));
}
void WebServer::Post(const std::string& path, Handler handler) {
  impl_->Route("POST", path, std::move(handler));
}
int WebServer::Bind(int port) { return impl_->Bind(port); }
void WebServer::Start() { impl_->Start(); }
void WebServer::Stop() { impl_->Stop(); }

}  // namespace platform::ui
