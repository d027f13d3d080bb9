#include "platform/win/window.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win/message_queue.h"

namespace platform::win {

namespace {

struct Window {
  HWND hwnd = 0;
  WindowProc proc;
  HWND parent = 0;
  int control_id = 0;
  std::atomic<LONG_PTR> user_data{0};
  std::shared_ptr<MessageQueue> owner;
  std::mutex mu;  // guards `posted`
  std::deque<WindowMessage> posted;
};

std::mutex g_mu;
std::unordered_map<HWND, std::shared_ptr<Window>> g_windows;
// Handles are even numbers that are never handed out twice in a process, so a stale handle can
// never reach a newer window.
HWND g_next = 0x10000;

std::shared_ptr<Window> Find(HWND hwnd) {
  std::lock_guard guard(g_mu);
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second;
}

bool Alive(const Window& w) {
  std::lock_guard guard(g_mu);
  auto it = g_windows.find(w.hwnd);
  return it != g_windows.end() && it->second.get() == &w;
}

LRESULT Call(Window& w, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!w.proc) return 0;
  return w.proc(w.hwnd, message, wparam, lparam);
}

// Runs the oldest posted message of the window, if it is still there and the window lives.
void RunOnePosted(const std::shared_ptr<Window>& w) {
  std::optional<WindowMessage> msg;
  {
    std::lock_guard guard(w->mu);
    if (w->posted.empty()) return;
    msg = w->posted.front();
    w->posted.pop_front();
  }
  if (Alive(*w)) Call(*w, msg->message, msg->wparam, msg->lparam);
}

}  // namespace

HWND CreateHiddenWindow(WindowProc proc, HWND parent, int control_id) {
  auto w = std::make_shared<Window>();
  w->proc = std::move(proc);
  w->parent = parent;
  w->control_id = control_id;
  w->owner = MessageQueue::ForCurrentThread();
  std::lock_guard guard(g_mu);
  w->hwnd = g_next;
  g_next += 2;
  if (g_next < 0x10000) g_next = 0x10000;  // after 2^31 windows; not reached in practice
  g_windows.emplace(w->hwnd, w);
  return w->hwnd;
}

bool DestroyWindow(HWND hwnd) {
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) return false;
  bool destroyed = false;
  w->owner->Send([&] {
    if (!Alive(*w)) return;
    Call(*w, WM_DESTROY, 0, 0);
    {
      std::lock_guard guard(g_mu);
      g_windows.erase(hwnd);
    }
    std::lock_guard guard(w->mu);
    w->posted.clear();
    destroyed = true;
  });
  // A window goes with the thread that owns it: once that thread has ended the window no longer
  // exists, and destroying it fails.
  if (!destroyed && w->owner->owner_ended()) {
    std::lock_guard guard(g_mu);
    auto it = g_windows.find(hwnd);
    if (it != g_windows.end() && it->second == w) g_windows.erase(it);
  }
  return destroyed;
}

bool IsWindow(HWND hwnd) { return Find(hwnd) != nullptr; }

HWND GetParent(HWND hwnd) {
  std::shared_ptr<Window> w = Find(hwnd);
  return w ? w->parent : 0;
}

int GetDlgCtrlID(HWND hwnd) {
  std::shared_ptr<Window> w = Find(hwnd);
  return w ? w->control_id : 0;
}

LONG_PTR SetWindowUserData(HWND hwnd, LONG_PTR value) {
  std::shared_ptr<Window> w = Find(hwnd);
  return w ? w->user_data.exchange(value) : 0;
}

LONG_PTR GetWindowUserData(HWND hwnd) {
  std::shared_ptr<Window> w = Find(hwnd);
  return w ? w->user_data.load() : 0;
}

std::optional<std::thread::id> GetWindowThread(HWND hwnd) {
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) return std::nullopt;
  return w->owner->owner();
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) return false;
  {
    std::lock_guard guard(w->mu);
    w->posted.push_back({hwnd, message, wparam, lparam});
  }
  // The queue item holds the window weakly: the window holds its owner's queue, and a thread
  // that takes its messages by peeking never runs these items, so a strong hold would keep both
  // alive after the window is destroyed and the thread has ended.
  w->owner->Post([weak = std::weak_ptr<Window>(w)] {
    if (std::shared_ptr<Window> window = weak.lock()) RunOnePosted(window);
  });
  return true;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) return 0;
  LRESULT result = 0;
  w->owner->Send([&] {
    if (Alive(*w)) result = Call(*w, message, wparam, lparam);
  });
  return result;
}

std::optional<WindowMessage> PeekWindowMessage(HWND hwnd) {
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) return std::nullopt;
  std::lock_guard guard(w->mu);
  if (w->posted.empty()) return std::nullopt;
  WindowMessage msg = w->posted.front();
  w->posted.pop_front();
  return msg;
}

LRESULT DispatchMessage(const WindowMessage& msg) {
  std::shared_ptr<Window> w = Find(msg.hwnd);
  if (!w) return 0;
  return Call(*w, msg.message, msg.wparam, msg.lparam);
}

}  // namespace platform::win
