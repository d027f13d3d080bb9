#include "platform/win/message_queue.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace platform::win {

// A sent item's progress: the owner begins it only while the sender still waits, so a sender
// that gave up (or whose owner ended) leaves nothing behind that could run later on its stack.
struct MessageQueue::SendState {
  enum Stage { kWaiting, kRunning, kDone, kRefused };
  std::mutex mu;
  Stage stage = kWaiting;
  std::exception_ptr error;
  std::weak_ptr<MessageQueue> waiter;

  void Finish(Stage to) {
    {
      std::lock_guard guard(mu);
      stage = to;
    }
    if (auto w = waiter.lock()) w->Post([] {});  // wakes the sender
  }
};

// Marks the calling thread's queue ended when the thread ends.
struct MessageQueue::OwnerEnd {
  std::shared_ptr<MessageQueue> queue;
  ~OwnerEnd() {
    if (queue) queue->EndOwner();
  }
};

thread_local MessageQueue::OwnerEnd MessageQueue::t_queue;

std::shared_ptr<MessageQueue> MessageQueue::ForCurrentThread() {
  if (!t_queue.queue) t_queue.queue.reset(new MessageQueue(std::this_thread::get_id()));
  return t_queue.queue;
}

void MessageQueue::Post(Task task) { (void)Enqueue(std::move(task), false); }

bool MessageQueue::Enqueue(Task task, bool sent, std::shared_ptr<SendState> state) {
  {
    std::lock_guard guard(mu_);
    if (sent && ended_) return false;
    posted_.push_back({std::move(task), sent, std::move(state)});
  }
  cv_.notify_all();
  return true;
}

bool MessageQueue::owner_ended() const {
  std::lock_guard guard(mu_);
  return ended_;
}

std::size_t MessageQueue::sent_waiting() const {
  std::lock_guard guard(mu_);
  std::size_t n = 0;
  for (const Item& item : posted_) n += item.sent ? 1 : 0;
  return n;
}

void MessageQueue::EndOwner() {
  std::deque<Item> left;
  {
    std::lock_guard guard(mu_);
    ended_ = true;
    for (Item& item : posted_) {
      if (item.state) left.push_back(std::move(item));
    }
    std::erase_if(posted_, [](const Item& item) { return item.sent; });
  }
  for (Item& item : left) {
    bool refused = false;
    {
      std::lock_guard guard(item.state->mu);
      refused = item.state->stage == SendState::kWaiting;
    }
    if (refused) item.state->Finish(SendState::kRefused);
  }
}

bool MessageQueue::Send(Task task, std::chrono::steady_clock::duration limit) {
  if (std::this_thread::get_id() == owner_) {
    task();
    return true;
  }
  auto state = std::make_shared<SendState>();
  // The waiting side is the sender's own queue when it has one, so that it can keep serving
  // work sent to it; a thread without a queue gets one here (it costs nothing more).
  std::shared_ptr<MessageQueue> self = ForCurrentThread();
  state->waiter = self;
  const bool queued = Enqueue(
      [task = std::move(task), state] {
        {
          std::lock_guard guard(state->mu);
          if (state->stage != SendState::kWaiting) return;  // the sender gave up
          state->stage = SendState::kRunning;
        }
        try {
          task();
        } catch (...) {
          std::lock_guard guard(state->mu);
          state->error = std::current_exception();
        }
        state->Finish(SendState::kDone);
      },
      true, state);
  if (!queued) return false;
  // The bound is real time: a test clock that skips idle waits must not cut a send short.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    self->RunPending();
    bool begun = false;
    {
      std::lock_guard guard(state->mu);
      if (state->stage == SendState::kDone) break;
      if (state->stage == SendState::kRefused) return false;
      begun = state->stage == SendState::kRunning;
      if (!begun && std::chrono::steady_clock::now() >= deadline) {
        state->stage = SendState::kRefused;
        return false;
      }
    }
    // The owner wakes this queue when it finishes or refuses the task.
    std::unique_lock lock(self->mu_);
    if (self->HasWorkLocked()) continue;
    if (begun) {
      self->cv_.wait(lock);
    } else {
      self->cv_.wait_until(lock, deadline);
    }
  }
  if (state->error) std::rethrow_exception(state->error);
  return true;
}

std::size_t MessageQueue::RunPending() {
  std::deque<Item> batch;
  {
    std::lock_guard guard(mu_);
    batch.swap(posted_);
  }
  std::size_t ran = 0;
  while (!batch.empty()) {
    Task task = std::move(batch.front().task);
    batch.pop_front();
    ++ran;
    task();
  }
  return ran;
}

std::size_t MessageQueue::RunPendingSent() {
  std::deque<Item> sent;
  {
    std::lock_guard guard(mu_);
    std::deque<Item> rest;
    for (Item& item : posted_) (item.sent ? sent : rest).push_back(std::move(item));
    posted_.swap(rest);
  }
  std::size_t ran = 0;
  for (Item& item : sent) {
    ++ran;
    item.task();
  }
  return ran;
}

void MessageQueue::WaitForWork(TimePoint deadline) {
  Clock& clock = CurrentClock();
  std::unique_lock lock(mu_);
  while (!HasWorkLocked() && clock.Now() < deadline) clock.WaitUntil(cv_, lock, deadline);
}

bool MessageQueue::PumpUntil(const std::function<bool()>& done, Duration timeout) {
  const TimePoint deadline = CurrentClock().Now() + timeout;
  for (;;) {
    RunPending();
    if (done()) return true;
    if (CurrentClock().Now() >= deadline) return false;
    WaitForWork(deadline);
  }
}

int MessageQueue::Run() {
  for (;;) {
    RunPending();
    {
      std::lock_guard guard(mu_);
      if (quit_) {
        quit_ = false;
        return quit_code_;
      }
    }
    WaitForWork(TimePoint::max());
  }
}

void MessageQueue::Quit(int code) {
  {
    std::lock_guard guard(mu_);
    quit_ = true;
    quit_code_ = code;
  }
  cv_.notify_all();
}

std::size_t DoEvents() { return MessageQueue::ForCurrentThread()->RunPending(); }

}  // namespace platform::win
