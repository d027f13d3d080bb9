// The demo company in memory behind every new session manager, a scripted forms runtime for the
// message boxes and MessageForm, a simulated clock for the waits, and a private data root.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/program_ui.h"
#include "app/shell/settings.h"
#include "platform/sdk/request_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/clock.h"
#include "shell_fixture.h"
#include "sim/tessaro/company.h"

namespace kj::testing {

class AccountingFixture : public ShellFixture {
 protected:
  static constexpr char kCompany[] = "DemoCo";

  AccountingFixture() {
    company_ = sim::tessaro::Company::Open(":memory:");
    company_->LoadFixture(ReadFileBytes(std::string(KJ_TESSARO_TESTDATA) + "/demo-company.xml"));
    company_->ClearJournal();
    sdk_ = std::make_unique<platform::sdk::ScopedProcessorFactory>(company_->Factory());
  }

  // Turns on the request/response dumps of kCompany and answers the file they go to.
  std::filesystem::path EnableDumps() {
    a_GlobalFunctions::SaveCompanyFlag(kCompany, "VerboseLog", true);
    return MakeDefaultLogFolder() / "error_log.txt";
  }

  std::string ErrorLog() { return ReadFileBytes(MakeDefaultLogFolder() / "error_log.txt"); }

  std::shared_ptr<sim::tessaro::Company> company_;
  std::unique_ptr<platform::sdk::ScopedProcessorFactory> sdk_;
  platform::win::SimulatedClock clock_;
  platform::win::ScopedClockOverride clock_override_{clock_};
  platform::ui::ScriptedHost host_;
  platform::ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
};

}  // namespace kj::testing
