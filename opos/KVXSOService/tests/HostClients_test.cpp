// Clients that do not play fair: frames announced and never sent, frames that stop half way,
// connections that never open their object. None of them may cost the host memory it has not
// been sent, or take the slots of clients that do their work.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "KVXSOService/Registration.h"
#include "KVXSOService/ServiceClient.h"
#include "KVXSOService/SocketServer.h"
#include "ScannerProxy/ServiceInterface.h"
#include "host_fixture.h"
#include "kvxcommon/testing/ScannerTypeLibLines.h"
#include "platform/com/testing/type_walk.h"
#include "platform/win/testing/wait_for.h"

namespace kvxsoservice::testing {
namespace {

using namespace KVXScannerLib;
using Clock = std::chrono::steady_clock;

// The 4-byte prefix of a frame whose body is `length` bytes long.
std::array<std::uint8_t, 4> Prefix(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

bool Send(int fd, const void* p, std::size_t n) {
  return ::send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

// Begins an open frame on a new connection and stops inside it: its length and kind, no more.
bool StallInsideTheOpen(int fd) {
  const auto prefix = Prefix(kOpenRequestBody);
  const std::uint8_t kind = static_cast<std::uint8_t>(Kind::kOpen);
  return Send(fd, prefix.data(), prefix.size()) && Send(fd, &kind, 1);
}

// The deadline of a read that must succeed: the hang guard, as the frame is there or on its way.
const int kGuardMs =
    static_cast<int>(std::chrono::milliseconds(platform::win::testing::kHangGuard).count());

// The bytes waiting to be read on `fd`.
int Unread(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// True once the peer has closed `fd`; false when it stays open for the tests' hang guard.
bool Closed(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  const auto guard = std::chrono::milliseconds(platform::win::testing::kHangGuard);
  if (::poll(&pfd, 1, static_cast<int>(guard.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(FrameReader, AnAnnouncedBodyTakesRoomOnlyAsItArrives) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto prefix = Prefix(kMaxFrameBody);
  ASSERT_TRUE(Send(fds[0], prefix.data(), prefix.size()));
  const std::vector<std::uint8_t> some(1000, 0);
  ASSERT_TRUE(Send(fds[0], some.data(), some.size()));
  FrameReader reader(fds[1]);
  const auto start = Clock::now();
  auto m = reader.Read({-1, 300});  // a reader that waited on for the rest would hang here
  EXPECT_FALSE(m.ok());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));  // not before its deadline
  EXPECT_LE(reader.buffer_capacity(), 256u * 1024);
  EXPECT_FALSE(reader.mid_frame());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(FrameReader, AFrameSentInPiecesReadsWhole) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Message sent;
  sent.kind = static_cast<std::uint8_t>(Kind::kGetData);
  sent.call = 7;
  sent.a = 2;
  const std::vector<std::uint8_t> image(300000, 0x5A);
  sent.data = Variant::Bytes(image);
  auto frame = EncodeFrame(sent);
  ASSERT_TRUE(frame.ok());
  // Each piece is sent once the reader has taken the one before, so the reader meets each
  // separately; its deadlines are the hang guard.
  std::thread writer([&] {
    for (std::size_t at = 0; at < frame->size(); at += 70000) {
      const std::size_t n = std::min<std::size_t>(70000, frame->size() - at);
      ASSERT_TRUE(Send(fds[0], frame->data() + at, n));
      ASSERT_TRUE(platform::win::testing::WaitFor([&] { return Unread(fds[1]) == 0; }))
          << "the reader stopped at byte " << at;
    }
  });
  FrameReader reader(fds[1]);
  auto m = reader.Read({kGuardMs, kGuardMs});
  writer.join();
  ASSERT_TRUE(m.ok()) << m.status().ToString();
  EXPECT_EQ(m->call, 7u);
  auto again = EncodeFrame(*m);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again == *frame);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A frame of `body_bytes` of data whose message decodes.
std::vector<std::uint8_t> DataFrame(std::size_t body_bytes, std::uint32_t call) {
  Message m;
  m.kind = static_cast<std::uint8_t>(Kind::kPutData);
  m.call = call;
  m.data = Variant::Bytes(std::vector<std::uint8_t>(body_bytes, 0x33));
  auto frame = EncodeFrame(m);
  EXPECT_TRUE(frame.ok());
  return frame.ok() ? *frame : std::vector<std::uint8_t>{};
}

struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// Large frames take their length from one budget shared by every reader before any of their
// body is kept, and hold it until their message has been handled: the bytes in flight never pass
// the budget. A reader that finds no room waits for it, holding nothing, until its deadline.
TEST(FrameBudget, LargeFramesInFlightStayWithinTheBudgetInSum) {
  // Frames of 100 KiB (more than one piece, and within what a socket pair buffers, so each is
  // sent whole before it is read) against a budget of 160 KiB.
  FrameBudget budget(160 * 1024);
  const std::vector<std::uint8_t> large = DataFrame(100 * 1024, 1);
  SocketPair a, b, c, d;
  FrameReader first(a.fds[1], &budget);
  ASSERT_TRUE(Send(a.fds[0], large.data(), large.size()));
  auto held = first.Read({kGuardMs, kGuardMs});
  ASSERT_TRUE(held.ok()) << held.status().ToString();
  const std::size_t share = large.size() - 4;
  EXPECT_EQ(budget.in_use(), share);  // while its message is in hand

  // A second large frame has no room: it waits, holding no buffer, until the first is handled.
  FrameReader second(b.fds[1], &budget);
  ASSERT_TRUE(Send(b.fds[0], large.data(), large.size()));
  kj::base::StatusOr<Message> got =
      kj::base::Status(kj::base::StatusKind::kUnavailable, -1, "test", "not read");
  std::thread reading([&] { got = second.Read({kGuardMs, kGuardMs}); });
  ASSERT_TRUE(platform::win::testing::WaitFor([&] { return budget.waiting() == 1u; }));
  EXPECT_EQ(second.buffer_capacity(), 0u);

  // Meanwhile a third times out without room and takes nothing; a small frame is not held up.
  FrameReader third(c.fds[1], &budget);
  ASSERT_TRUE(Send(c.fds[0], large.data(), large.size()));
  EXPECT_FALSE(third.Read({1000, 100}).ok());
  EXPECT_EQ(third.buffer_capacity(), 0u);
  FrameReader small(d.fds[1], &budget);
  const std::vector<std::uint8_t> little = DataFrame(1000, 2);
  ASSERT_TRUE(Send(d.fds[0], little.data(), little.size()));
  EXPECT_TRUE(small.Read({kGuardMs, kGuardMs}).ok());
  EXPECT_EQ(budget.in_use(), share);

  first.Release();
  reading.join();
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(budget.in_use(), share);
  EXPECT_LE(second.buffer_capacity(), share);  // never more room than the frame announced
  second.Release();
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(budget.peak(), share);

  // A reader waiting for room when the budget closes (the server's end) stops waiting.
  SocketPair e, f;
  ASSERT_TRUE(Send(e.fds[0], large.data(), large.size()));
  FrameReader holder(e.fds[1], &budget);
  ASSERT_TRUE(holder.Read({kGuardMs, kGuardMs}).ok());
  ASSERT_TRUE(Send(f.fds[0], large.data(), large.size()));
  FrameReader blocked(f.fds[1], &budget);
  std::atomic<bool> ended{false};
  std::thread closing_wait([&] {
    EXPECT_FALSE(blocked.Read({1000, 600000}).ok());
    ended = true;
  });
  const bool waiting = platform::win::testing::WaitFor([&] { return budget.waiting() == 1u; });
  EXPECT_TRUE(waiting);
  if (waiting) budget.Close();
  // Long before its frame's deadline of ten minutes.
  EXPECT_TRUE(platform::win::testing::WaitFor([&] { return ended.load(); }));
  if (!ended) holder.Release();  // a failed close: room lets the waiter end
  closing_wait.join();

  // A frame larger than the whole budget could never have room: refused at once.
  FrameBudget tight(80 * 1024);
  FrameReader refused(a.fds[1], &tight);
  ASSERT_TRUE(Send(a.fds[0], large.data(), large.size()));
  EXPECT_FALSE(refused.Read({1000, 60000}).ok());
  EXPECT_EQ(tight.peak(), 0u);
}

class HostClientsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Short, whatever TMPDIR is: a socket's path has room for 107 bytes.
    char dir[] = "/tmp/kjhc-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    socket_dir_ = dir;
    server_options_.socket_path = socket_dir_ / "h.sock";
    server_options_.policy.allowed_uid = ::getuid();
    // Far past what a loaded machine makes of a client that does its work; a test of the
    // deadlines sets its own.
    server_options_.open_deadline_ms = kGuardMs;
    server_options_.frame_deadline_ms = kGuardMs;
    newer_.Register(CLSID_TarnXInterface);
    StartHost();
    ASSERT_TRUE(HostReady());
  }
  void TearDown() override {
    for (int fd : raw_) ::close(fd);
    server_.reset();
    fs::remove_all(socket_dir_);
    HostTest::TearDown();
  }
  void Listen() {
    auto s = SocketServer::Listen(server_options_, *host_);
    ASSERT_TRUE(s.ok()) << s.status().ToString();
    server_ = std::move(s.value());
  }
  int Raw() {
    const int fd = ConnectTo(server_options_.socket_path);
    EXPECT_GE(fd, 0);
    raw_.push_back(fd);
    return fd;
  }
  com::HRESULT OpenService(com::ComPtr<kvxso::IServiceInterface>* out) {
    return CreateClientObject(kvxso::CLSID_ServiceInterface, server_options_.socket_path,
                              kvxso::IID_IServiceInterface, out->put_void());
  }
  std::int32_t Code(const com::ComPtr<kvxso::IServiceInterface>& service) {
    std::int32_t code = 0;
    EXPECT_EQ(service->get_LastScannerReturnCode(&code), com::S_OK);
    return code;
  }

  fs::path socket_dir_;
  ServerOptions server_options_;
  std::unique_ptr<SocketServer> server_;
  std::vector<int> raw_;
};

TEST_F(HostClientsTest, ConnectionsThatNeverOpenOrStallInAFrameAreClosedAtTheirDeadline) {
  server_options_.open_deadline_ms = 300;
  server_options_.frame_deadline_ms = 300;
  Listen();
  const int silent = Raw();
  const int stalled = Raw();
  ASSERT_TRUE(StallInsideTheOpen(stalled));
  EXPECT_TRUE(Closed(silent));
  EXPECT_TRUE(Closed(stalled));
  // An opened client between calls keeps its connection past both deadlines: a connection made
  // after its open is closed at its own open deadline, which comes after the opened client's.
  com::ComPtr<kvxso::IServiceInterface> service;
  ASSERT_EQ(OpenService(&service), com::S_OK);
  EXPECT_TRUE(Closed(Raw()));
  EXPECT_EQ(Code(service), 16);
}

TEST_F(HostClientsTest, IdleAndStalledConnectionsMakeRoomForAClientThatWorks) {
  // Deadlines far away: the room must come from the full table, not from the clock.
  server_options_.open_deadline_ms = 60000;
  server_options_.frame_deadline_ms = 60000;
  server_options_.max_connections = 3;
  Listen();
  com::ComPtr<kvxso::IServiceInterface> working;
  ASSERT_EQ(OpenService(&working), com::S_OK);
  (void)Raw();  // never opens
  const int stalled = Raw();
  ASSERT_TRUE(StallInsideTheOpen(stalled));
  // Both are taken before the next client's connection, which queues behind them; never opened,
  // stalled or not, each may be closed to make room.
  com::ComPtr<kvxso::IServiceInterface> second, third, fourth;
  ASSERT_EQ(OpenService(&second), com::S_OK);
  ASSERT_EQ(OpenService(&third), com::S_OK);
  EXPECT_EQ(server_->evicted(), 2u);
  // Three clients at work fill the table: the next is refused, and nobody working is closed.
  EXPECT_EQ(OpenService(&fourth), com::CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(Code(working), 16);
  EXPECT_EQ(Code(second), 16);
  EXPECT_EQ(Code(third), 16);
}

// The service interface a client holds describes itself in KVXSOServiceLib, which a script host
// walks whole; it is called by name, its three event members doing no work; registering the
// host writes the library's keys and unregistering removes them.
TEST_F(HostClientsTest, TheServiceInterfaceDescribesItsLibraryAndIsCalledByName) {
  Listen();
  com::ComPtr<kvxso::IServiceInterface> service;
  ASSERT_EQ(OpenService(&service), com::S_OK);
  std::uint32_t count = 0;
  ASSERT_EQ(service->GetTypeInfoCount(&count), com::S_OK);
  EXPECT_EQ(count, 1u);
  com::ComPtr<com::ITypeInfo> info;
  ASSERT_EQ(service->GetTypeInfo(0, 1033, info.put()), com::S_OK);
  com::ComPtr<com::ITypeLib> lib;
  ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), com::S_OK);
  KVXScannerLib::testing::Lines want = {
      "library KVXSOServiceLib {BFEA694F-48DA-4CA8-9CF2-4C2349C85A1C} 1.0 lcid=409 "
      "\"KVXSOService 1.0 Type Library\"",
      "IServiceInterface.OnEvtScannerDisconnected 7 method () \"method OnEvtScannerDisconnected\"",
      "IServiceInterface.OnEvtLaunchButtonPressed 8 method () \"method OnEvtLaunchButtonPressed\"",
      "IServiceInterface.OnEvtPingConnection 9 method () \"method OnEvtPingConnection\"",
      "dispinterface _IServiceInterfaceEvents {6AAC64A5-D691-461C-BA07-C968493A1EF5} : IDispatch "
      "\"_IServiceInterfaceEvents Interface\"",
      "coclass ServiceInterface {0F4F9A3A-548C-4B83-9CD7-455CC23E5A1F} \"ServiceInterface Class\"",
      "ServiceInterface has IServiceInterface default",
      "ServiceInterface has _IServiceInterfaceEvents default source",
  };
  for (auto& line : KVXScannerLib::testing::ExpectedScannerVocabulary()) want.push_back(line);
  for (auto& line : KVXScannerLib::testing::ExpectedDriverInterface(
           "IServiceInterface", "{AE717B9F-BB84-4C7E-9135-FD1B1582A315}")) {
    want.push_back(line);
  }
  com::testing::ExpectSameLines(com::testing::WalkTypeLib(lib.get()), want);

  // By name, as a script calls it.
  com::Variant result;
  ASSERT_EQ(com::InvokeByName(service.get(), "LastScannerReturnCode", com::DISPATCH_PROPERTYGET, {},
                              &result),
            com::S_OK);
  EXPECT_EQ(result.integer(), 16);
  EXPECT_EQ(
      com::InvokeByName(service.get(), "OnEvtPingConnection", com::DISPATCH_METHOD, {}, nullptr),
      com::S_OK);

  ASSERT_TRUE(RegisterHost("/opt/kj/bin/KVXSOService", false).ok());
  platform::win::RegistryStore& store = platform::win::DefaultRegistryStore();
  const platform::win::Hive hkcr = platform::win::Hive::kClassesRoot;
  const std::string key = "TypeLib\\{BFEA694F-48DA-4CA8-9CF2-4C2349C85A1C}";
  EXPECT_EQ(store.GetString(hkcr, key + "\\1.0\\409\\win32", "").value, "/opt/kj/bin/KVXSOService");
  EXPECT_EQ(
      store.GetString(hkcr, "Interface\\{AE717B9F-BB84-4C7E-9135-FD1B1582A315}\\TypeLib", "").value,
      "{BFEA694F-48DA-4CA8-9CF2-4C2349C85A1C}");
  ASSERT_TRUE(UnregisterHost("/opt/kj/bin/KVXSOService").ok());
  EXPECT_FALSE(store.KeyExists(hkcr, key));
  EXPECT_FALSE(store.KeyExists(hkcr, "Interface\\{AE717B9F-BB84-4C7E-9135-FD1B1582A315}"));
}

// A put whose VARIANT is `texts` empty texts: each costs the sender 5 bytes and the host a block
// of its own once decoded.
std::vector<std::uint8_t> PutOfEmptyTexts(std::uint32_t texts, std::uint32_t call) {
  Message m;
  m.kind = static_cast<std::uint8_t>(Kind::kPutData);
  m.call = call;
  m.data = Variant::Strings({});
  auto body = EncodeBody(m);
  EXPECT_TRUE(body.ok());
  if (!body.ok()) return {};
  std::memcpy(body->data() + body->size() - 4, &texts, 4);  // the array's count ends the body
  body->resize(body->size() + std::size_t{5} * texts, 0);   // each: not null, length 0
  const auto prefix = Prefix(static_cast<std::uint32_t>(body->size()));
  body->insert(body->begin(), prefix.begin(), prefix.end());
  return std::move(*body);
}

// Opens a service interface on a raw connection.
bool OpenRaw(int fd) {
  Message open;
  open.kind = static_cast<std::uint8_t>(Kind::kOpen);
  open.call = 1;
  open.a = static_cast<std::int32_t>(ObjectClass::kServiceInterface);
  if (!WriteMessage(fd, open)) return false;
  auto reply = ReadMessage(fd);
  return reply.ok() && reply->hr == com::S_OK;
}

// Reads one reply without decoding it (so the reader keeps none of its blocks): its call number,
// or nothing when the connection closed first.
std::optional<std::uint32_t> SkipReply(int fd) {
  std::array<std::uint8_t, 9> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t r = ::recv(fd, head.data() + got, head.size() - got, 0);
    if (r <= 0) return std::nullopt;
    got += static_cast<std::size_t>(r);
  }
  std::uint32_t length = 0;
  std::uint32_t call = 0;
  std::memcpy(&length, head.data(), 4);
  std::memcpy(&call, head.data() + 5, 4);
  std::size_t left = length - 5;
  std::vector<std::uint8_t> sink(64 * 1024);
  while (left > 0) {
    const ssize_t r = ::recv(fd, sink.data(), std::min(left, sink.size()), 0);
    if (r <= 0) return std::nullopt;
    left -= static_cast<std::size_t>(r);
  }
  return call;
}

bool SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t w = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (w <= 0) return false;
    at += static_cast<std::size_t>(w);
  }
  return true;
}

// Whether the peer has closed its end, without reading what it sent; waits up to `limit`.
bool PeerClosed(int fd, std::chrono::milliseconds limit) {
  pollfd pfd{fd, POLLRDHUP, 0};
  return ::poll(&pfd, 1, static_cast<int>(limit.count())) > 0 &&
         (pfd.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// Whether a reply has begun to arrive on `fd` (it is left unread).
bool ReplyWaiting(int fd) {
  std::uint8_t byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

// The resident memory of this process (the host runs in it), from /proc.
std::size_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &pages, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Clients that send the largest put and never read its reply hold their reply, not the frames in
// flight: a third client's put is answered while they are still connected.
TEST_F(HostClientsTest, ClientsThatDoNotReadTheirRepliesLeaveTheFrameBudgetToAThird) {
  // Room for the largest frames to arrive on a busy machine; a host that kept the third waiting
  // for room would close it only at this deadline.
  server_options_.frame_deadline_ms = 60000;
  Listen();
  const std::vector<std::uint8_t> largest = DataFrame(kMaxFrameBody - 64, 2);
  ASSERT_FALSE(largest.empty());
  const int a = Raw();
  const int b = Raw();
  const int c = Raw();
  ASSERT_TRUE(OpenRaw(a));
  ASSERT_TRUE(OpenRaw(b));
  ASSERT_TRUE(OpenRaw(c));
  // The host reads both frames, which between them fill the budget, and begins their replies.
  ASSERT_TRUE(SendAll(a, largest));
  ASSERT_TRUE(SendAll(b, largest));
  ASSERT_TRUE(Eventually([&] { return ReplyWaiting(a) && ReplyWaiting(b); }));
  ASSERT_TRUE(SendAll(c, DataFrame(1 << 20, 3)));
  EXPECT_EQ(SkipReply(c), std::optional<std::uint32_t>(3u));
  EXPECT_EQ(server_->frame_budget().in_use(), 0u);
  // ... while the two others are still connected.
  EXPECT_FALSE(PeerClosed(a, std::chrono::milliseconds(0)));
  EXPECT_FALSE(PeerClosed(b, std::chrono::milliseconds(0)));
}

// A connection's first frame is taken only as an open: any other, of the largest size or of
// many texts, is refused from its length and kind and the connection closed, its body neither
// read nor decoded (it never takes room of the frame budget). An open afterwards is answered.
TEST_F(HostClientsTest, AFirstFrameThatIsNoOpenIsRefusedBeforeItsBodyIsRead) {
  // Far away: a host that read such a frame whole would be waiting for it, not closing.
  server_options_.frame_deadline_ms = 60000;
  Listen();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
  };
  const Case cases[] = {
      {"a put of 800,000 empty texts", PutOfEmptyTexts(800'000, 1)},
      {"a put of the largest frame", DataFrame(kMaxFrameBody - 64, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.frame.size(), 64u * 1024);  // a body the budget would count
    const int fd = Raw();
    (void)SendAll(fd, c.frame);  // the host may close before all of it is sent
    EXPECT_TRUE(platform::win::testing::WaitFor(
        [&] { return PeerClosed(fd, std::chrono::milliseconds(0)); }));
    EXPECT_EQ(server_->frame_budget().peak(), 0u);
  }
  com::ComPtr<kvxso::IServiceInterface> service;
  ASSERT_EQ(OpenService(&service), com::S_OK);
  EXPECT_EQ(Code(service), 16);
}

// A reply the client does not take within the frame deadline closes its connection: an unread
// reply is held for that long at most.
TEST_F(HostClientsTest, AReplyNotTakenWithinTheFrameDeadlineClosesItsConnection) {
  // The request's 4 MB frame must arrive within the deadline too, which took more than 5 s at a
  // load of 130: half the hang guard, so that the close still comes within the guard's wait.
  server_options_.frame_deadline_ms = kGuardMs / 2;
  Listen();
  const int a = Raw();
  ASSERT_TRUE(OpenRaw(a));
  // Larger than the socket's buffers: the host's write of the reply cannot finish unread.
  ASSERT_TRUE(SendAll(a, DataFrame(4 << 20, 2)));
  ASSERT_TRUE(Eventually([&] { return ReplyWaiting(a); }));
  EXPECT_TRUE(Eventually([&] { return PeerClosed(a, std::chrono::milliseconds(0)); }));
  // A client that reads is answered as before.
  com::ComPtr<kvxso::IServiceInterface> service;
  ASSERT_EQ(OpenService(&service), com::S_OK);
  EXPECT_EQ(Code(service), 16);
}

// Frames of many empty texts cost the host a block a text while they are handled; once they are
// answered the host gives those blocks back, so that it keeps less than one such frame of what
// clients sent (the C library's heaps kept blocks the host had held at once, the sanitizer's
// allocator its quarantine).
TEST_F(HostClientsTest, LargeFramesOfManyTextsLeaveNoMemoryBehindOnceAnswered) {
  // Nothing here waits for the deadline to pass: it is the hang guard, as these frames take a
  // while to arrive and be decoded on a loaded machine.
  server_options_.frame_deadline_ms = kGuardMs;
  Listen();
  constexpr std::uint32_t kTexts = 800'000;  // a 4 MB frame, some 30 MB once decoded
  const std::vector<std::uint8_t> frame = PutOfEmptyTexts(kTexts, 2);
  ASSERT_FALSE(frame.empty());
  const int clients[] = {Raw(), Raw()};
  for (const int fd : clients) {
    ASSERT_TRUE(OpenRaw(fd));
    ASSERT_TRUE(SendAll(fd, DataFrame(100, 1)));  // each connection's thread has run a put
    ASSERT_EQ(SkipReply(fd), std::optional<std::uint32_t>(1u));
  }
  const std::size_t before = ResidentBytes();
  ASSERT_GT(before, 0u);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> senders;
    std::atomic<int> answered{0};
    for (const int fd : clients) {
      senders.emplace_back([&, fd] {
        if (SendAll(fd, frame) && SkipReply(fd) == std::optional<std::uint32_t>(2u)) ++answered;
      });
    }
    for (std::thread& t : senders) t.join();
    ASSERT_EQ(answered.load(), 2);
  }
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator keeps the shadow and bookkeeping of what it once handed out; what a
  // host that gives nothing back keeps on top is the allocator's quarantine of freed blocks
  // (256 MB), which the host's purge empties.
  const std::size_t kept_at_most = std::size_t{128} << 20;
#else
  const std::size_t kept_at_most = frame.size();
#endif
  // The host gives the blocks back after its reply has gone out: wait for that.
  std::size_t after = ResidentBytes();
  (void)Eventually([&] { return (after = ResidentBytes()) < before + kept_at_most; });
  EXPECT_LT(after, before + kept_at_most) << "resident before " << before << ", after " << after;
}

}  // namespace
}  // namespace kvxsoservice::testing
