#include "app/listener/resident.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/listener/menu_listener.h"
#include "app/shell/forms/message_form.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/sdk/wire.h"
#include "platform/ui/runtime.h"

namespace kj {

namespace {

class SocketResident : public ResidentListener {
 public:
  explicit SocketResident(platform::ui::Runtime& runtime)
      : listener_(runtime, [this] { ending_ = true; }) {
    // The company file closed: once the application has its answer, the program ends at once;
    // no window's closing steps run.
    service_ = StartMenuListener(
        runtime, listener_, platform::sdk::wire::DefaultSocketDir(),
        [this] {
          if (!ending_) return;
          std::fflush(nullptr);
          std::_Exit(0);
        },
        // A resident program that hears no event any more would only look alive: a lost or
        // closed link ends it as the company file's close does, at once.
        [](const std::string& reason) {
          std::cerr << "KJ_ZiraviRirov: " << reason << "; the program ends." << std::endl;
          std::fflush(nullptr);
          std::_Exit(1);
        });
  }

 private:
  std::atomic<bool> ending_{false};
  KJMenuListener listener_;
  std::unique_ptr<MenuListenerService> service_;
};

}  // namespace

void InstallSdkLink() {
  platform::sdk::SetProcessorFactory(platform::sdk::SocketProcessorFactory());
}

std::unique_ptr<ResidentListener> StartResidentListener(platform::ui::Runtime& runtime) {
  if (!runtime.OnRepaint) {
    // No graphical front end: the newest line of the progress window goes to the standard error
    // stream, so a run shows which windows the callbacks opened.
    runtime.OnRepaint = [](const platform::ui::Form& form) {
      if (form.Name() != "MessageForm") return;
      std::cerr << "MessageForm: " << static_cast<const MessageForm&>(form).MessageArea.FirstLine()
                << std::endl;
    };
  }
  try {
    return std::make_unique<SocketResident>(runtime);
  } catch (const std::exception& e) {
    std::cerr << "KJ_ZiraviRirov: no accounting application to listen to (" << e.what() << ")"
              << std::endl;
    return nullptr;
  }
}

}  // namespace kj
