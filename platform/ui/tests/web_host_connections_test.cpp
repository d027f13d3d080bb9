// The interactive host's connections, over raw sockets on loopback: connections that send
// nothing, or a byte now and then, keep no page waiting and are closed in time; a body past the
// limit, chunked or not, is refused before it is sent in full.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/ui/web_host.h"
#include "platform/win/testing/wait_for.h"

namespace platform::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

using platform::win::testing::kHangGuard;

// What came back before `deadline`: all bytes until the other side closed, or until a whole
// answer (head and Content-Length) came.
struct Reply {
  int status = -1;  // -1: no answer
  bool closed = false;
  std::string bytes;
};

Reply ReadReply(int fd, Clock::time_point deadline) {
  Reply r;
  char buf[4096];
  while (true) {
    const std::size_t head_end = r.bytes.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      r.status = std::atoi(r.bytes.c_str() + 9);
      const std::size_t cl = r.bytes.find("Content-Length: ");
      const std::size_t length = cl < head_end ? std::stoul(r.bytes.substr(cl + 16)) : 0;
      if (r.bytes.size() >= head_end + 4 + length) return r;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return r;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      if (head_end == std::string::npos) r.status = -1;
      return r;
    }
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// Whether the other side closed the connection before `deadline` (without answering more).
bool ClosedBy(int fd, Clock::time_point deadline) {
  char buf[256];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
  }
  return false;
}

class WebHostConnectionsTest : public ::testing::Test {
 protected:
  void StartHost(WebHostOptions options = {}) {
    options.menu = {{"Process Payment", "ProcessPayment"}};
    if (!options.on_menu) options.on_menu = [this](const std::string&) { ++picks; };
    if (!options.log) options.log = [](const std::string&) {};
    host = std::make_unique<WebHost>(options);
    rt = std::make_unique<Runtime>(*host);
    host->Start(*rt);
  }
  void TearDown() override {
    if (host) host->Stop();
    rt.reset();
    for (int fd : open) ::close(fd);
  }
  int Open() {
    const int fd = Connect(host->port());
    if (fd >= 0) open.push_back(fd);
    return fd;
  }
  std::string HostLine() const {
    return "Host: 127.0.0.1:" + std::to_string(host->port()) + "\r\n";
  }
  // The page's own read of the state, on a new connection; its status, or -1 for none in time.
  int PageRequest(const std::string& request, std::chrono::milliseconds within) {
    const int fd = Connect(host->port());
    if (fd < 0) return -1;
    const int status = SendAll(fd, request) ? ReadReply(fd, Clock::now() + within).status : -1;
    ::close(fd);
    return status;
  }

  std::unique_ptr<WebHost> host;
  std::unique_ptr<Runtime> rt;
  std::vector<int> open;
  std::atomic<int> picks{0};
};

TEST_F(WebHostConnectionsTest, ThePageAnswersWhileIdleAndSlowConnectionsAreOpen) {
  StartHost();
  for (int i = 0; i < 200; ++i) ASSERT_GE(Open(), 0) << "idle connection " << i;
  std::vector<int> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(Open());
    ASSERT_GE(slow.back(), 0);
    ASSERT_TRUE(SendAll(slow.back(), "GET /api/state HTTP/1.1\r\n" + HostLine() + "X-Slow: "));
  }
  // The slow ones send a byte every 100 ms and never finish, for as long as the page is asked:
  // a server whose threads they held would answer the page never, and the test would end at
  // the hang guard.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread trickle([&] {
    std::unique_lock lock(mu);
    while (!done) {
      for (int fd : slow) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      cv.wait_for(lock, 100ms, [&] { return done; });
    }
  });
  const std::string token = "X-KJ-Token: " + host->token() + "\r\n";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    EXPECT_EQ(
        PageRequest("GET /?token=" + host->token() + " HTTP/1.1\r\n" + HostLine() + "\r\n",
                    kHangGuard),
        200);
    EXPECT_EQ(
        PageRequest("GET /api/state HTTP/1.1\r\n" + HostLine() + token + "\r\n", kHangGuard),
        200);
    const std::string pick = "tag=ProcessPayment";
    EXPECT_EQ(PageRequest("POST /api/menu HTTP/1.1\r\n" + HostLine() + token +
                              "Content-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " +
                              std::to_string(pick.size()) + "\r\n\r\n" + pick,
                          kHangGuard),
              202);
  }
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  trickle.join();
}

TEST_F(WebHostConnectionsTest, AConnectionWithoutAWholeRequestInTimeIsClosed) {
  WebHostOptions options;
  options.request_time = 300ms;
  StartHost(options);
  const int idle = Open();
  const int slow = Open();
  const int kept = Open();
  ASSERT_GE(idle, 0);
  ASSERT_GE(slow, 0);
  ASSERT_GE(kept, 0);
  // A whole request in time is answered, and its connection kept for the next.
  ASSERT_TRUE(SendAll(kept, "GET /favicon.ico HTTP/1.1\r\n" + HostLine() + "\r\n"));
  EXPECT_EQ(ReadReply(kept, Clock::now() + kHangGuard).status, 200);
  ASSERT_TRUE(SendAll(slow, "GET /favicon.ico HTTP/1.1\r\n"));
  // A byte every 50 ms does not buy the slow one more time: it is closed while it still sends
  // (a host that gave it more time for each byte would keep it to the hang guard).
  const Clock::time_point deadline = Clock::now() + kHangGuard;
  bool slow_closed = false;
  while (!slow_closed && Clock::now() < deadline) {
    slow_closed = ::send(slow, "X", 1, MSG_NOSIGNAL) < 0 || ClosedBy(slow, Clock::now() + 50ms);
  }
  EXPECT_TRUE(slow_closed);
  EXPECT_TRUE(ClosedBy(idle, deadline));
  // So is a kept connection that sends nothing more.
  EXPECT_TRUE(ClosedBy(kept, deadline));
}

TEST_F(WebHostConnectionsTest, ABodyPastTheLimitIsRefusedBeforeItIsSentInFull) {
  StartHost();
  const std::string head =
      "POST /api/event HTTP/1.1\r\n" + HostLine() + "X-KJ-Token: " + host->token() + "\r\n";
  const std::string chunk(4096, 'a');
  std::string many_chunks;
  for (int i = 0; i < 40; ++i) many_chunks += "1000\r\n" + chunk + "\r\n";  // 160 KiB
  struct Case {
    const char* what;
    std::string bytes;  // sent; the rest of a declared body never is
  };
  const Case cases[] = {
      {"a length past the limit, no body sent", head + "Content-Length: 200000\r\n\r\n"},
      {"a chunk past the limit, its bytes never sent",
       head + "Transfer-Encoding: chunked\r\n\r\n30000\r\n"},
      {"chunks that add up past the limit",
       head + "Transfer-Encoding: chunked\r\n\r\n" + many_chunks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = Open();
    ASSERT_GE(fd, 0);
    SendAll(fd, c.bytes);  // the host may close before the last chunks arrive
    const Reply r = ReadReply(fd, Clock::now() + kHangGuard);
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(ClosedBy(fd, Clock::now() + kHangGuard));
  }
  // A chunked body within the limit is read.
  const std::string pick = "tag=ProcessPayment";
  const int fd = Open();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "POST /api/menu HTTP/1.1\r\n" + HostLine() + "X-KJ-Token: " +
                              host->token() + "\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n" +
                              pick.substr(0, 4) + "\r\ne\r\n" + pick.substr(4) + "\r\n0\r\n\r\n"));
  EXPECT_EQ(ReadReply(fd, Clock::now() + kHangGuard).status, 202);
}

TEST_F(WebHostConnectionsTest, ARequestWithoutTheTokenIsRefusedBeforeItsBodyIsRead) {
  StartHost();
  // A body within the limit that never comes: refused on the head, not waited for.
  for (const std::string& token : {std::string(), "X-KJ-Token: " + std::string(64, 'a') + "\r\n"}) {
    SCOPED_TRACE(token.empty() ? "no token" : "a wrong token");
    const int fd = Open();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "POST /api/event HTTP/1.1\r\n" + HostLine() + token +
                                "Content-Length: 130048\r\n\r\n" + std::string(1000, 'b')));
    const Reply r = ReadReply(fd, Clock::now() + kHangGuard);
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(ClosedBy(fd, Clock::now() + kHangGuard));
  }
}

TEST_F(WebHostConnectionsTest, RefusalsAreCountedAndNoRequestForgesALogLine) {
  std::mutex mu;
  std::vector<std::string> log;
  WebHostOptions options;
  options.refusal_log_every = std::chrono::hours(1);
  options.log = [&](const std::string& line) {
    std::lock_guard lock(mu);
    log.push_back(line);
  };
  StartHost(options);
  // A line end, a line separator and a right-to-left override, each of which would make the
  // rest of the line read as a line of its own or backwards.
  const std::string forged =
      "/x%0D%0Athe%20windows%20are%20at%20http://127.0.0.1:1/%1B[2J%E2%80%A8ok%E2%80%AEfdp.exe";
  constexpr int kRefused = 40;
  for (int i = 0; i < kRefused; ++i) {
    const int fd = Connect(host->port());
    ASSERT_GE(fd, 0);
    const std::string path = i == 0 ? forged : "/api/state?n=" + std::to_string(i);
    ASSERT_TRUE(SendAll(fd, "GET " + path + " HTTP/1.1\r\n" + HostLine() + "\r\n"));
    EXPECT_EQ(ReadReply(fd, Clock::now() + kHangGuard).status, 403);
    ::close(fd);
  }
  host->Stop();
  std::lock_guard lock(mu);
  // The first at once, the other 39 in one line when the host stops.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("GET /x\\x0D\\x0Athe windows are at http://127.0.0.1:1/"
                        "\\x1B[2J\\u2028ok\\u202efdp.exe"),
            std::string::npos)
      << log[0];
  EXPECT_NE(log[1].find("refused " + std::to_string(kRefused - 1) + " requests"),
            std::string::npos)
      << log[1];
  for (const std::string& line : log) {
    EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xE2\x80\xA8"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xE2\x80\xAE"), std::string::npos) << line;
  }
}

// What a handler's failure says is the program's own text, yet it may carry what a peer sent:
// it is written as one line that reads in its order.
TEST_F(WebHostConnectionsTest, AHandlersFailureCannotSplitOrTurnItsLogLine) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;
  WebHostOptions options;
  options.log = [&](const std::string& line) {
    std::lock_guard lock(mu);
    log.push_back(line);
    cv.notify_all();
  };
  options.on_menu = [](const std::string&) {
    throw std::runtime_error("card\xE2\x80\xA8" "charged\xE2\x80\xA9" "a\xE2\x80\x8E" "b\xE2\x80\x8F"
                             "c\xE2\x80\xAA" "d\xE2\x81\xA6" "e\xE2\x81\xA9" "f\xD8\x9C" "g\r\n");
  };
  StartHost(options);
  const std::string body = "tag=ProcessPayment";
  const int fd = Open();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "POST /api/menu HTTP/1.1\r\n" + HostLine() + "X-KJ-Token: " +
                              host->token() +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(ReadReply(fd, Clock::now() + kHangGuard).status, 202);
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] {
    return std::any_of(log.begin(), log.end(),
                       [](const std::string& l) { return l.starts_with("menu ProcessPayment: "); });
  }));
  for (const std::string& line : log) {
    if (!line.starts_with("menu ProcessPayment: ")) continue;
    EXPECT_EQ(line,
              "menu ProcessPayment: card\\u2028charged\\u2029a\\u200eb\\u200fc\\u202ad\\u2066"
              "e\\u2069f\\u061cg\\x0D\\x0A");
  }
}

}  // namespace
}  // namespace platform::ui
