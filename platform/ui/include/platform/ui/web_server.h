// The interactive host's HTTP/1.1 server on loopback: one thread waits on every connection
// (poll) and reads requests as their bytes come; only a complete request goes to one of a few
// worker threads, and its answer is written back by the waiting thread. So a connection that
// sends nothing, or a byte now and then, holds no thread that serves requests, and a connection
// that has sent no complete request within `request_time` (a steady clock) is closed.
//
// HttpRequestReader bounds everything a request brings before it keeps it: the request line and
// headers together, the count of headers, a chunk's size line and the trailers, and the body,
// whether its length is given or it comes in chunks. A body longer than the limit is refused
// with 413 as soon as its length (or a chunk's) says so, before its bytes are read. A head check
// (the server's filter) sees every request's head before its body: a request it refuses has no
// byte of its body read or kept.
//
// An event stream (server-sent events) is the one answer that does not end: its connection goes
// to a thread of its own, which writes what the stream's provider gives until the provider
// returns false or the page goes away. The caller bounds how many streams it opens.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ui {

struct HttpLimits {
  std::size_t max_head = 16 * 1024;  // the request line and the headers, line ends included
  std::size_t max_headers = 64;
  std::size_t max_body = 128 * 1024;
  std::size_t max_chunk_line = 256;  // a chunk's size line with its extensions
  std::size_t max_trailers = 4 * 1024;
};

// `text` with %XX decoded, and '+' as a space when `plus_is_space` (a query or a form body).
// A '%' not followed by two hexadecimal digits stays as it is.
std::string UrlDecode(std::string_view text, bool plus_is_space);
// The fields of a query or an application/x-www-form-urlencoded body, decoded, in order.
std::multimap<std::string, std::string> ParseUrlFields(std::string_view text);

struct HttpRequest {
  std::string method;
  std::string target;                                        // as sent: the path and the query
  std::string path;                                          // decoded
  std::string version;                                       // "HTTP/1.0" or "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::multimap<std::string, std::string> params;            // the query's fields
  std::string body;
  bool keep_alive = true;

  bool HasHeader(std::string_view name) const;  // any letter case
  // The first header of that name, or "".
  std::string Header(std::string_view name) const;
  bool HasParam(const std::string& name) const { return params.contains(name); }
  // The first field of that name in the query, or "".
  std::string Param(const std::string& name) const;
};

// Reads one request at a time from the bytes of a connection, as they come.
class HttpRequestReader {
 public:
  enum class State { kNeedMore, kDone, kError };

  // Sees a request's method, target, path, query fields and headers (no body yet) as soon as
  // its head is read; false refuses it: Feed then answers kError with ErrorStatus() 403, and
  // nothing of its body is read or kept.
  using HeadCheck = std::function<bool(const HttpRequest& head)>;

  explicit HttpRequestReader(HttpLimits limits = {});
  void SetHeadCheck(HeadCheck check) { head_check_ = std::move(check); }

  // Takes bytes of the connection; `used` says how many were taken (after kDone, the rest
  // belong to the next request). kError is final: `ErrorStatus` tells the answer (400, 413,
  // 431, 501, 505) and nothing more is read.
  State Feed(std::string_view bytes, std::size_t& used);
  // The request read (after kDone); the reader then waits for the next one.
  HttpRequest Take();
  // Whether a byte of the next request has come.
  bool Started() const { return started_; }

  int ErrorStatus() const { return error_status_; }
  const std::string& ErrorReason() const { return error_reason_; }

 private:
  enum class Phase { kHead, kBody, kChunkLine, kChunkData, kChunkEnd, kTrailers, kDone, kError };
  State Fail(int status, std::string reason);
  // The request line and headers in head_; false with the error set.
  bool ParseHead();

  HttpLimits limits_;
  HeadCheck head_check_;
  Phase phase_ = Phase::kHead;
  bool started_ = false;
  std::string head_;  // the request line and headers so far
  std::string line_;  // a chunk's size line, or a trailer line, so far
  std::size_t trailer_bytes_ = 0;
  std::size_t remaining_ = 0;  // of the body, or of the current chunk
  HttpRequest request_;
  int error_status_ = 0;
  std::string error_reason_;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void SetHeader(std::string name, std::string value);
  void SetContent(std::string content, std::string type);

  // An event stream: set with SetStream; the provider is called again and again on the stream's
  // own thread, each time appending what goes out next to `out` (it may wait first), until it
  // returns false. `done` runs once when the stream ends, for whatever reason.
  void SetStream(std::string type, std::function<bool(std::string& out)> provider,
                 std::function<void()> done);
  std::function<bool(std::string& out)> stream;
  std::function<void()> stream_done;
};

// The bytes of a finished answer (not a stream): status line, headers, Content-Length, the
// Connection header, and the body unless `head_only`.
std::string HttpResponseBytes(const HttpResponse& response, bool keep_alive, bool head_only);

struct WebServerOptions {
  HttpLimits limits;
  // The longest a connection may take to send a whole request, from its first moment or the
  // end of its last answer; it is closed after that.
  std::chrono::milliseconds request_time{10000};
  // The longest an answer may wait for the other side to take its bytes.
  std::chrono::milliseconds write_time{30000};
  int workers = 4;
  // Beyond this many open connections, the one that has waited longest for its request goes.
  std::size_t max_connections = 512;
};

class WebServer {
 public:
  // Runs first for every request, as soon as its head (request line and headers) is read and
  // before its body is: true when it answered it. The route then does not run, the body is not
  // read (nor kept), and the connection closes after the answer. It runs on the thread that
  // waits on the connections, so it must be quick and must not wait.
  using FilterFn = std::function<bool(const HttpRequest&, HttpResponse&)>;
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  explicit WebServer(WebServerOptions options = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Before Start. A HEAD request takes the GET route of its path, and is answered without body.
  void Filter(FilterFn filter);
  void Get(const std::string& path, Handler handler);
  void Post(const std::string& path, Handler handler);

  // Binds 127.0.0.1 at `port` (0: any free one); the port, or -1 when it cannot be bound.
  int Bind(int port);
  // Starts the waiting thread and the workers (after Bind).
  void Start();
  // Ends every connection and stream, joins every thread. Idempotent.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui
