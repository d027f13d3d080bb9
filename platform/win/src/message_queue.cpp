#include "platform/win/message_queue.h"

#include <exception>
#include <utility>

namespace platform::win {

namespace {
thread_local std::shared_ptr<MessageQueue> t_queue;

struct SendState {
  std::mutex mu;
  bool done = false;
  std::exception_ptr error;
};
}  // namespace

std::shared_ptr<MessageQueue> MessageQueue::ForCurrentThread() {
  if (!t_queue) t_queue.reset(new MessageQueue(std::this_thread::get_id()));
  return t_queue;
}

void MessageQueue::Post(Task task) { Enqueue(std::move(task), false); }

void MessageQueue::Enqueue(Task task, bool sent) {
  {
    std::lock_guard guard(mu_);
    posted_.push_back({std::move(task), sent});
  }
  cv_.notify_all();
}

void MessageQueue::Send(Task task) {
  if (std::this_thread::get_id() == owner_) {
    task();
    return;
  }
  auto state = std::make_shared<SendState>();
  // The waiting side is the sender's own queue when it has one, so that it can keep serving
  // work sent to it; a thread without a queue gets one here (it costs nothing more).
  std::shared_ptr<MessageQueue> self = ForCurrentThread();
  std::weak_ptr<MessageQueue> waiter = self;
  Enqueue([task = std::move(task), state, waiter] {
    try {
      task();
    } catch (...) {
      std::lock_guard guard(state->mu);
      state->error = std::current_exception();
    }
    {
      std::lock_guard guard(state->mu);
      state->done = true;
    }
    if (auto w = waiter.lock()) w->Post([] {});  // wakes the sender
  }, true);
  auto finished = [&] {
    std::lock_guard guard(state->mu);
    return state->done;
  };
  while (!finished()) {
    self->RunPending();
    if (finished()) break;
    self->WaitForWork(TimePoint::max());
  }
  if (state->error) std::rethrow_exception(state->error);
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
