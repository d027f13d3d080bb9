#include "platform/win/sync.h"

#include <algorithm>

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/message_queue.h"

namespace platform::win {

namespace sync_internal {

namespace {

constexpr std::uint32_t kMagic = 0x4B4A4F42;  // written last, once the object is made
constexpr std::uint32_t kKindMutex = 1;
constexpr std::uint32_t kKindEvent = 2;

// The shared part of an object. Its size and layout are the same in every process of one build.
struct Layout {
  std::atomic<std::uint32_t> magic;
  std::uint32_t kind;
  pthread_mutex_t mutex;
  std::atomic<std::uint32_t> signalled;
  std::atomic<std::uint32_t> seq;  // futex word: moves on every Set
  std::uint32_t manual_reset;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

}  // namespace

// Removes the object's file when no other process holds it open, so names used once do not
// leave files behind.
void RemoveFileIfLast(int fd, const std::string& path);

// This process's view of one object: the mapping and, for a named one, the open file whose read
// lock says "a handle is open here".
struct Object {
  Layout* layout = nullptr;
  int fd = -1;
  std::string key;
  std::atomic<int> owned_here{0};  // acquisitions by threads of this process, not yet released
  // Queues of threads of this process in MsgWaitForEvent on this event: a Set wakes them.
  std::mutex wake_mu;
  std::vector<std::weak_ptr<MessageQueue>> wakers;

  ~Object() {
    if (layout != nullptr) ::munmap(layout, sizeof(Layout));
    if (fd >= 0) {
      RemoveFileIfLast(fd, key);
      ::close(fd);
    }
  }
};

namespace {

std::mutex g_mu;
std::map<std::string, std::weak_ptr<Object>> g_named;
// A mutex owned by a thread of this process stays mapped even when every handle is closed, so
// that the kernel can still mark it abandoned when the owner ends.
std::set<std::shared_ptr<Object>> g_owned;

bool SimulatedTime() { return &CurrentClock() != &SystemClock(); }

timespec MonotonicDeadline(std::uint32_t timeout_ms) {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += timeout_ms / 1000;
  ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* abs) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, abs, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

// "Global\" and "Local\" both mean the user's namespace here.
std::string_view StripNamespace(std::string_view name) {
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
  }
  return name;
}

// A file name for any object name: safe characters stay, the rest become %XX; a long name is
// cut and made unique with a hash of the whole.
std::string FileNameFor(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (out.size() > 200) {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (char ch : name) h = (h ^ static_cast<unsigned char>(ch)) * 0x100000001b3ull;
    out.resize(180);
    out.push_back('~');
    for (int i = 15; i >= 0; --i) out.push_back(kHex[(h >> (4 * i)) & 15]);
  }
  return out;
}

kj::base::Status Failed(std::int32_t code) { return WinFailure(code, "NamedObject"); }

// The user's private folder for named objects; it must be a real folder of the user's, closed
// to everyone else.
kj::base::StatusOr<std::string> ObjectFolder() {
  std::string dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    dir = std::string(runtime) + "/kj-objects";
  } else {
    dir = "/tmp/kj-objects-" + std::to_string(::geteuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Failed(ERROR_ACCESS_DENIED);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return Failed(ERROR_ACCESS_DENIED);
  }
  return dir;
}

bool Lock(int fd, short type, off_t byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether `fd` is still the file at `path` (a closing process may have removed it meanwhile).
bool SameFile(int fd, const std::string& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

void InitLayout(Layout* l, std::uint32_t kind, bool shared, bool manual_reset, bool initially_set) {
  l->kind = kind;
  if (kind == kKindMutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setpshared(&attr,
                                 shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    pthread_mutex_init(&l->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  } else {
    l->manual_reset = manual_reset ? 1 : 0;
    l->signalled.store(initially_set ? 1 : 0);
    l->seq.store(0);
  }
  l->magic.store(kMagic, std::memory_order_release);
}

Layout* MapLayout(int fd) {
  void* p = ::mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE,
                   fd >= 0 ? MAP_SHARED : MAP_SHARED | MAP_ANONYMOUS, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<Layout*>(p);
}

struct Made {
  std::shared_ptr<Object> object;
  bool existed = false;
};

// Creates or opens one object. `init` runs only for a new object.
kj::base::StatusOr<Made> Make(std::string_view raw_name, std::uint32_t kind, bool create,
                     bool manual_reset, bool initially_set) {
  if (raw_name.empty()) {
    if (!create) return Failed(ERROR_INVALID_PARAMETER);
    auto obj = std::make_shared<Object>();
    obj->layout = MapLayout(-1);
    if (obj->layout == nullptr) return Failed(ERROR_INVALID_HANDLE);
    InitLayout(obj->layout, kind, false, manual_reset, initially_set);
    return Made{obj, false};
  }
  const std::string_view name = StripNamespace(raw_name);
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return Failed(ERROR_BAD_PATHNAME);
  }
  kj::base::StatusOr<std::string> dir = ObjectFolder();
  if (!dir.ok()) return dir.status();
  const std::string path = *dir + "/" + FileNameFor("o-", name);

  std::lock_guard guard(g_mu);
  if (g_named.size() > 256) std::erase_if(g_named, [](const auto& e) { return e.second.expired(); });
  if (std::shared_ptr<Object> known = g_named[path].lock()) {
    if (known->layout->kind != kind) return Failed(ERROR_INVALID_HANDLE);
    return Made{known, true};
  }

  auto obj = std::make_shared<Object>();
  obj->key = path;
  // Byte 0 serialises opening, making and removing; a read lock on byte 1 marks each process
  // that holds the object open, so a write lock there succeeds only when no other process has
  // it. A file removed by its last holder while this one waited is opened afresh.
  for (int attempt = 0;; ++attempt) {
    const int fd = ::open(path.c_str(),
                          O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return Failed(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    if (!Lock(fd, F_WRLCK, 0, true)) {
      ::close(fd);
      return Failed(ERROR_ACCESS_DENIED);
    }
    if (SameFile(fd, path)) {
      obj->fd = fd;
      break;
    }
    ::close(fd);
    if (attempt == 100) return Failed(ERROR_ACCESS_DENIED);
  }
  const int fd = obj->fd;
  bool existed = true;
  std::int32_t code = ERROR_SUCCESS;
  if (Lock(fd, F_WRLCK, 1, false)) {
    existed = false;
    if (!create) {
      code = ERROR_FILE_NOT_FOUND;  // a file left by processes that have all ended
    } else if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, sizeof(Layout)) != 0 ||
               (obj->layout = MapLayout(fd)) == nullptr) {
      code = ERROR_ACCESS_DENIED;
    } else {
      InitLayout(obj->layout, kind, true, manual_reset, initially_set);
    }
    if (code == ERROR_SUCCESS && !Lock(fd, F_RDLCK, 1, false)) code = ERROR_ACCESS_DENIED;
  } else if (!Lock(fd, F_RDLCK, 1, false)) {
    code = ERROR_ACCESS_DENIED;
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Layout)) ||
        (obj->layout = MapLayout(fd)) == nullptr ||
        obj->layout->magic.load(std::memory_order_acquire) != kMagic) {
      code = ERROR_INVALID_HANDLE;
    } else if (obj->layout->kind != kind) {
      code = ERROR_INVALID_HANDLE;
    }
  }
  Lock(fd, F_UNLCK, 0, false);
  if (code != ERROR_SUCCESS) return Failed(code);  // ~Object closes the file and its locks
  g_named[path] = obj;
  return Made{obj, existed};
}

}  // namespace

void RemoveFileIfLast(int fd, const std::string& path) {
  if (path.empty() || !Lock(fd, F_WRLCK, 0, true)) return;
  if (Lock(fd, F_WRLCK, 1, false) && SameFile(fd, path)) ::unlink(path.c_str());
  // Closing the file right after drops both locks.
}

namespace {

void NoteAcquired(const std::shared_ptr<Object>& obj, bool abandoned) {
  std::lock_guard guard(g_mu);
  // After an abandonment the count of the ended owner no longer means anything.
  if (abandoned) obj->owned_here.store(0);
  if (obj->owned_here.fetch_add(1) == 0) g_owned.insert(obj);
}

void NoteReleased(const std::shared_ptr<Object>& obj) {
  std::lock_guard guard(g_mu);
  if (obj->owned_here.fetch_sub(1) == 1) g_owned.erase(obj);
}

}  // namespace
}  // namespace sync_internal

using sync_internal::Object;

kj::base::StatusOr<Mutex> Mutex::Create(std::string_view name, bool initial_owner) {
  auto made = sync_internal::Make(name, sync_internal::kKindMutex, true, false, false);
  if (!made.ok()) return made.status();
  Mutex m;
  m.object_ = std::move(made->object);
  m.already_existed_ = made->existed;
  // Only the maker gets the initial ownership; nobody else can have it yet.
  if (initial_owner && !m.already_existed_ && m.Wait(0) != WAIT_OBJECT_0) {
    return WinFailure(ERROR_INVALID_HANDLE, "NamedObject");
  }
  return m;
}

kj::base::StatusOr<Mutex> Mutex::Open(std::string_view name) {
  auto made = sync_internal::Make(name, sync_internal::kKindMutex, false, false, false);
  if (!made.ok()) return made.status();
  Mutex m;
  m.object_ = std::move(made->object);
  m.already_existed_ = true;
  return m;
}

std::uint32_t Mutex::Wait(std::uint32_t timeout_ms) const {
  if (!object_) return WAIT_FAILED;
  pthread_mutex_t* m = &object_->layout->mutex;
  int rc;
  if (timeout_ms == INFINITE) {
    rc = pthread_mutex_lock(m);
  } else if (timeout_ms == 0) {
    rc = pthread_mutex_trylock(m);
  } else if (sync_internal::SimulatedTime()) {
    // On a test's clock the wait looks again at each millisecond of that clock until its
    // deadline: a lock let go meanwhile is taken. One sleep of the whole time-out would turn the
    // waiter away from a lock held a moment past its first look whenever the clock skips the
    // rest of a wait (a fast-forward clock).
    Clock& clock = CurrentClock();
    const TimePoint deadline = clock.Now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      rc = pthread_mutex_trylock(m);
      if (rc != EBUSY) break;
      const TimePoint now = clock.Now();
      if (now >= deadline) break;
      clock.SleepFor(std::min<Duration>(deadline - now, std::chrono::milliseconds(1)));
    }
  } else {
    const timespec deadline = sync_internal::MonotonicDeadline(timeout_ms);
    rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
  }
  switch (rc) {
    case 0:
      sync_internal::NoteAcquired(object_, false);
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      sync_internal::NoteAcquired(object_, true);
      return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      return WAIT_FAILED;
  }
}

std::int32_t Mutex::Release() const {
  if (!object_) return ERROR_INVALID_HANDLE;
  if (pthread_mutex_unlock(&object_->layout->mutex) != 0) return ERROR_NOT_OWNER;
  sync_internal::NoteReleased(object_);
  return ERROR_SUCCESS;
}

void Mutex::Close() {
  object_.reset();
  already_existed_ = false;
}

kj::base::StatusOr<Event> Event::Create(std::string_view name, bool manual_reset, bool initially_set) {
  auto made =
      sync_internal::Make(name, sync_internal::kKindEvent, true, manual_reset, initially_set);
  if (!made.ok()) return made.status();
  Event e;
  e.object_ = std::move(made->object);
  e.already_existed_ = made->existed;
  return e;
}

kj::base::StatusOr<Event> Event::Open(std::string_view name) {
  auto made = sync_internal::Make(name, sync_internal::kKindEvent, false, false, false);
  if (!made.ok()) return made.status();
  Event e;
  e.object_ = std::move(made->object);
  e.already_existed_ = true;
  return e;
}

std::int32_t Event::Set() const {
  if (!object_) return ERROR_INVALID_HANDLE;
  sync_internal::Layout* l = object_->layout;
  l->signalled.store(1);
  l->seq.fetch_add(1);
  sync_internal::Futex(&l->seq, FUTEX_WAKE, INT_MAX, nullptr);
  std::lock_guard guard(object_->wake_mu);
  for (const auto& w : object_->wakers) {
    if (auto q = w.lock()) q->Post([] {});
  }
  return ERROR_SUCCESS;
}

std::int32_t Event::Reset() const {
  if (!object_) return ERROR_INVALID_HANDLE;
  object_->layout->signalled.store(0);
  return ERROR_SUCCESS;
}

bool Event::IsSet() const { return object_ && object_->layout->signalled.load() != 0; }

std::uint32_t Event::Wait(std::uint32_t timeout_ms) const {
  if (!object_) return WAIT_FAILED;
  sync_internal::Layout* l = object_->layout;
  // Takes the signal: a manual-reset event stays set, an auto-reset one is cleared by the one
  // waiter that wins it.
  auto take = [l] {
    if (l->manual_reset) return l->signalled.load() != 0;
    std::uint32_t expected = 1;
    return l->signalled.compare_exchange_strong(expected, 0);
  };
  if (timeout_ms != INFINITE && sync_internal::SimulatedTime()) {
    if (take()) return WAIT_OBJECT_0;
    if (timeout_ms > 0) CurrentClock().SleepFor(std::chrono::milliseconds(timeout_ms));
    return take() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  const timespec deadline = sync_internal::MonotonicDeadline(timeout_ms);
  for (;;) {
    const std::uint32_t seen = l->seq.load();
    if (take()) return WAIT_OBJECT_0;
    if (timeout_ms == 0) return WAIT_TIMEOUT;
    // Sleeps unless a Set moved the sequence since it was read.
    const long rc = sync_internal::Futex(&l->seq, FUTEX_WAIT_BITSET, seen,
                                         timeout_ms == INFINITE ? nullptr : &deadline);
    if (rc != 0 && errno == ETIMEDOUT) return take() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    if (rc != 0 && errno != EAGAIN && errno != EINTR) return WAIT_FAILED;
  }
}

void Event::Close() {
  object_.reset();
  already_existed_ = false;
}

std::uint32_t MsgWaitForEvent(const Event& event, std::uint32_t timeout_ms) {
  if (!event.object_) return WAIT_FAILED;
  Object& obj = *event.object_;
  std::shared_ptr<MessageQueue> q = MessageQueue::ForCurrentThread();
  {
    std::lock_guard guard(obj.wake_mu);
    obj.wakers.push_back(q);
  }
  struct Unregister {
    Object& obj;
    MessageQueue* q;
    ~Unregister() {
      std::lock_guard guard(obj.wake_mu);
      std::erase_if(obj.wakers, [this](const std::weak_ptr<MessageQueue>& w) {
        auto p = w.lock();
        return !p || p.get() == q;
      });
    }
  } unregister{obj, q.get()};

  Clock& clock = CurrentClock();
  const bool simulated = sync_internal::SimulatedTime();
  auto deadline_from_now = [&] {
    return timeout_ms == INFINITE ? TimePoint::max()
                                  : clock.Now() + std::chrono::milliseconds(timeout_ms);
  };
  TimePoint deadline = deadline_from_now();
  for (;;) {
    if (event.Wait(0) == WAIT_OBJECT_0) return WAIT_OBJECT_0;
    if (q->RunPending() > 0) {
      deadline = deadline_from_now();
      continue;
    }
    const TimePoint now = clock.Now();
    if (now >= deadline) return WAIT_TIMEOUT;
    // A Set in another process posts nothing here, so the wait looks again every 10 ms; under a
    // simulated clock an endless wait sleeps until this process wakes it.
    const TimePoint slice = now + std::chrono::milliseconds(10);
    q->WaitForWorkUntil(simulated && deadline == TimePoint::max() ? deadline
                                                                   : std::min(deadline, slice));
  }
}

kj::base::StatusOr<std::unique_ptr<SingleInstanceLock>> SingleInstanceLock::Acquire(std::string_view name) {
  const std::string_view plain = sync_internal::StripNamespace(name);
  if (plain.empty()) return WinFailure(ERROR_INVALID_PARAMETER, "SingleInstanceLock");
  kj::base::StatusOr<std::string> dir = sync_internal::ObjectFolder();
  if (!dir.ok()) return dir.status();
  const std::string path = *dir + "/" + sync_internal::FileNameFor("i-", plain);
  for (int attempt = 0; attempt <= 100; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return WinFailure(ERROR_ACCESS_DENIED, "SingleInstanceLock");
    // flock belongs to this open file, so a second Acquire in the same process is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      return WinFailure(err == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED,
                        "SingleInstanceLock");
    }
    // The previous holder removes the file as it ends; a lock on a removed file holds nothing.
    if (sync_internal::SameFile(fd, path)) {
      return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(fd, path));
    }
    ::close(fd);
  }
  return WinFailure(ERROR_ACCESS_DENIED, "SingleInstanceLock");
}

SingleInstanceLock::~SingleInstanceLock() {
  ::unlink(path_.c_str());  // still locked here, so nobody holds the name through this file
  ::close(fd_);
}

}  // namespace platform::win
