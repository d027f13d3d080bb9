#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "http_header_line.h"
#include "platform/net/xml_dom.h"
#include "platform/base/text.h"

namespace platform::net {
namespace {

constexpr const char* kSource = "platform::net::HttpClient";

void InitCurl() {
  static std::once_flag once;
  // curl_global_init is not safe to race; it runs once for the process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Collected {
  HttpResponse response;
  CURL* handle = nullptr;
  std::size_t max_body = 0;
  std::size_t header_bytes = 0;
  bool too_large = false;
  bool headers_too_large = false;  // the header block passed its own bound
  // A streamed read: the body goes here instead of response.body.
  StreamConsumer* consumer = nullptr;
  const StreamLimits* limits = nullptr;
  bool head_given = false;
  std::uint64_t streamed = 0;
  std::exception_ptr consumer_failed;
};

// Gives the consumer the reply's head once: status and headers as far as they came.
void GiveHead(Collected& c) {
  if (c.head_given) return;
  c.head_given = true;
  long status = 0;
  curl_easy_getinfo(c.handle, CURLINFO_RESPONSE_CODE, &status);
  c.response.status = static_cast<int>(status);
  c.response.content_type.clear();
  for (const auto& [name, value] : c.response.headers) {
    if (kj::base::EqualsNoCase(name, "Content-Type")) {
      c.response.content_type = MediaTypeOf(value);
      break;
    }
  }
  c.consumer->Head(c.response);
}

size_t OnStreamedBody(Collected& c, char* data, std::size_t n) {
  if (n > c.limits->max_total - std::min(c.limits->max_total, c.streamed)) {
    c.too_large = true;
    return 0;
  }
  c.streamed += n;
  try {
    GiveHead(c);
    for (std::size_t at = 0; at < n; at += c.limits->max_piece) {
      c.consumer->Piece(std::string_view(data + at, std::min(c.limits->max_piece, n - at)));
    }
  } catch (...) {
    c.consumer_failed = std::current_exception();
    return 0;
  }
  return n;
}

// Returning less than was given makes libcurl stop the transfer (CURLE_WRITE_ERROR).
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  const std::size_t n = size * count;
  if (c->consumer != nullptr) return OnStreamedBody(*c, data, n);
  if (n > c->max_body - c->response.body.size()) {
    c->too_large = true;
    return 0;
  }
  if (c->response.body.empty()) {
    // Room for the announced length at once, within the bound (a long reply is not copied as it
    // grows).
    curl_off_t length = -1;
    if (curl_easy_getinfo(c->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      c->response.body.reserve(std::min(static_cast<std::size_t>(length), c->max_body));
    }
  }
  c->response.body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  const std::string_view line(data, size * count);
  c->header_bytes += line.size();
  if (c->header_bytes > kMaxReplyHeaderBytes) {
    c->too_large = true;
    c->headers_too_large = true;
    return 0;
  }
  internal::ReadHeaderLine(line, c->response);
  return size * count;
}

// The body length a reply's Content-Length header announces; 0 when there is none or it is not
// a plain number.
std::uint64_t AnnouncedLength(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!kj::base::EqualsNoCase(name, "Content-Length")) continue;
    std::uint64_t n = 0;
    const std::string_view v = value;
    if (v.empty() || v.size() > 18) return 0;
    for (char c : v) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }
  return 0;
}

// libcurl's codes of failures that come before any byte of the request is written: unsupported
// protocol, start-up, bad address, proxy or host not found, no connection, TLS handshake, peer
// certificate, CA file, local certificate, pinned key.
bool FailsBeforeWriting(CURLcode rc) {
  switch (static_cast<int>(rc)) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 35: case 51: case 53: case 54:
    case 58: case 59: case 60: case 66: case 77: case 80: case 83: case 90: case 91:
      return true;
    default:
      return false;
  }
}

// Whether the request may have reached the server when the transfer failed with `rc`: the
// transfer had begun (the connection and its handshake were done, or request bytes went out),
// or the failure is not one that comes before writing.
bool RequestMayHaveLeft(CURL* h, CURLcode rc) {
  curl_off_t pretransfer = 0;
  long request_bytes = 0;
  curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
  return pretransfer > 0 || request_bytes > 0 || !FailsBeforeWriting(rc);
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(HttpOptions options) : options_(std::move(options)) { InitCurl(); }

  HttpResponse Perform(const HttpRequest& request) override { return Run(request, nullptr, nullptr); }

  HttpResponse PerformStream(const HttpRequest& request, const StreamLimits& limits,
                             StreamConsumer& consumer) override {
    if (limits.max_piece == 0) throw NetError(kErrNoClient, kSource, "a stream needs pieces");
    return Run(request, &limits, &consumer);
  }

 private:
  HttpResponse Run(const HttpRequest& request, const StreamLimits* limits,
                   StreamConsumer* consumer) {
    if (request.url.size() < 8 || !kj::base::EqualsNoCase(request.url.substr(0, 8), "https://")) {
      throw NetError(kErrBadUrl, kSource, "only https:// addresses are used, not \"" +
                                              request.url.substr(0, request.url.find('?')) + "\"");
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw NetError(kErrNoClient, kSource, "libcurl could not start a request");
    CURL* h = curl.get();

    char error_text[CURL_ERROR_SIZE] = {0};
    Collected collected;
    collected.max_body = options_.max_reply_bytes;
    collected.handle = h;
    collected.consumer = consumer;
    collected.limits = limits;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    const std::uint64_t max_body = limits != nullptr ? limits->max_total : options_.max_reply_bytes;
    if (limits != nullptr) {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits->deadline.count()));
      // Less than a byte a second for the stall time: the other end has stopped sending.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(std::max<long long>(
                           1, std::chrono::duration_cast<std::chrono::seconds>(limits->stall_timeout)
                                  .count())));
    } else {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    }
    // A declared length over the bound fails before any of the body arrives.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected);

    if (kj::base::EqualsNoCase(request.method, "POST")) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    } else if (kj::base::EqualsNoCase(request.method, "GET")) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      }
    }

    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next == nullptr) throw NetError(CURLE_OUT_OF_MEMORY, kSource, "header list");
      headers.release();
      headers.reset(next);
    };
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
      has_content_type = has_content_type || kj::base::EqualsNoCase(name, "Content-Type");
      // "Name;" is libcurl's way to send a header whose value is empty.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_content_type && !request.body.empty()) add("Content-Type: text/plain;charset=UTF-8");
    // Bodies go in one piece; no waiting for "100 Continue".
    add("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(h);
    if (collected.consumer_failed) std::rethrow_exception(collected.consumer_failed);
    if (collected.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      // A reply was arriving: the request reached the server.
      throw NetError(kErrReplyTooLarge, kSource,
                     "the reply from " + HostOf(request.url) +
                         (collected.headers_too_large
                              ? " has headers larger than " +
                                    std::to_string(kMaxReplyHeaderBytes) + " bytes"
                              : " is larger than " + std::to_string(max_body) + " bytes"),
                     true, AnnouncedLength(collected.response.headers));
    }
    if (rc != CURLE_OK) {
      std::string why = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
      throw NetError(rc, kSource, "request to " + HostOf(request.url) + " failed: " + why,
                     RequestMayHaveLeft(h, rc));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    collected.response.status = static_cast<int>(status);
    // A reply without a body still has its head.
    if (consumer != nullptr) GiveHead(collected);
    return std::move(collected.response);
  }

  // Scheme and host of an address, for error texts (a path or query never shows).
  static std::string HostOf(const std::string& url) {
    const std::size_t start = url.find("://");
    if (start == std::string::npos) return "?";
    const std::size_t end = url.find_first_of("/?#", start + 3);
    return url.substr(0, end);
  }

  HttpOptions options_;
};

}  // namespace

std::string MediaTypeOf(std::string_view content_type_header) {
  std::string_view type = content_type_header.substr(0, content_type_header.find(';'));
  type = internal::TrimBlanks(type);
  std::string lower;
  for (char c : type) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool IsXmlMediaType(std::string_view t) {
  return t == "text/xml" || t == "application/xml" ||
         (t.size() > 4 && t.substr(t.size() - 4) == "+xml" && t.find('/') != std::string_view::npos);
}

HttpResponse HttpTransport::PerformStream(const HttpRequest& request, const StreamLimits& limits,
                                         StreamConsumer& consumer) {
  HttpResponse whole = Perform(request);
  if (whole.body.size() > limits.max_total) {
    throw NetError(kErrReplyTooLarge, kSource,
                   "the reply is larger than " + std::to_string(limits.max_total) + " bytes", true,
                   whole.body.size());
  }
  std::string body = std::move(whole.body);
  whole.body.clear();
  if (whole.content_type.empty()) {
    for (const auto& [name, value] : whole.headers) {
      if (kj::base::EqualsNoCase(name, "Content-Type")) {
        whole.content_type = MediaTypeOf(value);
        break;
      }
    }
  }
  consumer.Head(whole);
  const std::size_t step = std::max<std::size_t>(1, limits.max_piece);
  for (std::size_t at = 0; at < body.size(); at += step) {
    consumer.Piece(std::string_view(body).substr(at, step));
  }
  return whole;
}

HttpOptions DefaultHttpOptions() {
  HttpOptions options;
  if (const char* ca = std::getenv("KJ_HTTPS_CA_FILE"); ca != nullptr && *ca != '\0') {
    options.ca_file = ca;
  }
  return options;
}

std::shared_ptr<HttpTransport> MakeCurlTransport(HttpOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

HttpClient::HttpClient() : transport_(MakeCurlTransport()) {}

HttpClient::HttpClient(std::shared_ptr<HttpTransport> transport)
    : transport_(std::move(transport)) {}

void HttpClient::Open(std::string_view method, std::string_view url, bool async) {
  if (async) {
    throw NetError(kErrAsyncRefused, kSource, "asynchronous requests are not supported");
  }
  request_ = HttpRequest{std::string(method), std::string(url), {}, {}};
  response_.reset();
}

void HttpClient::SetRequestHeader(std::string_view name, std::string_view value) {
  if (!request_) throw NetError(kErrNotOpened, kSource, "setRequestHeader before open");
  request_->headers.emplace_back(std::string(name), std::string(value));
}

void HttpClient::Send(std::string_view body) {
  if (!request_) throw NetError(kErrNotOpened, kSource, "send before open");
  request_->body = std::string(body);
  response_.reset();
  response_ = transport_->Perform(*request_);
  // Whatever the transport, the media type is the one its first Content-Type header names.
  response_->content_type = MediaTypeOf(GetResponseHeader("Content-Type"));
}

void HttpClient::SendStreaming(std::string_view body, const StreamLimits& limits,
                               StreamConsumer& consumer) {
  if (!request_) throw NetError(kErrNotOpened, kSource, "send before open");
  request_->body = std::string(body);
  response_.reset();
  response_ = transport_->PerformStream(*request_, limits, consumer);
  response_->body.clear();
  response_->content_type = MediaTypeOf(GetResponseHeader("Content-Type"));
}

const HttpResponse& HttpClient::Reply() const {
  if (!response_) throw NetError(kErrNotOpened, kSource, "the request has not been sent");
  return *response_;
}

int HttpClient::Status() const { return Reply().status; }

const std::string& HttpClient::StatusText() const { return Reply().status_text; }

const std::string& HttpClient::ResponseText() const { return Reply().body; }

std::string HttpClient::GetResponseHeader(std::string_view name) const {
  for (const auto& [n, v] : Reply().headers) {
    if (kj::base::EqualsNoCase(n, name)) return v;
  }
  return {};
}

const std::string& HttpClient::ResponseContentType() const { return Reply().content_type; }

std::string HttpClient::ResponseXml() const {
  // Only a reply that says it is XML is parsed, as the system object does.
  if (!IsXmlMediaType(Reply().content_type)) return {};
  XmlDocument doc;
  if (!doc.LoadXml(ResponseText())) return {};
  return doc.Xml();
}

}  // namespace platform::net
