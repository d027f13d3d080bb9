// Framing of the local-socket link and the private folder it lives in.
#include "platform/sdk/wire.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdk/error.h"
#include "platform/sdk/socket_processor.h"
#include "platform/win/clock.h"
#include "platform/win/testing/fast_forward_clock.h"
#include "platform/win/testing/wait_for.h"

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
// A header alone may declare a field of the full limit and then stop. The receive fails with the
// same transport error as any cut stream, and the field grows only with the bytes that arrived:
// run with the process's data segment capped well below the declared size, it must still end in
// that error rather than an allocation failure.
TEST(WireTest, DeclaredHugeFieldThenCloseFailsWithoutReservingIt) {
  const std::uint32_t declared = static_cast<std::uint32_t>(kMaxMessage - 8);
  std::string head("\0\0\0\x01", 4);
  for (int shift = 24; shift >= 0; shift -= 8) head += static_cast<char>(declared >> shift);
  const std::string sent = head + std::string(100 * 1024, 'x');  // a little past one read piece
  const auto cut_stream = [&] {
    auto p = std::make_unique<Pair>();
    EXPECT_EQ(::write(p->a.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    p->a = Fd();
    return p;
  };
  const auto receive_error = [](int fd) -> std::string {
    try {
      Receive(fd);
    } catch (const SdkError& e) {
      return std::to_string(e.number()) + " " + e.description();
    }
    return "no error";
  };
  const std::string expected =
      std::to_string(static_cast<long>(SdkErrc::kTransport)) + " connection closed inside a message";
  EXPECT_EQ(receive_error(cut_stream()->b.get()), expected);

  auto p = cut_stream();
  const auto receive_with_capped_data = [&] {
    // Cap new data mappings at what the process holds now plus 16 MB.
    long data_kb = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmData:", 0) == 0) data_kb = std::stol(line.substr(7));
    if (data_kb < 0) std::_Exit(3);
    const rlim_t cap = static_cast<rlim_t>(data_kb) * 1024 + (16u << 20);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) std::_Exit(4);
    std::string got;
    try {
      got = receive_error(p->b.get());
    } catch (const std::bad_alloc&) {
      std::_Exit(2);
    }
    std::_Exit(got == expected ? 0 : 1);
  };
  EXPECT_EXIT(receive_with_capped_data(), ::testing::ExitedWithCode(0), "");
}

// A field longer than one read piece arrives whole, byte for byte.
TEST(WireTest, FieldsSpanningManyReadsKeepEveryByte) {
  Pair p;
  std::string big(3 * 64 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  const Message m = {"PROCESS", big, "", std::string(64 * 1024, 'y')};
  std::thread writer([&] { Send(p.a.get(), m); });
  const auto got = Receive(p.b.get());
  writer.join();
  EXPECT_EQ(got, m);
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
  // A message sent arrives whole (the deadline here only catches a hang).
  Pair live;
  Send(live.a.get(), {"OK", "1"});
  EXPECT_EQ(Receive(live.b.get(), std::chrono::steady_clock::now() + win::testing::kHangGuard),
            (Message{"OK", "1"}));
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
  EXPECT_LT(std::chrono::steady_clock::now() - start, win::testing::kHangGuard);
  EXPECT_EQ(ErrorNumberOf([&] { processor.BeginSession("", 2); }),
            static_cast<long>(SdkErrc::kNotConnected));
  EXPECT_EQ(ErrorNumberOf([&] { processor.CloseConnection(); }),
            static_cast<long>(SdkErrc::kNotConnected));
  host.join();
  ::unlink(SocketPath(dir).c_str());
  ::rmdir(dir.c_str());
}

// An exchange's deadline is read on the process clock: under a frozen test clock a silent host
// holds the call however much real time passes, and moving the clock past the time-out (not
// short of it) ends the call with a time-out.
TEST(WireTest, ExchangeDeadlineFollowsTheProcessClock) {
  win::testing::FastForwardClock clock;
  win::ScopedClockOverride use(clock);
  clock.Freeze();
  const std::string dir = ::testing::TempDir() + "kj-clock-" + std::to_string(::getpid());
  Fd server = Listen(dir);
  std::atomic<int> held{-1};
  std::thread host([&] {
    Fd c(::accept(server.get(), nullptr, nullptr));
    held = c.get();
    Receive(c.get());  // the OPEN, never answered
    char byte;
    while (::read(c.get(), &byte, 1) > 0) {
    }
  });
  SocketRequestProcessor processor(dir, std::chrono::seconds(30));
  auto call = std::async(std::launch::async, [&] {
    return ErrorNumberOf([&] { processor.OpenConnection("id", "app"); });
  });
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  clock.Advance(std::chrono::seconds(29));
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  clock.Advance(std::chrono::seconds(1));
  const bool ended = call.wait_for(win::testing::kHangGuard) == std::future_status::ready;
  EXPECT_TRUE(ended);
  if (!ended && held >= 0) ::shutdown(held, SHUT_RDWR);  // end the call, whatever its clock
  EXPECT_EQ(call.get(), static_cast<long>(SdkErrc::kTimedOut));
  host.join();
  ::unlink(SocketPath(dir).c_str());
  ::rmdir(dir.c_str());
}

// The listener's side: a host that takes the connection and never answers LISTEN, and one that
// begins an event and stops in the middle of it, fail the listener's call in time; so does a
// host that never answers a trigger. A listener waits for the next event as long as it takes.
TEST(WireTest, ListenerRegistrationEventsAndTriggersHaveDeadlines) {
  const std::string dir = ::testing::TempDir() + "kj-listen-" + std::to_string(::getpid());
  Fd server = Listen(dir);
  const std::string half_event("\0\0\0\x02\0\0\0\x05" "EVENT" "\0\0\0\x10" "<half", 22);
  std::promise<void> waited;
  std::thread host([&] {
    // 1: LISTEN, never answered; 2: TRIGGER, never answered; 3: LISTEN answered, then silence
    // (the listener keeps waiting) and half an event.
    std::vector<Fd> held;
    for (int i = 0; i < 3; ++i) {
      held.emplace_back(::accept(server.get(), nullptr, nullptr));
      Receive(held.back().get());
    }
    Send(held.back().get(), {"OK"});
    waited.get_future().wait();
    ASSERT_EQ(::write(held.back().get(), half_event.data(), half_event.size()), 22);
    char byte;
    while (::read(held.back().get(), &byte, 1) > 0) {
    }
  });
  const auto short_time = std::chrono::milliseconds(200);
  const long timed_out = static_cast<long>(SdkErrc::kTimedOut);
  EXPECT_EQ(ErrorNumberOf([&] { EventListenerConnection(dir, "Prog.Listener", short_time); }),
            timed_out);
  EXPECT_EQ(ErrorNumberOf([&] { TriggerEvent(dir, "ViewReport", short_time); }), timed_out);

  EventListenerConnection listener(dir, "Prog.Listener", short_time);
  struct Never : IKJEventCallback {
    void inform(const std::string&) override { ADD_FAILURE() << "a half event was handed on"; }
  } never;
  // Idle for longer than the timeout: still waiting, not failed.
  auto serving = std::async(std::launch::async, [&] {
    return ErrorNumberOf([&] { listener.ServeOne(never); });
  });
  EXPECT_EQ(serving.wait_for(short_time * 3), std::future_status::timeout);
  waited.set_value();
  ASSERT_EQ(serving.wait_for(win::testing::kHangGuard), std::future_status::ready);
  EXPECT_EQ(serving.get(), timed_out);
  ::shutdown(listener.fd(), SHUT_RDWR);
  host.join();
  ::unlink(SocketPath(dir).c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace platform::sdk::wire
