#include "platform/net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/win/testing/wait_for.h"

namespace platform::net {
namespace {

static_assert(kj::base::kReportsThroughBase<NetError>);

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A certificate authority and a server certificate for "localhost" only, made by the openssl
// program, plus a second authority that signed nothing we serve.
struct TestPki {
  fs::path dir;
  fs::path ca, other_ca, cert, key;

  TestPki() {
    char tmpl[] = "/tmp/kj-net-pki-XXXXXX";
    dir = mkdtemp(tmpl);
    ca = dir / "ca.pem";
    other_ca = dir / "other-ca.pem";
    cert = dir / "server.pem";
    key = dir / "server.key";
    const std::string d = dir.string();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    const std::string ca_ext =
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign ";
    EXPECT_EQ(Run("openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + ca.string() +
                  " -days 2 -subj /CN=KJ-Test-CA" + ca_ext),
              0);
    EXPECT_EQ(Run("openssl req -x509" + ec + "-keyout " + d + "/other.key -out " +
                  other_ca.string() + " -days 2 -subj /CN=Other-CA" + ca_ext),
              0);
    std::ofstream(dir / "ext.cnf") << "subjectAltName=DNS:localhost\n";
    EXPECT_EQ(Run("openssl req" + ec + "-keyout " + key.string() + " -out " + d +
                  "/server.csr -subj /CN=localhost"),
              0);
    EXPECT_EQ(Run("openssl x509 -req -in " + d + "/server.csr -CA " + ca.string() + " -CAkey " +
                  d + "/ca.key -CAcreateserial -days 2 -out " + cert.string() + " -extfile " + d +
                  "/ext.cnf"),
              0);
  }
  ~TestPki() { fs::remove_all(dir); }
};

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TestPki();
    server_ = new httplib::SSLServer(pki_->cert.c_str(), pki_->key.c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::ostringstream out;
      out << req.method << "\n" << req.body << "\n";
      for (const auto& [name, value] : req.headers) out << name << ": " << value << "\n";
      res.set_content(out.str(), "text/plain");
    });
    server_->Post("/xml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\"?>\n<r>\n  <v>1 &amp; 2</v>\n</r>\n",
                      "text/xml; charset=utf-8");
    });
    server_->Post("/html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<r><v>1</v></r>", "text/html");
    });
    server_->Post("/xmlish", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<r><v>1</v></r>", req.body);  // the request names the reply's type
    });
    server_->Get("/big", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t size = std::stoul(req.get_param_value("n"));
      if (req.has_param("chunked")) {
        // No declared length: the bound must hold while the body streams in.
        res.set_chunked_content_provider("text/plain", [size](std::size_t offset,
                                                                 httplib::DataSink& sink) {
          static const std::string block(64 * 1024, 'x');
          if (offset >= size) {
            sink.done();
            return true;
          }
          return sink.write(block.data(), std::min(block.size(), size - offset));
        });
      } else {
        res.set_content(std::string(size, 'x'), "text/plain");
      }
    });
    server_->Get("/many-headers", [](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 2000; ++i) res.set_header("X-Filler-" + std::to_string(i), std::string(40, 'h'));
      res.set_content("ok", "text/plain");
    });
    server_->Get("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("boom", "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = new std::thread([] { server_->listen_after_bind(); });
    ASSERT_TRUE(platform::win::testing::WaitFor([] { return server_->is_running(); }));
  }
  static void TearDownTestSuite() {
    server_->stop();
    thread_->join();
    delete thread_;
    delete server_;
    delete pki_;
  }

  static std::string Url(const std::string& path, const std::string& host = "localhost") {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  static HttpClient TrustingClient() {
    HttpOptions options;
    options.ca_file = pki_->ca.string();
    return HttpClient(MakeCurlTransport(options));
  }

  static TestPki* pki_;
  static httplib::SSLServer* server_;
  static std::thread* thread_;
  static int port_;
};

TestPki* HttpClientTest::pki_ = nullptr;
httplib::SSLServer* HttpClientTest::server_ = nullptr;
std::thread* HttpClientTest::thread_ = nullptr;
int HttpClientTest::port_ = 0;

TEST_F(HttpClientTest, PostSendsHeadersAndBodyAndReadsTheReply) {
  HttpClient http = TrustingClient();
  http.Open("POST", Url("/echo"), false);
  http.SetRequestHeader("Content-Type", "text/xml");
  http.SetRequestHeader("Connection", "close");
  http.SetRequestHeader("SOAPAction", "https://gw.example/kelapi/ProcessTransaction");
  const std::string body = "<a>R&D \xC3\xA9 'x'</a>";
  http.Send(body);

  EXPECT_EQ(http.Status(), 200);
  EXPECT_EQ(http.StatusText(), "OK");
  const std::string& text = http.ResponseText();
  EXPECT_EQ(text.rfind("POST\n" + body + "\n", 0), 0u) << text;
  EXPECT_NE(text.find("Content-Type: text/xml\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Connection: close\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SOAPAction: https://gw.example/kelapi/ProcessTransaction\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Expect:"), std::string::npos);
  EXPECT_EQ(http.GetResponseHeader("content-type"), "text/plain");
  // Not marked as XML: no parsed reply.
  EXPECT_EQ(http.ResponseXml(), "");
}

TEST_F(HttpClientTest, ResponseXmlIsTheParsedReplyWrittenOut) {
  HttpClient http = TrustingClient();
  http.Open("POST", Url("/xml"));
  http.Send("x");
  EXPECT_EQ(http.ResponseXml(), "<?xml version=\"1.0\"?><r><v>1 &amp; 2</v></r>");

  http.Open("POST", Url("/html"));
  http.Send("x");
  EXPECT_EQ(http.ResponseText(), "<r><v>1</v></r>");
  EXPECT_EQ(http.ResponseXml(), "");
}

// Only the XML media types are read as XML; the type travels with the reply, lower case and
// without its parameters.
TEST_F(HttpClientTest, ResponseXmlOnlyForXmlMediaTypes) {
  const struct {
    const char* type;
    const char* media_type;
    bool xml;
  } cases[] = {
      {"text/xml; charset=utf-8", "text/xml", true},
      {"Application/XML", "application/xml", true},
      {"application/soap+xml; charset=utf-8", "application/soap+xml", true},
      {"text/html", "text/html", false},
      {"text/plain; note=xml", "text/plain", false},
      {"application/x-notxml", "application/x-notxml", false},
      {"xml", "xml", false},
  };
  HttpClient http = TrustingClient();
  for (const auto& c : cases) {
    http.Open("POST", Url("/xmlish"));
    http.Send(c.type);
    EXPECT_EQ(http.ResponseContentType(), c.media_type) << c.type;
    EXPECT_EQ(http.ResponseXml(), c.xml ? "<r><v>1</v></r>" : "") << c.type;
  }
}

// A reply over the bound fails the send with the client's own error, whether its length was
// declared or it streamed in chunks; one within the bound is kept whole.
TEST_F(HttpClientTest, ReplyOverTheBoundIsAFailure) {
  HttpOptions options;
  options.ca_file = pki_->ca.string();
  options.max_reply_bytes = 1024 * 1024;
  HttpClient http(MakeCurlTransport(options));
  for (const char* query : {"?n=1048577", "?n=3000000&chunked=1"}) {
    http.Open("GET", Url(std::string("/big") + query));
    try {
      http.Send();
      ADD_FAILURE() << query << " was accepted";
    } catch (const NetError& e) {
      EXPECT_EQ(e.number(), kErrReplyTooLarge) << query;
      EXPECT_TRUE(e.request_may_have_left()) << query;  // a reply was coming
      EXPECT_NE(e.description().find("larger than 1048576 bytes"), std::string::npos)
          << e.description();
      // The declared length is told, so a caller can ask for a part that fits.
      EXPECT_EQ(e.announced_bytes(), std::string(query).find("chunked") == std::string::npos
                                         ? 1048577u
                                         : 0u)
          << query;
    }
  }
  http.Open("GET", Url("/big?n=1048576&chunked=1"));
  http.Send();
  EXPECT_EQ(http.ResponseText().size(), 1048576u);

  // The default bound holds a large query reply but not an endless one.
  EXPECT_GE(DefaultHttpOptions().max_reply_bytes, 8u * 1024 * 1024);
  EXPECT_LE(DefaultHttpOptions().max_reply_bytes, 64u * 1024 * 1024);

  http.Open("GET", Url("/many-headers"));
  try {
    http.Send();
    ADD_FAILURE() << "endless headers were accepted";
  } catch (const NetError& e) {
    EXPECT_EQ(e.number(), kErrReplyTooLarge);
    EXPECT_TRUE(e.request_may_have_left());
    // The bound that was passed is the one told: the headers', not the body's.
    EXPECT_NE(e.description().find("headers larger than 65536 bytes"), std::string::npos)
        << e.description();
  }
}

// A streamed read takes a reply far past the whole-reply bound in pieces of at most max_piece,
// holds none of it, and is bounded by its own whole limit; a consumer's failure ends it.
TEST_F(HttpClientTest, StreamedReadHandsPiecesWithinItsOwnBounds) {
  class Counter final : public StreamConsumer {
   public:
    void Head(const HttpResponse& head) override {
      ++heads;
      status = head.status;
      type = head.content_type;
      EXPECT_EQ(bytes, 0u);  // the head comes first
    }
    void Piece(std::string_view piece) override {
      bytes += piece.size();
      largest = std::max(largest, piece.size());
      if (stop_after != 0 && bytes >= stop_after) throw std::runtime_error("consumer stops");
    }
    int heads = 0, status = 0;
    std::string type;
    std::size_t bytes = 0, largest = 0, stop_after = 0;
  };
  HttpOptions options;
  options.ca_file = pki_->ca.string();
  options.max_reply_bytes = 1024 * 1024;
  HttpClient http(MakeCurlTransport(options));
  StreamLimits limits;
  limits.max_piece = 1000;
  limits.max_total = 8 * 1024 * 1024;
  for (const char* query : {"?n=5000000", "?n=5000000&chunked=1"}) {
    SCOPED_TRACE(query);
    Counter c;
    http.Open("GET", Url(std::string("/big") + query));
    http.SendStreaming("", limits, c);
    EXPECT_EQ(c.bytes, 5000000u);  // five times the whole-reply bound
    EXPECT_EQ(c.largest, 1000u);
    EXPECT_EQ(c.heads, 1);
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(c.type, "text/plain");
    EXPECT_EQ(http.Status(), 200);
    EXPECT_EQ(http.ResponseText(), "");
  }
  for (const char* query : {"?n=9000000", "?n=9000000&chunked=1"}) {
    SCOPED_TRACE(query);
    Counter c;
    http.Open("GET", Url(std::string("/big") + query));
    try {
      http.SendStreaming("", limits, c);
      ADD_FAILURE() << "past the stream's limit";
    } catch (const NetError& e) {
      EXPECT_EQ(e.number(), kErrReplyTooLarge);
      EXPECT_NE(e.description().find("larger than 8388608 bytes"), std::string::npos);
    }
    EXPECT_LE(c.bytes, limits.max_total);
  }
  Counter stopping;
  stopping.stop_after = 100000;
  http.Open("GET", Url("/big?n=5000000&chunked=1"));
  EXPECT_THROW(http.SendStreaming("", limits, stopping), std::runtime_error);
  EXPECT_LT(stopping.bytes, 1000000u);
  // An error status is a reply here too: its head and body come to the consumer.
  Counter failed;
  http.Open("GET", Url("/fail"));
  http.SendStreaming("", limits, failed);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.bytes, 4u);
}

TEST_F(HttpClientTest, HttpErrorStatusIsAReplyNotAFailure) {
  HttpClient http = TrustingClient();
  http.Open("GET", Url("/fail"));
  http.Send();
  EXPECT_EQ(http.Status(), 500);
  EXPECT_EQ(http.ResponseText(), "boom");
}

TEST_F(HttpClientTest, UntrustedOrMisnamedServerIsAFailure) {
  struct Case {
    const char* name;
    std::string ca_file;
    std::string url;
    int code;
  } cases[] = {
      {"signed by an authority we do not trust", pki_->other_ca.string(), Url("/echo"),
       CURLE_PEER_FAILED_VERIFICATION},
      {"certificate names another host", pki_->ca.string(), Url("/echo", "127.0.0.1"),
       CURLE_PEER_FAILED_VERIFICATION},
      {"system authorities only", "", Url("/echo"), CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    HttpOptions options;
    options.ca_file = c.ca_file;
    HttpClient http(MakeCurlTransport(options));
    http.Open("POST", c.url);
    http.SetRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    try {
      http.Send("username=u&password=secret-pw");
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const NetError& e) {
      EXPECT_EQ(e.number(), c.code) << c.name << ": " << e.what();
      EXPECT_FALSE(e.request_may_have_left()) << c.name;  // refused during the handshake
      EXPECT_EQ(std::string(e.what()).find("secret-pw"), std::string::npos);
    }
    EXPECT_THROW(http.Status(), NetError) << c.name;
  }
}

TEST_F(HttpClientTest, UnreachableHostAndMisuseAreFailures) {
  // A port nobody listens on: bind one, then close it.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  const std::string dead = "https://localhost:" + std::to_string(ntohs(addr.sin_port)) + "/x";

  HttpClient http = TrustingClient();
  http.Open("POST", dead);
  try {
    http.Send("a=b");
    ADD_FAILURE() << "no failure";
  } catch (const NetError& e) {
    EXPECT_EQ(e.number(), CURLE_COULDNT_CONNECT) << e.what();
    EXPECT_FALSE(e.request_may_have_left());
  }

  HttpClient plain = TrustingClient();
  plain.Open("POST", "http://localhost:" + std::to_string(port_) + "/echo");
  EXPECT_THROW(plain.Send("x"), NetError);

  HttpClient fresh = TrustingClient();
  EXPECT_THROW(fresh.Send("x"), NetError);
  EXPECT_THROW(fresh.SetRequestHeader("a", "b"), NetError);
  EXPECT_THROW(fresh.Open("POST", Url("/echo"), true), NetError);
  EXPECT_THROW(fresh.ResponseText(), NetError);
}

// What goes over the wire, seen by an independent TLS server (openssl s_server) that prints the
// bytes it receives and never answers: the headers keep the order they were set in. The request
// waits for the reply for as long as the tests' hang guard (a loaded machine may take many seconds
// over the handshake); once the server has printed the whole request it is stopped, and the
// failed exchange says the request may have reached it.
TEST_F(HttpClientTest, WireShowsHeadersInOrderToASilentServer) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  const int port = ntohs(addr.sin_port);
  const fs::path capture = pki_->dir / "wire.txt";

  // s_server ends a connection when its input ends, so its input is a pipe kept open meanwhile.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    close(input[1]);
    if (freopen(capture.c_str(), "w", stdout) == nullptr) _exit(126);
    if (freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    execlp("openssl", "openssl", "s_server", "-quiet", "-accept",
           ("127.0.0.1:" + std::to_string(port)).c_str(), "-cert", pki_->cert.c_str(), "-key",
           pki_->key.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Stops the server once, whatever the outcome; the exchange then fails if it still waits.
  bool stopped = false;
  const auto stop = [&] {
    if (stopped) return;
    stopped = true;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(input[0]);
    close(input[1]);
  };
  // Wait until it listens (a plain connection attempt succeeds).
  EXPECT_TRUE(platform::win::testing::WaitFor([&] {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    const bool up = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(probe);
    return up;
  }));

  HttpOptions options;
  options.ca_file = pki_->ca.string();
  options.total_timeout = platform::win::testing::kHangGuard;
  HttpClient http(MakeCurlTransport(options));
  http.Open("POST", "https://localhost:" + std::to_string(port) + "/kelapi/rox.asmx");
  http.SetRequestHeader("Content-Type", "text/xml");
  http.SetRequestHeader("Connection", "close");
  http.SetRequestHeader("SOAPAction", "https://localhost/kelapi/ProcessTransaction");
  std::optional<NetError> failed;
  bool answered = false;
  std::thread exchange([&] {
    try {
      http.Send("<body/>");
      answered = true;
    } catch (const NetError& e) {
      failed = e;
    }
  });
  const auto wire = [&] {
    std::ifstream in(capture);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_TRUE(platform::win::testing::WaitFor(
      [&] { return wire().find("\r\n\r\n<body/>") != std::string::npos; }))
      << "the server never received the whole request: " << wire();
  stop();
  exchange.join();
  EXPECT_FALSE(answered) << "a server that never answers gave a reply";
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->request_may_have_left()) << failed->what();  // it did (the wire below)

  const std::string seen = wire();
  const std::size_t request_line = seen.find("POST /kelapi/rox.asmx HTTP/1.1\r\n");
  const std::size_t type = seen.find("\r\nContent-Type: text/xml\r\n");
  const std::size_t connection = seen.find("\r\nConnection: close\r\n");
  const std::size_t action =
      seen.find("\r\nSOAPAction: https://localhost/kelapi/ProcessTransaction\r\n");
  ASSERT_NE(request_line, std::string::npos) << seen;
  ASSERT_NE(type, std::string::npos) << seen;
  ASSERT_NE(connection, std::string::npos) << seen;
  ASSERT_NE(action, std::string::npos) << seen;
  EXPECT_LT(type, connection);
  EXPECT_LT(connection, action);
}

// A server that takes the connection and never says a word: the client gives up at its total
// time-out, whatever stage the exchange had reached by then (the handshake, on a loaded machine,
// or the wait for the reply), and does not claim the request stayed home.
TEST_F(HttpClientTest, ASilentServerEndsTheExchangeAtTheTotalTimeOut) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);  // the kernel takes the connection; nobody ever reads
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  HttpOptions options;
  options.ca_file = pki_->ca.string();
  options.total_timeout = 300ms;  // the connect time-out stays at its 30 s
  HttpClient http(MakeCurlTransport(options));
  http.Open("POST", "https://localhost:" + std::to_string(ntohs(addr.sin_port)) + "/echo");
  try {
    http.Send("<body/>");
    ADD_FAILURE() << "a server that never answers gave a reply";
  } catch (const NetError& e) {
    EXPECT_EQ(e.number(), CURLE_OPERATION_TIMEDOUT) << e.what();
    EXPECT_TRUE(e.request_may_have_left()) << e.what();
  }
  close(listener);
}

// A transport of our own in place of libcurl sees exactly what the caller set.
TEST(HttpClientSeamTest, TransportSeesTheRequestAsSet) {
  struct Recorder : HttpTransport {
    HttpRequest seen;
    HttpResponse Perform(const HttpRequest& r) override {
      seen = r;
      return HttpResponse{200, "OK", {{"Content-Type", "text/xml"}}, "<ok/>", ""};
    }
  };
  auto recorder = std::make_shared<Recorder>();
  HttpClient http(recorder);
  http.Open("POST", "https://gw.example/api/query.php");
  http.SetRequestHeader("Content-Type", "application/x-www-form-urlencoded");
  http.SetRequestHeader("Connection", "close");
  http.SetRequestHeader("Connection", "close");
  http.Send("username=a&password=b");
  EXPECT_EQ(recorder->seen.method, "POST");
  EXPECT_EQ(recorder->seen.body, "username=a&password=b");
  ASSERT_EQ(recorder->seen.headers.size(), 3u);
  EXPECT_EQ(recorder->seen.headers[0].first, "Content-Type");
  EXPECT_EQ(http.ResponseXml(), "<ok/>");
}

}  // namespace
}  // namespace platform::net
