// Hidden windows and window messages, on top of the per-thread message queues.
//
// A window is a handle (a 32-bit number that fits the records of the scanner stacks) bound to a
// window procedure and to the thread that created it. Posting a message puts it on the window's
// own list and wakes the owner's queue; the owner runs it in its next DoEvents pass (or takes it
// itself with PeekWindowMessage). Sending runs the procedure on the owner thread and returns its
// result; from another thread the sender blocks until the owner has run it (meanwhile it keeps
// serving work sent to its own queue), within the queue's send limit. Messages are numbered as
// Windows numbers them.
//
// Thread safety: every function may be called from any thread. A window procedure runs only on
// its owner thread. A window is destroyed on its owner thread (DestroyWindow from elsewhere is
// sent there); messages still on its list are dropped. A window whose owner thread has ended no
// longer exists: sending to it or destroying it fails at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

namespace platform::win {

using HWND = std::uint32_t;  // 0: no window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_USER = 0x0400;  // the first number free for a program's own messages

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct WindowMessage {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};

// Creates a hidden window owned by the calling thread. `parent` (0 for none) and `control_id`
// serve the WM_COMMAND notifications of controls (GetParent, GetDlgCtrlID). An empty procedure
// answers every message with 0.
HWND CreateHiddenWindow(WindowProc proc, HWND parent = 0, int control_id = 0);

// Sends WM_DESTROY to the window, then forgets it; false when it does not exist.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
int GetDlgCtrlID(HWND hwnd);
// The window's user data (GWLP_USERDATA): 0 until set. Set answers the previous value; both
// answer 0 for a window that does not exist.
LONG_PTR SetWindowUserData(HWND hwnd, LONG_PTR value);
LONG_PTR GetWindowUserData(HWND hwnd);
// The owner thread, or nothing for a window that does not exist.
std::optional<std::thread::id> GetWindowThread(HWND hwnd);

// Queues the message for the window's owner and returns at once; false when the window does not
// exist.
bool PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Runs the window procedure on the owner thread and returns its result; 0 when the window does
// not exist. An exception of the procedure reaches the sender.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Takes the oldest message posted to the window and not yet run, without running it (owner
// thread). Nothing when none is waiting.
std::optional<WindowMessage> PeekWindowMessage(HWND hwnd);

// Runs a message taken by PeekWindowMessage through its window's procedure (owner thread); 0 when
// the window is gone.
LRESULT DispatchMessage(const WindowMessage& msg);

}  // namespace platform::win
