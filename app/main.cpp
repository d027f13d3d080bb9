// Process entry of KJ_ZiraviRirov. The start procedure (MainMod::Main) decides from the command
// line whether the program runs one job and ends or stays resident; resident, the program has no
// loop of its own: it serves its user-interface thread's message queue, which carries the
// accounting application's callbacks and the forms' events, until something asks it to end.
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "app/batch/unattended_batch.h"
#include "app/comserver/com_server.h"
#include "app/listener/registration.h"
#include "app/listener/resident.h"
#include "app/shell/main_mod.h"
#include "app/shell/program_ui.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"

int main(int argc, char** argv) {
  // SIGINT and SIGTERM end the program through its own queue, like a close request, so that
  // nothing is cut off in the middle of a handler. They are blocked before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // No graphical front end yet: dialogs are answered as Enter would answer them and written to
  // the standard error stream.
  platform::ui::UnattendedHost host(
      [](std::string_view line) { std::cerr << line << std::endl; });
  platform::ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);

  std::thread([&runtime, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    runtime.Quit(0);
  }).detach();

  // The start procedure sees the arguments as one text joined by blanks, as it did on Windows.
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }

  // "/regserver" and "/unregserver" write or remove the program's COM classes, then end.
  if (auto rc = kj::com_server::HandleRegistrationSwitch(command_line)) return *rc;

  kj::InstallSdkLink();
  MainMod::StartOutcome outcome;
  try {
    MainMod::StartServices services = kj::RegistrationStartServices();
    services.RunUnattendedBatch = [](const std::string& company, const std::string& account,
                                     const std::string& preference) {
      return UnattendedBatch::RunUnattendedBatch(company, account, preference);
    };
    outcome = MainMod::Main(command_line, services);
  } catch (...) {
    // The start has no handler of its own: its failure stops the program with a message box.
    // An untitled box of the program carries the program's name.
    runtime.MsgBox(MainMod::StartFailureText(std::current_exception()), platform::ui::vbOKOnly,
                   "KJ_ZiraviRirov");
    return 1;
  }
  if (!outcome.stay_resident) return outcome.exit_code;
  const kj::com_server::ComServer com_server(runtime);
  const auto listener = kj::StartResidentListener(runtime);
  std::cerr << "KJ_ZiraviRirov: resident, waiting for callbacks" << std::endl;
  return runtime.Run();
}
