#include "platform/ui/runtime.h"

#include <algorithm>
#include <map>

#include "platform/ui/controls.h"

namespace platform::ui {

using win::CurrentClock;
using win::Duration;
using win::TimePoint;

// Armed timers by id. Ticks posted to the queue hold only a weak reference and the id, so a tick
// that runs after its timer was disabled, its form unloaded or the runtime destroyed does nothing.
struct Runtime::TimerTable {
  struct Entry {
    Timer* timer;
    TimePoint due;
    bool tick_pending = false;
  };
  std::map<int, Entry> armed;
};

namespace {
// How long an idle loop sleeps at most before looking again; only bounds the arithmetic.
constexpr Duration kIdleChunk = std::chrono::hours(1);
}  // namespace

Runtime::Runtime(Host& host, RuntimeOptions options)
    : host_(&host),
      options_(std::move(options)),
      queue_(win::MessageQueue::ForCurrentThread()),
      timers_(std::make_shared<TimerTable>()) {}

Runtime::~Runtime() {
  timers_->armed.clear();
  // Forms go in reverse order of creation; none is unloaded with events here.
  for (auto it = creation_order_.rbegin(); it != creation_order_.rend(); ++it) forms_.erase(*it);
}

void Runtime::Adopt(std::type_index type, std::unique_ptr<Form> form) {
  Form* raw = form.get();
  forms_.emplace(type, std::move(form));
  creation_order_.push_back(type);
  raw->EndDesign();
}

void Runtime::FormLoaded(Form* form) { loaded_.push_back(form); }

void Runtime::FormUnloaded(Form* form) {
  std::erase(loaded_, form);
  std::erase(shown_order_, form);
}

void Runtime::FormActivated(Form* form) {
  form->activation_ = ++activations_;
  std::erase(shown_order_, form);
  shown_order_.push_back(form);
}

Form* Runtime::ActiveForm() const {
  if (Form* top = TopModal(); top && top->props_.visible) return top;
  for (auto it = shown_order_.rbegin(); it != shown_order_.rend(); ++it) {
    if ((*it)->IsLoaded() && (*it)->props_.visible) return *it;
  }
  return nullptr;
}

void Runtime::UnloadAll() {
  while (!loaded_.empty()) loaded_.back()->UnloadWithMode(vbAppWindows);
}

int Runtime::MsgBox(const std::string& prompt, int buttons, std::optional<std::string> title) {
  return host_->MessageBox(MessageBoxRequest{prompt, buttons, std::move(title)});
}

std::string Runtime::InputBox(const std::string& prompt, std::optional<std::string> title,
                              const std::string& default_text, bool masked) {
  return host_->InputBox(InputBoxRequest{prompt, std::move(title), default_text, masked});
}

std::size_t Runtime::DoEvents() {
  PostDueTimers();
  return queue_->RunPending();
}

bool Runtime::PumpUntil(const std::function<bool()>& done, Duration timeout) {
  const TimePoint deadline = CurrentClock().Now() + timeout;
  for (;;) {
    DoEvents();
    if (done()) return true;
    const TimePoint now = CurrentClock().Now();
    if (now >= deadline) return false;
    TimePoint until = deadline;
    if (auto next = NextTimerDue(); next && *next < until) until = std::max(*next, now);
    if (queue_->PumpUntil(done, until - now)) return true;
  }
}

int Runtime::Run() {
  while (!quit_.load()) PumpUntil([this] { return quit_.load(); }, kIdleChunk);
  quit_ = false;
  return quit_code_.load();
}

void Runtime::Quit(int code) {
  quit_code_ = code;
  quit_ = true;
  queue_->Post([] {});  // wakes the loop
}

void Runtime::QueueUserAction(std::function<void()> action) {
  user_actions_.push_back(std::move(action));
}

void Runtime::RunModal(Form* form) {
  modal_stack_.push_back(form);
  struct Pop {
    Runtime* rt;
    Form* form;
    ~Pop() {
      std::erase(rt->modal_stack_, form);
      form->modal_ = false;
    }
  } pop{this, form};
  auto done = [form] { return !form->IsLoaded() || !form->props_.visible; };
  while (!done()) {
    const std::size_t ran = DoEvents();
    if (done()) break;
    if (ran != 0) continue;
    if (options_.scripted_user && !user_actions_.empty()) {
      auto action = std::move(user_actions_.front());
      user_actions_.pop_front();
      action();
      continue;
    }
    const TimePoint now = CurrentClock().Now();
    auto next = NextTimerDue();
    if (options_.scripted_user && !next) {
      throw UiError(5, "The modal form " + form->Name() +
                           " waits for the user, and no user action is queued");
    }
    const Duration wait = next ? std::max(Duration::zero(), *next - now) : kIdleChunk;
    queue_->PumpUntil(done, wait);
  }
}

void Runtime::ArmTimer(Timer* timer) {
  auto& entry = timers_->armed[timer->timer_id_];
  entry.timer = timer;
  entry.due = CurrentClock().Now() + std::chrono::milliseconds(timer->s_.interval);
  entry.tick_pending = false;
}

void Runtime::DisarmTimer(Timer* timer) { timers_->armed.erase(timer->timer_id_); }

std::size_t Runtime::PostDueTimers() {
  const TimePoint now = CurrentClock().Now();
  std::size_t posted = 0;
  for (auto& [id, entry] : timers_->armed) {
    if (entry.tick_pending || entry.due > now) continue;
    entry.tick_pending = true;
    entry.due = now + std::chrono::milliseconds(entry.timer->s_.interval);
    std::weak_ptr<TimerTable> table = timers_;
    queue_->Post([table, id = id] {
      auto t = table.lock();
      if (!t) return;
      auto it = t->armed.find(id);
      if (it == t->armed.end()) return;
      it->second.tick_pending = false;
      it->second.timer->Tick();
    });
    ++posted;
  }
  return posted;
}

std::optional<TimePoint> Runtime::NextTimerDue() const {
  std::optional<TimePoint> next;
  for (const auto& [id, entry] : timers_->armed) {
    if (entry.tick_pending) continue;
    if (!next || entry.due < *next) next = entry.due;
  }
  return next;
}

}  // namespace platform::ui
