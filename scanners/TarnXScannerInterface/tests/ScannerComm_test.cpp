#include "TarnXScannerInterface/ScannerComm.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "kvxcommon/KVXScannerLib.h"
#include "platform/win/clock.h"
#include "platform/win/debug_trace.h"
#include "platform/win/sync.h"
#include "scripted_scanner.h"

namespace tarnx {
namespace {

namespace R = KVXScannerLib::KVXResult;
using test::Answer;
using test::ScannerLink;

std::string UniqueMutexName(const char* what) {
  return std::string("kj-test-cmdmutex-") + what + "-" + std::to_string(::getpid());
}

class ScannerCommTest : public ::testing::Test {
 protected:
  ScannerCommTest() : clock_override_(clock_) {
    comm_.set_transport(link_.transport.get());
    comm_.set_mutex_name(UniqueMutexName("comm"));
    // Generous: on a loaded machine a short wait turns a slow answer into a resend. Tests of
    // silence shorten it themselves.
    comm_.read_timeout_ms = 5000;
  }

  platform::win::SimulatedClock clock_;  // failure pauses cost nothing
  platform::win::ScopedClockOverride clock_override_;
  ScannerLink link_;
  ScannerComm comm_;
};

TEST_F(ScannerCommTest, WriteIdsStartAtOneAndWrapAfter127) {
  for (int i = 0; i < 129; ++i) ASSERT_EQ(comm_.IssueCommand(0x22, nullptr, 0, nullptr), 16);
  const auto frames = link_.scanner->frames();
  ASSERT_EQ(frames.size(), 129u);
  EXPECT_EQ(frames[0].write_id, 1);
  EXPECT_EQ(frames[126].write_id, 127);
  EXPECT_EQ(frames[127].write_id, 0);
  EXPECT_EQ(frames[128].write_id, 1);
  for (const auto& f : frames) EXPECT_TRUE(f.checksum_ok);
}

TEST_F(ScannerCommTest, EveryReplyCodeMapsAndRetriesAsTheTableSays) {
  struct Case {
    std::uint8_t code;
    std::int32_t result;
    std::size_t attempts;  // frames the scanner saw with the default retry count of 3
  } cases[] = {
      {0x10, 16, 1},    {0xD1, 20037, 1}, {0xDD, 20016, 1}, {0xDF, 20016, 1},
      {0xD3, 20019, 3}, {0xDA, 218, 3},   {0xDC, 20018, 3}, {0xD2, 20033, 3},
      {0xD4, 20033, 3}, {0xD9, 20033, 3}, {0xDB, 20033, 3}, {0xDE, 20033, 3},
      {0x00, 20033, 3}, {0x11, 20033, 3}, {0xE0, 20033, 3}, {0xFF, 20033, 3},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    Answer a;
    a.code = c.code;
    link_.scanner->SetFallback(a);
    EXPECT_EQ(comm_.IssueCommand(0x30, nullptr, 0, nullptr), c.result) << std::hex << int{c.code};
    const std::size_t now = link_.scanner->frames().size();
    EXPECT_EQ(now - seen, c.attempts) << std::hex << int{c.code};
    seen = now;
  }
}

TEST_F(ScannerCommTest, ReplyReachesTheCallerEvenWithAWrongChecksum) {
  std::vector<std::uint8_t> data(255);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  Answer good;
  good.data = data;
  link_.scanner->Script({good});
  std::uint8_t reply[kReplyBufferSize] = {};
  ASSERT_EQ(comm_.IssueCommand(0x40, nullptr, 0, reply), 16);
  EXPECT_EQ(reply[0], 255);  // all 256 bytes are used
  EXPECT_EQ(reply[255], 254);

  Answer bad;
  bad.data = {9, 8, 7};
  bad.bad_checksum = true;
  link_.scanner->SetFallback(bad);
  std::uint8_t reply2[kReplyBufferSize] = {};
  EXPECT_EQ(comm_.IssueCommand(0x40, nullptr, 0, reply2), 20017);
  EXPECT_EQ(link_.scanner->frames().size(), 4u);  // retried
  EXPECT_EQ(reply2[0], 3);
  EXPECT_EQ(reply2[3], 7);
  // Without a reply buffer the reply is read, checked and dropped.
  link_.scanner->SetFallback(Answer{});
  EXPECT_EQ(comm_.IssueCommand(0x40, nullptr, 0, nullptr), 16);
}

TEST_F(ScannerCommTest, StaleRepliesAreSkippedButNotForCommandZero) {
  platform::win::ScopedTraceCapture trace;
  Answer stale;
  stale.stale_before = 2;
  link_.scanner->Script({stale});
  EXPECT_EQ(comm_.IssueCommand(0x50, nullptr, 0, nullptr), 16);
  int skipped = 0;
  for (const std::string& l : trace.lines()) {
    if (l.find("does not match last command (50, id:1), ignoring...") != std::string::npos) {
      ++skipped;
    }
  }
  EXPECT_EQ(skipped, 2);

  // Command 0: a wrong id is not skipped but fails.
  Answer wrong_id;
  wrong_id.id = 99;
  link_.scanner->SetFallback(wrong_id);
  EXPECT_EQ(comm_.IssueCommand(0x00, nullptr, 0, nullptr), 20032);
  // A reply whose command echo is 0 is not skipped either: the echo differs.
  Answer zero_echo;
  zero_echo.echo = 0;
  zero_echo.id = 99;
  link_.scanner->SetFallback(zero_echo);
  EXPECT_EQ(comm_.IssueCommand(0x50, nullptr, 0, nullptr), 20011);
  Answer wrong_echo;
  wrong_echo.echo = 0x51;
  link_.scanner->SetFallback(wrong_echo);
  EXPECT_EQ(comm_.IssueCommand(0x50, nullptr, 0, nullptr), 20011);
}

TEST_F(ScannerCommTest, AFloodOfStaleRepliesCannotHoldTheExchange) {
  Answer flood;
  flood.stale_before = 300;  // more than the 255 a read skips
  link_.scanner->Script({flood, flood, flood});
  comm_.retry_count = 1;
  EXPECT_EQ(comm_.IssueCommand(0x50, nullptr, 0, nullptr), 20032);
}

TEST_F(ScannerCommTest, SilenceAndMissingConnectionFailAfterEveryAttempt) {
  Answer silent;
  silent.silent = true;
  link_.scanner->SetFallback(silent);
  comm_.read_timeout_ms = 100;
  EXPECT_EQ(comm_.IssueCommand(0x60, nullptr, 0, nullptr), 20001);
  EXPECT_EQ(link_.scanner->frames().size(), 3u);

  comm_.retry_count = 0;  // nothing is sent and the exchange "succeeds"
  EXPECT_EQ(comm_.IssueCommand(0x60, nullptr, 0, nullptr), 16);
  EXPECT_EQ(link_.scanner->frames().size(), 3u);

  comm_.retry_count = 3;
  link_.transport->Disconnect();
  const std::uint8_t id_before = comm_.write_id();
  EXPECT_EQ(comm_.IssueCommand(0x60, nullptr, 0, nullptr), 20000);
  EXPECT_EQ(comm_.write_id(), id_before + 3);  // the id advances per attempt all the same
  ScannerComm unconnected;
  unconnected.set_mutex_name(UniqueMutexName("none"));
  EXPECT_EQ(unconnected.IssueCommand(0x60, nullptr, 0, nullptr), 20000);
  EXPECT_FALSE(unconnected.PingScanner());
}

TEST_F(ScannerCommTest, DataLongerThanAFrameIsNeverSent) {
  std::vector<std::uint8_t> data(250, 0x41);
  EXPECT_EQ(comm_.IssueCommand(0x70, data.data(), data.size(), nullptr), 20000);
  EXPECT_TRUE(link_.scanner->frames().empty());
  data.resize(249);
  EXPECT_EQ(comm_.IssueCommand(0x70, data.data(), data.size(), nullptr), 16);
  ASSERT_EQ(link_.scanner->frames().size(), 1u);
  EXPECT_EQ(link_.scanner->frames()[0].data.size(), 249u);
  EXPECT_TRUE(comm_.PingScanner());
  EXPECT_EQ(link_.scanner->frames().back().command, 0x7F);
}

TEST_F(ScannerCommTest, CardDataStaysOutOfTheFailureTrace) {
  platform::win::ScopedTraceCapture trace;
  Answer bad;
  bad.data = {0xAB, 0xCD, 0xEF};
  bad.bad_checksum = true;
  link_.scanner->SetFallback(bad);
  comm_.retry_count = 1;
  std::uint8_t reply[kReplyBufferSize];
  EXPECT_EQ(comm_.IssueCommand(89, nullptr, 0, reply, ReplyTrace::kHeaderOnly), 20017);
  bool dumped = false;
  for (const std::string& l : trace.lines()) {
    EXPECT_EQ(l.find("0xab"), std::string::npos) << l;
    if (l.find("ReadBuffer: 0x59 0x1 0x10 0x3 (data withheld)") != std::string::npos) dumped = true;
  }
  EXPECT_TRUE(dumped);
  // Other commands dump the whole buffer.
  EXPECT_EQ(comm_.IssueCommand(0x20, nullptr, 0, reply), 20017);
  bool full = false;
  for (const std::string& l : trace.lines()) full |= l.find("0xab 0xcd 0xef") != std::string::npos;
  EXPECT_TRUE(full);
}

// A host program keeps SIGPIPE's default action (ending the process). Writing to an agent pipe
// whose other end has gone fails the exchange with the system's EPIPE instead; run in a child so
// that the signal, were it raised, ends only the child.
TEST(FdTransportTest, WriteToAGonePeerFailsWithoutSignal) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ::close(sv[1]);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    FdTransport t(sv[0], 50);
    int error = 0;
    const std::uint8_t ping[] = {0x02, 0x7F, 0x01, 0x00, 0x7D, 0x7F};
    if (t.Write(ping, &error) != -1 || error != EPIPE) ::_exit(2);
    ScannerComm comm(&t);
    comm.set_mutex_name(UniqueMutexName("gone"));
    comm.failure_pause_ms = 0;
    ::_exit(comm.IssueCommand(0x7F, nullptr, 0, nullptr) == R::kWriteFailed ? 0 : 3);
  }
  ::close(sv[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ScannerCommTest, AnAbandonedMutexFailsOneExchangeThenTheNextProceeds) {
  const std::string name = UniqueMutexName("abandoned");
  comm_.set_mutex_name(name);
  // Held here too, so the mutex outlives the child that dies owning it.
  auto keep = platform::win::Mutex::Create(name);
  ASSERT_TRUE(keep.ok());
  int locked[2];
  ASSERT_EQ(::pipe(locked), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto m = platform::win::Mutex::Create(name);
    if (!m.ok() || m.value().Wait() != platform::win::WAIT_OBJECT_0) ::_exit(1);
    (void)!::write(locked[1], "L", 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(locked[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  EXPECT_EQ(comm_.IssueCommand(0x22, nullptr, 0, nullptr), 20035);
  EXPECT_TRUE(link_.scanner->frames().empty());
  EXPECT_EQ(comm_.IssueCommand(0x22, nullptr, 0, nullptr), 16);
  ::close(locked[0]);
  ::close(locked[1]);
}

}  // namespace
}  // namespace tarnx
