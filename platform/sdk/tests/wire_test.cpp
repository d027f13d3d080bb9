// Framing of the local-socket link and the private folder it lives in.
#include "platform/sdk/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/sdk/error.h"
#include "platform/sdk/socket_processor.h"

namespace platform::sdk::wire {
namespace {

struct Pair {
  Fd a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = Fd(fds[0]);
    b = Fd(fds[1]);
  }
};

TEST(WireTest, MessagesKeepEveryByte) {
  Pair p;
  Message m = {"PROCESS", "ticket", std::string("a\0b\n<x/>", 8), ""};
  Send(p.a.get(), m);
  Send(p.a.get(), {"CLOSE"});
  EXPECT_EQ(Receive(p.b.get()), m);
  EXPECT_EQ(Receive(p.b.get()), (Message{"CLOSE"}));
  p.a = Fd();
  EXPECT_EQ(Receive(p.b.get()), std::nullopt);  // clean end between messages
}

TEST(WireTest, BrokenAndOversizedFramesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"zero fields", std::string("\0\0\0\0", 4)},
      {"too many fields", std::string("\0\0\0\x40", 4)},
      {"seventeen fields", std::string("\0\0\0\x11", 4)},
      {"field size near 4 GB", std::string("\0\0\0\x01\xff\xff\xff\xf0", 8)},
      {"field longer than the limit", std::string("\0\0\0\x01\x7f\xff\xff\xff", 8)},
      {"stream ends inside a field", std::string("\0\0\0\x01\0\0\0\x05" "ab", 10)},
  };
  for (const Case& c : cases) {
    Pair p;
    ASSERT_EQ(::write(p.a.get(), c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    p.a = Fd();
    EXPECT_THROW(Receive(p.b.get()), SdkError) << c.what;
  }
  Pair p;
  EXPECT_THROW(Send(p.a.get(), Message{}), SdkError);
  p.b = Fd();
  EXPECT_THROW(Send(p.a.get(), {"OK"}), SdkError);  // peer gone: an error, not SIGPIPE
}

TEST(WireTest, FolderMustBePrivateAndPeerTheSameUser) {
  std::string dir = ::testing::TempDir() + "kj-wire-" + std::to_string(::getpid());
  ::rmdir(dir.c_str());
  MakePrivateDir(dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_THROW(MakePrivateDir(dir), SdkError);
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);

  Fd server = Listen(dir);
  std::thread accept_one([&] {
    Fd c(::accept(server.get(), nullptr, nullptr));
    EXPECT_TRUE(PeerIsSameUser(c.get()));
    auto m = Receive(c.get());
    if (m) Send(c.get(), {"OK", (*m)[0]});
  });
  Fd client = Connect(dir);
  Send(client.get(), {"PING"});
  EXPECT_EQ(Receive(client.get()), (Message{"OK", "PING"}));
  accept_one.join();
  ::unlink(SocketPath(dir).c_str());
  ::rmdir(dir.c_str());
  EXPECT_THROW(Connect(dir + "/missing"), SdkError);
}

long ErrorNumberOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const SdkError& e) {
    return e.number();
  }
  return 0;
}

// A peer that stops in the middle (or never starts) cannot hold a call past its deadline.
TEST(WireTest, DeadlineEndsTheWaitForASilentOrStalledPeer) {
  const long timed_out = static_cast<long>(SdkErrc::kTimedOut);
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(100); };
  Pair silent;
  EXPECT_EQ(ErrorNumberOf([&] { Receive(silent.b.get(), soon()); }), timed_out);
  Pair stalled;
  const std::string half("\0\0\0\x01\0\0\0\x08" "half", 12);
  ASSERT_EQ(::write(stalled.a.get(), half.data(), half.size()), 12);
  EXPECT_EQ(ErrorNumberOf([&] { Receive(stalled.b.get(), soon()); }), timed_out);
  // A peer that reads nothing: the send gives up once the socket's buffer is full.
  Pair deaf;
  const Message big = {"PROCESS", "t", std::string(8 << 20, 'x')};
  EXPECT_EQ(ErrorNumberOf([&] { Send(deaf.a.get(), big, soon()); }), timed_out);
  // Within the deadline the message arrives whole.
  Pair live;
  Send(live.a.get(), {"OK", "1"});
  EXPECT_EQ(Receive(live.b.get(), soon()), (Message{"OK", "1"}));
}

// A host that takes the request and never answers: the SDK call fails with a time-out (the
// round trip's failure) and the connection is dropped, instead of hanging the program.
TEST(WireTest, StalledHostMakesTheSdkCallFailInTime) {
  std::string dir = ::testing::TempDir() + "kj-stall-" + std::to_string(::getpid());
  Fd server = Listen(dir);
  std::thread host([&] {
    Fd c(::accept(server.get(), nullptr, nullptr));
    Receive(c.get());  // the OPEN, never answered
    char byte;
    while (::read(c.get(), &byte, 1) > 0) {
    }
  });
  SocketRequestProcessor processor(dir, std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorNumberOf([&] { processor.OpenConnection("id", "app"); }),
            static_cast<long>(SdkErrc::kTimedOut));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ErrorNumberOf([&] { processor.BeginSession("", 2); }),
            static_cast<long>(SdkErrc::kNotConnected));
  EXPECT_EQ(ErrorNumberOf([&] { processor.CloseConnection(); }),
            static_cast<long>(SdkErrc::kNotConnected));
  host.join();
  ::unlink(SocketPath(dir).c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace platform::sdk::wire
