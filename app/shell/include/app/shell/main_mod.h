// MainMod::Main: the program's start procedure. From the command line it either runs the
// stored-payment batch of one company unattended ("/kjfn="), registers the program with the
// accounting application ("/action=setup"), or loads the hidden SplashForm and leaves the program
// resident, waiting for the accounting application's callbacks on its message loop.
//
// What the start hands on to other subsystems (the unattended batch, the registration calls)
// comes in StartServices, so the start procedure is tested with fakes and the program links the
// real ones as they are built. Main has no handler of its own: a failure reaches the caller
// (main.cpp), which shows its number and description and ends the program.
// User-interface thread only; the program's windows (app/shell/program_ui.h) must be installed.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace MainMod {

struct StartServices {
  // Runs the batch of one company and answers the program's exit code (the run ends the program).
  std::function<int(const std::string& company, const std::string& account,
                    const std::string& preference)>
      RunUnattendedBatch;
  std::function<void(const std::string& app_id)> UnsubscribeMenu;
  std::function<void()> SubscribeUIEvents;
  std::function<void()> SubscribeMenuItems;
};

// The services this build has: an unattended batch that reports it is not available, and
// registration calls that fail as a missing accounting-application interface does (error 429).
StartServices DefaultStartServices();

// The build constants the start procedure consults.
struct StartConstants {
  bool always_run_setup = false;
  std::string edition;
  std::string app_id;
};
StartConstants BuildStartConstants();

struct StartOutcome {
  bool stay_resident = false;  // true: serve the message loop until the program is ended
  int exit_code = 0;
};

// `command_line`: the program's arguments joined by blanks.
StartOutcome Main(std::string_view command_line, const StartServices& services);
StartOutcome MainWith(std::string_view command_line, const StartServices& services,
                      const StartConstants& constants);

// The text the start's failure box shows: "Run-time error '<number>':" and the description.
std::string StartFailureText(const std::exception_ptr& error);

}  // namespace MainMod
