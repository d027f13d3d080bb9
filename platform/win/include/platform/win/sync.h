// Mutexes and events, private to the process or named and shared between processes.
//
// A named object is shared by every process of the current user that opens the same name (the
// prefixes "Global\" and "Local\" are dropped: both mean the user's own namespace here). It
// lives in a small shared-memory file in a folder only the user can enter ($XDG_RUNTIME_DIR/
// kj-objects, else /tmp/kj-objects-<uid>), and it exists while some process holds a handle:
// Create reports already_existed() exactly then, and Open fails with ERROR_FILE_NOT_FOUND
// otherwise (the failures are kj::base::Status values with the Windows code, win_error.h). A mutex and an event cannot share a name (ERROR_INVALID_HANDLE).
//
// Mutexes behave as Windows mutexes: owned by a thread, recursive, released only by their owner,
// and a mutex whose owner thread or process ended without releasing it is handed to the next
// waiter with WAIT_ABANDONED (the waiter then owns it). Events are manual-reset (stay signalled
// until Reset) or auto-reset (one successful wait clears them).
//
// Waits: INFINITE blocks until the object is had. A timed wait sleeps on the real monotonic clock
// (another process can end it, which a simulated clock cannot see); when a test has put a
// SimulatedClock in place, a timed wait that cannot be satisfied at once moves that clock to its
// deadline and times out, so a 5-second time-out costs no real time.
//
// Handles are cheap to copy (a copy is another handle to the same object). Thread safety: all
// members from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/win_error.h"

namespace platform::win {

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0x00000000;
inline constexpr std::uint32_t WAIT_ABANDONED = 0x00000080;
inline constexpr std::uint32_t WAIT_TIMEOUT = 0x00000102;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;

namespace sync_internal {
struct Object;
}

class Mutex {
 public:
  Mutex() = default;

  // Creates the mutex, or opens it when it exists. An empty name makes a private one. The
  // calling thread owns it at once when `initial_owner` is set and the mutex is new.
  static kj::base::StatusOr<Mutex> Create(std::string_view name, bool initial_owner = false);
  // Opens a mutex that exists; fails with ERROR_FILE_NOT_FOUND otherwise.
  static kj::base::StatusOr<Mutex> Open(std::string_view name);

  bool is_open() const { return object_ != nullptr; }
  bool already_existed() const { return already_existed_; }

  // WAIT_OBJECT_0, WAIT_ABANDONED (owned now; the previous owner ended while holding it),
  // WAIT_TIMEOUT or WAIT_FAILED. The owner may wait again; each wait needs its Release.
  std::uint32_t Wait(std::uint32_t timeout_ms = INFINITE) const;
  // ERROR_SUCCESS, or ERROR_NOT_OWNER when the calling thread does not own the mutex.
  std::int32_t Release() const;
  void Close();

 private:
  std::shared_ptr<sync_internal::Object> object_;
  bool already_existed_ = false;
};

class Event {
 public:
  Event() = default;

  static kj::base::StatusOr<Event> Create(std::string_view name, bool manual_reset, bool initially_set);
  static kj::base::StatusOr<Event> Open(std::string_view name);

  bool is_open() const { return object_ != nullptr; }
  bool already_existed() const { return already_existed_; }

  std::int32_t Set() const;
  std::int32_t Reset() const;
  // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  std::uint32_t Wait(std::uint32_t timeout_ms = INFINITE) const;
  // Whether the event is set, without waiting or clearing it.
  bool IsSet() const;
  void Close();

 private:
  friend std::uint32_t MsgWaitForEvent(const Event& event, std::uint32_t timeout_ms);
  std::shared_ptr<sync_internal::Object> object_;
  bool already_existed_ = false;
};

// The message-pumping wait of a thread that owns hidden windows: while it waits for the event
// it runs the work queued for the calling thread. WAIT_OBJECT_0 when the event is set (an
// auto-reset event is taken), WAIT_TIMEOUT when `timeout_ms` passes with neither the event nor
// any work; each batch of work starts the full time-out again. A Set in this process wakes it at
// once, one in another process within 10 ms.
std::uint32_t MsgWaitForEvent(const Event& event, std::uint32_t timeout_ms);

// One running instance per name for the current user: held until the object ends or the
// process dies (the lock goes with it, so a crash never blocks the next start).
class SingleInstanceLock {
 public:
  // Fails with ERROR_ALREADY_EXISTS when another holder (in any process, this one included) has
  // it.
  static kj::base::StatusOr<std::unique_ptr<SingleInstanceLock>> Acquire(std::string_view name);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

 private:
  SingleInstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace platform::win
