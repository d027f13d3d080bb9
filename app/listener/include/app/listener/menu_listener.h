// KJMenuListener: the program's listener for the accounting application's callbacks (ProgID
// "KJ_ZiraviRirov.KJMenuListener"). Each call carries an event message: the company-file event
// with operation 0 ends the program at once; a menu event opens the window its tag names for the
// company whose file is open in the application, after the checks the tag needs (module password,
// completed set-up, default bank account), and writes one audit line.
//
// The listener keeps nothing between calls. It has no failure handling of its own: a failure of
// one of its steps (the event parse, the SDK object, a registry read, a window that cannot be
// loaded) leaves inform and goes back to the application as the callback's failure.
//
// StartMenuListener connects the resident program to the application's host: the events arrive
// on a thread of their own and each is sent to the user-interface thread, where inform runs.
//
// inform: user-interface thread only (it opens windows).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/sdk/socket_processor.h"

namespace platform::ui {
class Runtime;
}

class KJMenuListener : public platform::sdk::IKJEventCallback {
 public:
  // `end_program` ends the process at once, without any window's closing steps.
  KJMenuListener(platform::ui::Runtime& runtime, std::function<void()> end_program);

  void inform(const std::string& eventXML) override { IKJEventCallback_inform(eventXML); }
  void IKJEventCallback_inform(const std::string& eventXML);

  // The company file's name less its last four characters (empty for an empty path).
  static std::string GetCompanyNameFromPath(const std::string& path);

 private:
  platform::ui::Runtime& runtime_;
  std::function<void()> end_program_;
};

namespace kj {

// The set-up prompt, built for `brand`.
std::string SetupPromptText(const std::string& brand);

// Registers the listener with the application's host in `socket_dir` and serves its events on a
// thread of its own, each one run by `listener` on the user-interface thread of `runtime`
// (waiting for it, so a failure goes back to the host). Raises when the host cannot be reached
// or does not answer the registration in time. A frame from the host that cannot be read (a
// broken, oversized or unfinished message) does not silence the program: the listener connects
// and registers again. When the host closes the connection, or registering again fails,
// `on_lost` gets the reason (on the listener's thread) and the thread ends. Destroying the
// returned object stops the thread.
class MenuListenerService {
 public:
  virtual ~MenuListenerService() = default;
};
// `after_answer`, when given, runs on the listener's thread after each event was answered.
std::unique_ptr<MenuListenerService> StartMenuListener(
    platform::ui::Runtime& runtime, KJMenuListener& listener, const std::string& socket_dir,
    std::function<void()> after_answer = {},
    std::function<void(const std::string& reason)> on_lost = {});

}  // namespace kj
