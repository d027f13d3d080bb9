// Per-thread message queues: the message loop of a user-interface thread.
//
// Each thread that handles forms, hidden windows or callbacks owns one queue. Other threads hand
// it work with Post (returns at once) or Send (returns once the owner has run it, as a sent window
// message does). The owner runs what is pending with RunPending (one DoEvents pass), pumps until a
// condition holds, or runs until Quit. Idle waits sleep on the process clock, never spin.
//
// Thread safety: Post, Send and Quit from any thread; RunPending, PumpUntil and Run on the owner
// thread only. A queue lives as long as its owner thread or the last shared_ptr to it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win/clock.h"

namespace platform::win {

class MessageQueue : public std::enable_shared_from_this<MessageQueue> {
 public:
  using Task = std::function<void()>;

  // The calling thread's queue, created on first use.
  static std::shared_ptr<MessageQueue> ForCurrentThread();

  std::thread::id owner() const { return owner_; }

  void Post(Task task);

  // Runs `task` on the owner thread and waits for it; an exception it throws reaches the sender.
  // On the owner thread the task runs at once. While a thread that owns a queue waits here, work
  // sent to its own queue still runs, so two threads sending to each other do not deadlock.
  // False, with the task never run, when the owner thread has ended (at once, or as it ends) or
  // has not begun the task within `limit` of real time; once begun, the task is waited for.
  static constexpr std::chrono::seconds kSendLimit{60};
  bool Send(Task task, std::chrono::steady_clock::duration limit = kSendLimit);

  // Whether the owner thread has ended (its queue then runs nothing more).
  bool owner_ended() const;

  // How many items other threads sent (Send) wait for the owner to run them: a sender counted
  // here is blocked in Send.
  std::size_t sent_waiting() const;

  // Runs the work that was pending on entry (work posted meanwhile waits for the next pass) and
  // returns how many items ran.
  std::size_t RunPending();

  // Runs only the work other threads sent (Send) and that was pending on entry; posted work
  // stays queued in its order. For waits that must not run the application's posted messages.
  std::size_t RunPendingSent();

  // Pumps until `done()` holds or `timeout` has passed on the process clock; returns `done()`.
  // `done()` is tested after each pass, so a thread that changes its answer posts to the queue.
  bool PumpUntil(const std::function<bool()>& done, Duration timeout);

  // Runs until Quit is called, then returns the quit code. A quit request is consumed.
  int Run();
  void Quit(int code);

  // Sleeps on the process clock until work is pending, a quit is asked or `deadline` passes;
  // runs nothing (owner thread). For waits that also watch something else.
  void WaitForWorkUntil(TimePoint deadline) { WaitForWork(deadline); }

 private:
  struct SendState;
  struct Item {
    Task task;
    bool sent = false;
    std::shared_ptr<SendState> state;  // a sent item's, to fail it when the owner ends
  };
  struct OwnerEnd;
  static thread_local OwnerEnd t_queue;  // the calling thread's queue
  explicit MessageQueue(std::thread::id owner) : owner_(owner) {}
  // False when the owner has ended (a sent item is then refused).
  bool Enqueue(Task task, bool sent, std::shared_ptr<SendState> state = nullptr);
  // The owner thread ends: the senders still waiting for it are released.
  void EndOwner();
  // Waits until work arrives, quit is asked, or the deadline passes.
  void WaitForWork(TimePoint deadline);
  bool HasWorkLocked() const { return !posted_.empty() || quit_; }

  const std::thread::id owner_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> posted_;
  bool quit_ = false;
  int quit_code_ = 0;
  bool ended_ = false;
};

// One pass of the calling thread's pending work.
std::size_t DoEvents();

}  // namespace platform::win
