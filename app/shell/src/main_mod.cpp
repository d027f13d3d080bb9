#include "app/shell/main_mod.h"

#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/command_line.h"
#include "app/shell/logs.h"
#include "app/shell/program_ui.h"

namespace MainMod {

namespace {

// Error 429: the object that answers this call is not part of this build.
constexpr std::int32_t kErrCannotCreateObject = 429;

[[noreturn]] void RegistrationUnavailable(const char* procedure) {
  throw kj::AppError(kErrCannotCreateObject, "MainMod",
                     std::string(procedure) +
                         ": registration with the accounting application is not available in "
                         "this build");
}

}  // namespace

StartServices DefaultStartServices() {
  StartServices s;
  s.RunUnattendedBatch = [](const std::string& company, const std::string& /*account*/,
                            const std::string& /*preference*/) {
    a_GlobalFunctions::ReportError(
        "UnattendedBatch - Encountered error on RunUnattendedBatch: the unattended batch run is "
        "not available in this build",
        company, kErrCannotCreateObject, "UnattendedBatch");
    return 1;
  };
  s.UnsubscribeMenu = [](const std::string&) { RegistrationUnavailable("UnsubscribeMenu"); };
  s.SubscribeUIEvents = [] { RegistrationUnavailable("SubscribeUIEvents"); };
  s.SubscribeMenuItems = [] { RegistrationUnavailable("SubscribeMenuItems"); };
  return s;
}

StartConstants BuildStartConstants() {
  return StartConstants{a_GlobalFunctions::AlwaysRunSetup(), a_GlobalFunctions::EditionName(),
                        a_GlobalFunctions::AppID()};
}

StartOutcome Main(std::string_view command_line, const StartServices& services) {
  return MainWith(command_line, services, BuildStartConstants());
}

StartOutcome MainWith(std::string_view command_line, const StartServices& services,
                      const StartConstants& constants) {
  const StartCommand cmd = ParseStartCommand(command_line);
  const std::string action = constants.always_run_setup ? "setup" : cmd.action;

  if (!cmd.company.empty()) {
    // The batch run ends the program; nothing else is done.
    return StartOutcome{false, services.RunUnattendedBatch(cmd.company, cmd.account,
                                                           cmd.preference)};
  }

  if (action == "setup") {
    services.UnsubscribeMenu(constants.app_id);
    services.SubscribeUIEvents();
    if (constants.edition != "POS") services.SubscribeMenuItems();
    if (!constants.always_run_setup) return StartOutcome{false, 0};
  }

  // Resident: the loaded hidden splash window keeps the program running; callbacks and window
  // events arrive through the message loop.
  kj::ProgramWindows* windows = kj::InstalledProgramWindows();
  if (windows == nullptr) {
    throw kj::AppError(kj::kErrInternal, "MainMod", "no user-interface runtime on this thread");
  }
  windows->LoadResidentWindow();
  return StartOutcome{true, 0};
}

std::string StartFailureText(const std::exception_ptr& error) {
  const kj::AppError err = kj::AppErrorFrom(error);
  return "Run-time error '" + std::to_string(err.number()) + "':\r\n\r\n" + err.description();
}

}  // namespace MainMod
