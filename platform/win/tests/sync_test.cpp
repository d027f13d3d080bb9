#include "platform/win/sync.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/message_queue.h"
#include "platform/win/testing/fast_forward_clock.h"
#include "platform/win/testing/wait_for.h"
#include "platform/win/thread_id.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

// Names are unique per test process, so parallel test runs never meet.
std::string UniqueName(const char* what) {
  return std::string("kj-test-") + what + "-" + std::to_string(::getpid());
}

// Whether any file of the user's named objects carries `name` (the folder as the header gives it).
bool ObjectFileExists(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path dir =
      runtime != nullptr && runtime[0] == '/'
          ? std::filesystem::path(runtime) / "kj-objects"
          : std::filesystem::path("/tmp/kj-objects-" + std::to_string(::geteuid()));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().find(name) != std::string::npos) return true;
  }
  return false;
}

// A wait of these tests for an event another thread or process sets: bounded only by the hang
// guard, in the milliseconds the waits take.
const std::uint32_t kHangGuardMs =
    static_cast<std::uint32_t>(std::chrono::milliseconds(testing::kHangGuard).count());

// Whether the thread `tid` of process `pid` is inside a futex wait now (the kernel's record of
// the system call it is blocked in): where a wait of these objects blocks.
bool BlockedInFutex(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(in >> number) && number == SYS_futex;
}

// Waits for a child and tells whether it ended normally with status 0.
bool ChildSucceeded(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(NamedMutexTest, AbandonedByAKilledChildIsReportedToTheNextOwner) {
  const std::string name = UniqueName("abandon");
  int locked[2];
  ASSERT_EQ(::pipe(locked), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kj::base::StatusOr<Mutex> m = Mutex::Create(name);
    if (!m.ok() || m.value().Wait() != WAIT_OBJECT_0) ::_exit(1);
    (void)!::write(locked[1], "L", 1);
    for (;;) ::pause();  // holds the mutex until killed
  }
  kj::base::StatusOr<Mutex> m = Mutex::Create(name);
  ASSERT_TRUE(m.ok());
  char c = 0;
  ASSERT_EQ(::read(locked[0], &c, 1), 1);
  EXPECT_EQ(m.value().Wait(0), WAIT_TIMEOUT);  // the child holds it
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  EXPECT_EQ(m.value().Wait(kHangGuardMs), WAIT_ABANDONED);  // and the caller owns it now
  EXPECT_EQ(m.value().Release(), ERROR_SUCCESS);
  EXPECT_EQ(m.value().Wait(0), WAIT_OBJECT_0);  // the next owner sees a plain mutex
  EXPECT_EQ(m.value().Release(), ERROR_SUCCESS);
  ::close(locked[0]);
  ::close(locked[1]);
}

TEST(NamedMutexTest, ThreadEndingWhileOwningAbandonsIt) {
  kj::base::StatusOr<Mutex> m = Mutex::Create("");
  ASSERT_TRUE(m.ok());
  std::thread([&] { EXPECT_EQ(m.value().Wait(), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(m.value().Wait(kHangGuardMs), WAIT_ABANDONED);
  EXPECT_EQ(m.value().Release(), ERROR_SUCCESS);
}

// Two processes, started together, increment a shared counter with a pause between read and
// write; only the mutex keeps every increment.
TEST(NamedMutexTest, ExcludesAcrossProcesses) {
  constexpr int kRounds = 200;
  const std::string name = UniqueName("exclude");
  auto* counter = static_cast<volatile int*>(
      ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(counter, MAP_FAILED);
  *counter = 0;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      kj::base::StatusOr<Mutex> m = Mutex::Create(name);  // each opens it by name itself
      char c;
      if (!m.ok() || ::read(go[0], &c, 1) != 1) ::_exit(2);
      for (int i = 0; i < kRounds; ++i) {
        if (m.value().Wait() != WAIT_OBJECT_0) ::_exit(3);
        const int v = *counter;
        ::usleep(20);  // work under the lock: room for the other child to break in if it could
        *counter = v + 1;
        if (m.value().Release() != ERROR_SUCCESS) ::_exit(4);
      }
      ::_exit(0);
    }
  }
  // Opened here after the forks, so each child still opens it by name; as the last holder this
  // process removes its file at the end.
  kj::base::StatusOr<Mutex> mine = Mutex::Create(name);
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  for (pid_t child : children) EXPECT_TRUE(ChildSucceeded(child));
  EXPECT_EQ(*counter, 2 * kRounds);
  mine.value().Close();
  EXPECT_FALSE(ObjectFileExists(name));
  ::munmap(const_cast<int*>(counter), sizeof(int));
  ::close(go[0]);
  ::close(go[1]);
}

TEST(NamedMutexTest, RecursiveAndReleasedOnlyByItsOwner) {
  kj::base::StatusOr<Mutex> m = Mutex::Create(UniqueName("recursive"), true);
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(m.value().already_existed());
  EXPECT_EQ(m.value().Wait(0), WAIT_OBJECT_0);  // owned twice now
  auto other_takes = [&] {
    std::uint32_t got = 0;
    std::thread([&] {
      got = m.value().Wait(0);
      if (got == WAIT_OBJECT_0) m.value().Release();
    }).join();
    return got;
  };
  std::int32_t foreign_release = 0;
  std::thread([&] { foreign_release = m.value().Release(); }).join();
  EXPECT_EQ(foreign_release, ERROR_NOT_OWNER);
  EXPECT_EQ(other_takes(), WAIT_TIMEOUT);
  EXPECT_EQ(m.value().Release(), ERROR_SUCCESS);
  EXPECT_EQ(other_takes(), WAIT_TIMEOUT);  // still owned once
  EXPECT_EQ(m.value().Release(), ERROR_SUCCESS);
  EXPECT_EQ(other_takes(), WAIT_OBJECT_0);
  EXPECT_EQ(m.value().Release(), ERROR_NOT_OWNER);
}

TEST(NamedMutexTest, ExistsWhileAProcessHoldsItOpen) {
  const std::string name = UniqueName("exists");
  EXPECT_EQ(Mutex::Open(name).status().code(), ERROR_FILE_NOT_FOUND);
  int ready[2], stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The single-instance agent: first creator owns it, a second creator learns it exists.
    kj::base::StatusOr<Mutex> m = Mutex::Create(name, true);
    if (!m.ok() || m.value().already_existed()) ::_exit(1);
    (void)!::write(ready[1], "R", 1);
    char c;
    (void)!::read(stop[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  {
    kj::base::StatusOr<Mutex> second = Mutex::Create(name, true);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second.value().already_existed());
    EXPECT_EQ(second.value().Wait(0), WAIT_TIMEOUT);  // the initial ownership stayed with the child
    EXPECT_TRUE(Mutex::Open("Global\\" + name).ok());
    EXPECT_EQ(Event::Create(name, false, false).status().code(), ERROR_INVALID_HANDLE);
  }
  ASSERT_EQ(::write(stop[1], "S", 1), 1);
  EXPECT_TRUE(ChildSucceeded(child));
  // The child's handle went with it and this process closed its own: the name is free again.
  EXPECT_EQ(Mutex::Open(name).status().code(), ERROR_FILE_NOT_FOUND);
  kj::base::StatusOr<Mutex> fresh = Mutex::Create("Local\\" + name);
  EXPECT_FALSE(fresh.value().already_existed());
  EXPECT_EQ(fresh.value().Wait(0), WAIT_OBJECT_0);  // fresh, not abandoned
  EXPECT_EQ(fresh.value().Release(), ERROR_SUCCESS);
  EXPECT_TRUE(ObjectFileExists(name));
  fresh.value().Close();
  EXPECT_FALSE(ObjectFileExists(name));  // the last handle takes the file with it
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
}

TEST(NamedObjectTest, NamesMapToDistinctObjects) {
  const std::string base = UniqueName(std::string(600, 'n').c_str());
  kj::base::StatusOr<Mutex> a = Mutex::Create(base + "a");
  kj::base::StatusOr<Mutex> b = Mutex::Create(base + "b");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(b.value().already_existed());  // long names that differ only at the end
  EXPECT_EQ(a.value().Wait(0), WAIT_OBJECT_0);
  std::uint32_t other = 0;
  std::thread([&] {
    other = b.value().Wait(0);
    b.value().Release();
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  a.value().Release();
  EXPECT_EQ(Mutex::Create("a\\b").status().code(), ERROR_BAD_PATHNAME);
  EXPECT_EQ(Mutex::Create(UniqueName("odd / % chars")).status().code(), ERROR_SUCCESS);
}

// On a fast-forward clock (a test's) a wait with a time-out takes a lock let go before the
// deadline: the clock runs at real speed while the waiter looks again, skipping nothing. The lock
// is let go once a tenth of a second of the clock has run with nothing skipped; a waiter that
// slept its whole time-out at once made the clock skip it and came back without the lock.
TEST(NamedMutexTest, AWaitOnAFastForwardClockTakesALockLetGoBeforeItsDeadline) {
  testing::FastForwardClock clock;
  ScopedClockOverride on{clock};
  kj::base::StatusOr<Mutex> m = Mutex::Create("");
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m.value().Wait(INFINITE), WAIT_OBJECT_0);
  const TimePoint start = clock.Now();
  constexpr std::uint32_t kNone = 0xFFFF;
  std::atomic<std::uint32_t> got{kNone};
  std::thread waiter([&] {
    got = m.value().Wait(30000);
    if (got == WAIT_OBJECT_0) m.value().Release();
  });
  const bool ran = testing::WaitFor([&] {
    return got != kNone || (clock.skipped() == Duration::zero() && clock.Now() >= start + 100ms);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(got.load(), kNone) << "the waiter came back while the lock was held";
  m.value().Release();
  waiter.join();
  EXPECT_EQ(got.load(), WAIT_OBJECT_0);
}

TEST(NamedEventTest, AutoResetEventWakesAWaiterInAnotherProcess) {
  const std::string name = UniqueName("event");
  kj::base::StatusOr<Event> e = Event::Create(name, false, false);
  ASSERT_TRUE(e.ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kj::base::StatusOr<Event> mine = Event::Open(name);
    ::_exit(mine.ok() && mine.value().Wait(kHangGuardMs) == WAIT_OBJECT_0 ? 0 : 1);
  }
  // The set comes while the child waits.
  ASSERT_TRUE(testing::WaitFor([&] { return BlockedInFutex(child, child); }));
  EXPECT_EQ(e.value().Set(), ERROR_SUCCESS);
  EXPECT_TRUE(ChildSucceeded(child));
  EXPECT_FALSE(e.value().IsSet());  // the child's wait took the signal
}

TEST(NamedEventTest, AutoResetReleasesOneWaiterPerSetManualResetReleasesAll) {
  for (bool manual : {false, true}) {
    kj::base::StatusOr<Event> e = Event::Create("", manual, false);
    ASSERT_TRUE(e.ok());
    std::atomic<int> woke{0};
    std::atomic<pid_t> tids[2] = {0, 0};
    std::thread waiters[2];
    for (int i = 0; i < 2; ++i) {
      waiters[i] = std::thread([&, i] {
        tids[i] = static_cast<pid_t>(::syscall(SYS_gettid));
        if (e.value().Wait(kHangGuardMs) == WAIT_OBJECT_0) ++woke;
      });
    }
    // The set comes while both wait.
    ASSERT_TRUE(testing::WaitFor([&] {
      return tids[0] != 0 && tids[1] != 0 && BlockedInFutex(::getpid(), tids[0]) &&
             BlockedInFutex(::getpid(), tids[1]);
    })) << "manual="
        << manual;
    e.value().Set();
    EXPECT_TRUE(testing::WaitFor([&] { return woke >= (manual ? 2 : 1); })) << "manual=" << manual;
    // A second waiter of the auto-reset event would have woken by now: nothing marks a wake that
    // does not happen, so on a loaded machine this look can only miss such a fault.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(woke.load(), manual ? 2 : 1) << "manual=" << manual;
    EXPECT_EQ(e.value().IsSet(), manual);
    if (!manual) e.value().Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke.load(), 2);
    e.value().Reset();
    EXPECT_EQ(e.value().Wait(0), WAIT_TIMEOUT);
  }
}

TEST(NamedObjectTest, TimedWaitsCostNoRealTimeUnderTheTestClock) {
  kj::base::StatusOr<Mutex> m = Mutex::Create(UniqueName("timed"), true);
  kj::base::StatusOr<Event> e = Event::Create(UniqueName("timed-event"), true, false);
  ASSERT_TRUE(m.ok() && e.ok());
  SimulatedClock sim;
  ScopedClockOverride use(sim);
  const auto real_start = std::chrono::steady_clock::now();
  const TimePoint start = sim.Now();
  // Waits that stand for the hang guard each: ending before the guard of real time passed shows
  // they did not sleep what they stood for.
  std::uint32_t got = 0;
  std::thread([&] { got = m.value().Wait(kHangGuardMs); }).join();
  EXPECT_EQ(got, WAIT_TIMEOUT);
  EXPECT_EQ(e.value().Wait(kHangGuardMs), WAIT_TIMEOUT);
  EXPECT_EQ(sim.Now() - start, 2 * testing::kHangGuard);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, testing::kHangGuard);
  e.value().Set();
  EXPECT_EQ(e.value().Wait(1500), WAIT_OBJECT_0);
  EXPECT_EQ(sim.Now() - start, 2 * testing::kHangGuard);
  m.value().Release();
}

TEST(NamedMutexTest, RealTimedWaitTimesOut) {
  kj::base::StatusOr<Mutex> m = Mutex::Create(UniqueName("real-timeout"), true);
  ASSERT_TRUE(m.ok());
  std::uint32_t got = 0;
  std::thread([&] { got = m.value().Wait(30); }).join();
  EXPECT_EQ(got, WAIT_TIMEOUT);
  m.value().Release();
}

TEST(SingleInstanceLockTest, OneHolderPerNameUntilItEndsOrDies) {
  const std::string name = UniqueName("instance");
  {
    auto first = SingleInstanceLock::Acquire(name);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(SingleInstanceLock::Acquire(name).status().code(), ERROR_ALREADY_EXISTS);
    const pid_t child = ::fork();
    if (child == 0) {
      ::_exit(SingleInstanceLock::Acquire(name).status().code() == ERROR_ALREADY_EXISTS ? 0 : 1);
    }
    EXPECT_TRUE(ChildSucceeded(child));
  }
  // A holder that is killed frees the name.
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto lock = SingleInstanceLock::Acquire(name);
    (void)!::write(held[1], lock.ok() ? "Y" : "N", 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  EXPECT_EQ(c, 'Y');
  EXPECT_EQ(SingleInstanceLock::Acquire(name).status().code(), ERROR_ALREADY_EXISTS);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(SingleInstanceLock::Acquire(name).ok());
  EXPECT_FALSE(ObjectFileExists(name));  // released at the end of the statement above
  ::close(held[0]);
  ::close(held[1]);
}

}  // namespace
}  // namespace platform::win

namespace platform::win {
namespace {

TEST(MsgWaitTest, RunsQueuedWorkWhileWaitingAndEndsWhenTheEventIsSet) {
  kj::base::StatusOr<Event> e = Event::Create("", false, false);
  ASSERT_TRUE(e.ok());
  auto q = MessageQueue::ForCurrentThread();
  std::vector<int> ran;
  // Each piece of work is seen done before the next step, so a slow scheduler cannot let the
  // signal overtake queued work (a set event wins over waiting messages, as on Windows).
  std::promise<void> first_done, second_done;
  std::thread worker([&] {
    q->Post([&] {
      ran.push_back(1);
      first_done.set_value();
    });
    first_done.get_future().wait();
    q->Post([&] {
      ran.push_back(2);
      second_done.set_value();
    });
    second_done.get_future().wait();
    e.value().Set();
  });
  EXPECT_EQ(MsgWaitForEvent(e.value(), 10000), WAIT_OBJECT_0);
  worker.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(e.value().IsSet());  // the auto-reset signal was taken
}

TEST(MsgWaitTest, EachBatchOfWorkStartsTheFullTimeOutAgain) {
  kj::base::StatusOr<Event> e = Event::Create("", true, false);
  SimulatedClock sim;
  ScopedClockOverride use(sim);
  auto q = MessageQueue::ForCurrentThread();
  q->Post([&] {
    sim.Advance(900ms);
    q->Post([&] { sim.Advance(900ms); });
  });
  const TimePoint start = sim.Now();
  EXPECT_EQ(MsgWaitForEvent(e.value(), 1000), WAIT_TIMEOUT);
  // 1800 ms of work, then a full second without any.
  EXPECT_EQ(sim.Now() - start, 2800ms);
}

TEST(MsgWaitTest, SeesASetFromAnotherProcess) {
  const std::string name = UniqueName("msgwait");
  kj::base::StatusOr<Event> e = Event::Create(name, true, false);
  ASSERT_TRUE(e.ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kj::base::StatusOr<Event> mine = Event::Open(name);
    // The other party's pace: the set comes a moment later, most often while the parent waits
    // (a late parent finds the manual-reset event set, which it must take as well).
    ::usleep(50000);
    ::_exit(mine.ok() && mine.value().Set() == ERROR_SUCCESS ? 0 : 1);
  }
  EXPECT_EQ(MsgWaitForEvent(e.value(), kHangGuardMs), WAIT_OBJECT_0);
  EXPECT_TRUE(ChildSucceeded(child));
}

TEST(ThreadIdTest, ThreadsHaveTheirOwnIds) {
  EXPECT_EQ(GetCurrentThreadId(), static_cast<std::uint32_t>(::getpid()));  // the main thread
  EXPECT_EQ(GetCurrentProcessId(), static_cast<std::uint32_t>(::getpid()));
  std::uint32_t other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, GetCurrentThreadId());
}

}  // namespace
}  // namespace platform::win
