// The forms runtime of one user-interface thread: the single instance of each form class, the
// list of loaded forms, the modal-form stack, the timers, and the Host that shows message boxes
// and dialogs.
//
// A Runtime is created on the thread that runs the forms and uses that thread's MessageQueue and
// the process clock (platform/win). Its message-loop calls (DoEvents, PumpUntil, Run) also fire
// due timers; a thread that runs forms with timers pumps through them rather than through the
// queue alone.
//
// Scripted user input (tests): with `scripted_user` on, a modal form's message loop takes the
// next queued user action (QueueUserAction) whenever it has nothing else to do, advances the
// clock to the next timer when no action is queued, and fails with a UiError when neither is
// there, instead of waiting for input that will never come.
//
// Thread safety: the owner thread only, except Quit.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/host.h"
#include "platform/win/message_queue.h"

namespace platform::ui {

class Timer;

struct RuntimeOptions {
  bool scripted_user = false;
};

class Runtime {
 public:
  explicit Runtime(Host& host, RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Host& host() const { return *host_; }
  void SetHost(Host& host) { host_ = &host; }
  const RuntimeOptions& options() const { return options_; }

  // The single instance of form class F (constructed from this Runtime on first call, not loaded).
  template <typename F>
  F& Get() {
    auto it = forms_.find(std::type_index(typeid(F)));
    if (it != forms_.end()) return static_cast<F&>(*it->second);
    ++creating_;
    std::unique_ptr<F> form;
    try {
      form = std::make_unique<F>(*this);
    } catch (...) {
      --creating_;
      throw;
    }
    --creating_;
    F& ref = *form;
    Adopt(std::type_index(typeid(F)), std::move(form));
    return ref;
  }
  template <typename F>
  bool IsLoaded() const {
    auto it = forms_.find(std::type_index(typeid(F)));
    return it != forms_.end() && it->second->IsLoaded();
  }

  // Loaded forms, in the order they were loaded.
  const std::vector<Form*>& LoadedForms() const { return loaded_; }
  // Unloads every loaded form, newest first, with mode vbAppWindows (cancels are not honoured:
  // the session is ending).
  void UnloadAll();
  // The modal form on top, or nullptr.
  Form* TopModal() const { return modal_stack_.empty() ? nullptr : modal_stack_.back(); }
  // The form shown last that is still shown (the modal one on top first), or nullptr.
  Form* ActiveForm() const;

  // The screen's mouse pointer (vbDefault, vbHourglass, vbArrowHourglass, ...), for a front end.
  int MousePointer() const { return mouse_pointer_; }
  void SetMousePointer(int pointer) { mouse_pointer_ = pointer; }

  // --- Dialogs through the host ---
  int MsgBox(const std::string& prompt, int buttons = vbOKOnly,
             std::optional<std::string> title = std::nullopt);
  std::string InputBox(const std::string& prompt, std::optional<std::string> title = std::nullopt,
                       const std::string& default_text = "", bool masked = false);

  // --- Message loop ---
  // One pass of pending work, after posting the ticks of due timers.
  std::size_t DoEvents();
  // Pumps (timers included) until `done()` or `timeout` on the process clock; returns `done()`.
  bool PumpUntil(const std::function<bool()>& done, win::Duration timeout);
  // Pumps until Quit; returns the quit code.
  int Run();
  void Quit(int code);  // any thread
  win::MessageQueue& queue() const { return *queue_; }

  // Scripted user input for modal loops (see above).
  void QueueUserAction(std::function<void()> action);
  std::size_t PendingUserActions() const { return user_actions_.size(); }

  // A front end listens here to redraw a form (Refresh, ShowSyncMessage-style repaints).
  std::function<void(const Form&)> OnRepaint;

 private:
  friend class Form;
  friend class Timer;

  struct TimerTable;

  void Adopt(std::type_index type, std::unique_ptr<Form> form);
  void FormLoaded(Form* form);
  void FormUnloaded(Form* form);
  void FormActivated(Form* form);
  void RunModal(Form* form);
  // Timers.
  void ArmTimer(Timer* timer);
  void DisarmTimer(Timer* timer);
  std::size_t PostDueTimers();
  std::optional<win::TimePoint> NextTimerDue() const;

  Host* host_;
  RuntimeOptions options_;
  std::shared_ptr<win::MessageQueue> queue_;
  std::unordered_map<std::type_index, std::unique_ptr<Form>> forms_;
  std::vector<std::type_index> creation_order_;
  std::vector<Form*> loaded_;
  std::vector<Form*> modal_stack_;
  std::vector<Form*> shown_order_;  // most recently activated last
  int mouse_pointer_ = vbDefault;
  int creating_ = 0;  // inside Get: the only place a form may be constructed
  std::uint64_t activations_ = 0;
  std::deque<std::function<void()>> user_actions_;
  std::shared_ptr<TimerTable> timers_;
  std::atomic<bool> quit_{false};
  std::atomic<int> quit_code_{0};
};

}  // namespace platform::ui
