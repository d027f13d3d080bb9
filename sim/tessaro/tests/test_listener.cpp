// A resident program's listener for the host tests: registers a ProgID, prints each event it
// receives ("menu <path>|<tag>", "company <operation>") and exits after the company-file close.
#include <iostream>

#include "platform/sdk/session_manager.h"
#include "platform/sdk/socket_processor.h"

namespace {
// Prints what each event carries and notes a company-file close in closed, which main's loop reads
// to know when to stop.
class PrintingListener : public platform::sdk::IKJEventCallback {
 public:
  explicit PrintingListener(const std::string& dir) : dir_(dir) {}
  void inform(const std::string& eventXML) override {
    // Used here just to parse the event's XML; no connection or session is opened on it.
    platform::sdk::KJSessionManager sm(std::make_unique<platform::sdk::SocketRequestProcessor>(dir_));
    auto events = sm.ToEventMsgSet(eventXML, platform::sdk::values::kEventMsgSetMajor, 0);
    if (!events.event) return;
    if (auto& cf = events.event->company_file_event) {
      // endl flushes, so a process reading this output through a pipe gets the line at once.
      std::cout << "company " << cf->operation << std::endl;
      if (cf->operation == 0) closed = true;
    }
    if (auto& menu = events.event->menu_event)
      std::cout << "menu " << menu->company_file_path << "|" << menu->event_tag << std::endl;
  }
  bool closed = false;

 private:
  std::string dir_;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tessaro_test_listener SOCKET_DIR PROG_ID\n";
    return 2;
  }
  try {
    platform::sdk::EventListenerConnection connection(argv[1], argv[2]);
    std::cout << "listening" << std::endl;
    PrintingListener listener(argv[1]);
    // The flag is tested first, so nothing more is served after a close. If ServeOne returns false
    // before any close, the exit code is 3.
    while (!listener.closed && connection.ServeOne(listener)) {
    }
    return listener.closed ? 0 : 3;
  } catch (const std::exception& e) {
    std::cerr << "listener: " << e.what() << std::endl;
    return 1;
  }
}
