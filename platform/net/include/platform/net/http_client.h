// HTTP client with the call shape of the system's "Microsoft.XMLHTTP" object: Open a synchronous
// request, set request headers (sent in the order they were set), Send a body, then read Status,
// ResponseText and ResponseXml.
//
// Requests go to https:// addresses only, with the peer's certificate and host name always
// verified. A CA file may be named (HttpOptions::ca_file, or the environment variable
// KJ_HTTPS_CA_FILE) so that a loopback test gateway with its own certificate is trusted; there is
// no way to switch verification off.
//
// A failure to reach the server (name, connection, TLS, time-out) is thrown from Send as
// NetError with libcurl's code and message; an HTTP error status is not a failure: Status and
// ResponseText show it, as the system object does. A reply is bounded: a body longer than
// HttpOptions::max_reply_bytes, or headers beyond kMaxReplyHeaderBytes, fail the Send with
// NetError (kErrReplyTooLarge) instead of being kept whole in memory.
//
// The transport is a seam (HttpTransport): the libcurl one is the default; a test may put its own
// in its place to see the request or inject a fault.
//
// Threads: one HttpClient belongs to one thread at a time; separate clients may be used at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/error.h"

namespace platform::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string url;
  HeaderList headers;  // in the order they are sent
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string status_text;
  HeaderList headers;
  std::string body;
  // The media type of the body, as its first Content-Type header gives it: lower case, without
  // parameters ("text/xml"); empty when the reply has none. HttpClient::Send sets it.
  std::string content_type;
};

// Whether a media type (as in HttpResponse::content_type) is XML: text/xml, application/xml or
// any type of the "+xml" family.
bool IsXmlMediaType(std::string_view media_type);
// The media type of a Content-Type header value, as HttpResponse::content_type holds it.
std::string MediaTypeOf(std::string_view content_type_header);

// Everything the header lines of one reply may add up to; gateway replies carry a few hundred
// bytes of headers.
inline constexpr std::size_t kMaxReplyHeaderBytes = 64 * 1024;

struct HttpOptions {
  // PEM file of the certificate authorities to trust instead of the system's; empty: the system's.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(120)};
  // The longest reply body kept. A gateway reply is a few kilobytes; a transaction query over a
  // long period a few megabytes.
  std::size_t max_reply_bytes = 32 * 1024 * 1024;
};

// The options every client gets unless it is given others: the system's authorities, or the file
// named by KJ_HTTPS_CA_FILE when that is set.
HttpOptions DefaultHttpOptions();

// A streamed read: the reply's body goes to a consumer as it arrives instead of being kept, so
// a reply far longer than max_reply_bytes (a transaction list over a long period) can be read
// with memory that does not grow with it. What bounds it instead: no piece handed over is longer
// than max_piece, the body as a whole is at most max_total bytes, and the exchange ends by the
// deadline (counted from the start of the request) or when nothing arrives for stall_timeout.
struct StreamLimits {
  std::size_t max_piece = 64 * 1024;
  std::uint64_t max_total = 4ULL * 1024 * 1024 * 1024;
  std::chrono::milliseconds deadline{std::chrono::minutes(30)};
  std::chrono::milliseconds stall_timeout{std::chrono::minutes(2)};
};

class StreamConsumer {
 public:
  virtual ~StreamConsumer() = default;
  // Once, before the first piece (also for a reply without a body): status and headers, body
  // empty.
  virtual void Head(const HttpResponse& head) = 0;
  // The next piece of the body, at most StreamLimits::max_piece bytes. An exception thrown here
  // ends the transfer and leaves SendStreaming (or PerformStream) unchanged.
  virtual void Piece(std::string_view piece) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Performs one request and returns the reply; throws NetError when there is none.
  virtual HttpResponse Perform(const HttpRequest& request) = 0;
  // Performs one request and hands its body to `consumer` as it arrives; returns the reply
  // without its body. The default reads the whole reply with Perform and hands it over in
  // pieces (a transport that cannot stream: still bounded by its own whole-reply limit).
  virtual HttpResponse PerformStream(const HttpRequest& request, const StreamLimits& limits,
                                     StreamConsumer& consumer);
};

std::shared_ptr<HttpTransport> MakeCurlTransport(HttpOptions options = DefaultHttpOptions());

class HttpClient {
 public:
  HttpClient();  // libcurl transport with DefaultHttpOptions()
  explicit HttpClient(std::shared_ptr<HttpTransport> transport);

  // Starts a new request; `async` must be false (every call of the program waits for its reply).
  void Open(std::string_view method, std::string_view url, bool async = false);
  // Adds a header; a header set twice is sent twice, in the order set.
  void SetRequestHeader(std::string_view name, std::string_view value);
  // Sends the request with `body` and waits for the reply.
  void Send(std::string_view body = {});
  // Sends the request with `body` and hands the reply's body to `consumer` as it arrives; then
  // Status and the headers are those of the reply, and ResponseText is empty. Failures as Send,
  // and kErrReplyTooLarge past limits.max_total; the deadline and a stall are time-outs.
  void SendStreaming(std::string_view body, const StreamLimits& limits, StreamConsumer& consumer);

  int Status() const;
  const std::string& StatusText() const;
  const std::string& ResponseText() const;
  // The first value of a reply header (name without regard to case), or empty.
  std::string GetResponseHeader(std::string_view name) const;
  // The reply's media type (HttpResponse::content_type).
  const std::string& ResponseContentType() const;
  // The reply parsed as XML and written out again ("responseXML.xml"): empty when the reply is not
  // marked as XML by its Content-Type (IsXmlMediaType) or does not parse.
  std::string ResponseXml() const;

 private:
  const HttpResponse& Reply() const;

  std::shared_ptr<HttpTransport> transport_;
  std::optional<HttpRequest> request_;
  std::optional<HttpResponse> response_;
};

}  // namespace platform::net
