// Framing of the local-socket link and the private folder it lives in.
#include "platform/sdk/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/sdk/error.h"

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

}  // namespace
}  // namespace platform::sdk::wire
