// The demo company in memory behind every new session manager, a scripted forms runtime for the
// message boxes and MessageForm, a simulated clock for the waits, and a private data root.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "app/testing/shell_fixture.h"
#include "platform/sdk/error.h"
#include "platform/sdk/request_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/clock.h"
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

  // From now on, once a request whose XML holds `marker` has been answered, the application
  // refuses every new connection (it went away right after that request).
  void GoneAfterRequestHolding(std::string marker) {
    class Leaving : public platform::sdk::ProcessorWrapper {
     public:
      Leaving(std::unique_ptr<platform::sdk::RequestProcessor> target,
              std::shared_ptr<sim::tessaro::Company> company, std::string marker)
          : ProcessorWrapper(std::move(target)), company_(std::move(company)),
            marker_(std::move(marker)) {}
      std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
        std::string reply = target().ProcessRequest(ticket, xml);
        if (xml.find(marker_) != std::string::npos) company_->RefuseConnections(true);
        return reply;
      }

     private:
      std::shared_ptr<sim::tessaro::Company> company_;
      std::string marker_;
    };
    auto inner = company_->Factory();
    sdk_.reset();
    sdk_ = std::make_unique<platform::sdk::ScopedProcessorFactory>(
        [inner, company = company_, marker]() -> std::unique_ptr<platform::sdk::RequestProcessor> {
          return std::make_unique<Leaving>(inner(), company, marker);
        });
  }

  // From the moment `on()` is true the application stops answering: every request waits the
  // SDK's 60 seconds on the simulated clock and fails as timed out. Answers the number of such
  // waits.
  std::shared_ptr<int> StallWhen(std::function<bool()> on) {
    class Stalled : public platform::sdk::ProcessorWrapper {
     public:
      Stalled(std::unique_ptr<platform::sdk::RequestProcessor> target, std::function<bool()> on,
              std::shared_ptr<int> waits, platform::win::SimulatedClock* clock)
          : ProcessorWrapper(std::move(target)), on_(std::move(on)), waits_(std::move(waits)),
            clock_(clock) {}
      std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
        if (on_()) {
          ++*waits_;
          clock_->Advance(std::chrono::seconds(60));
          throw platform::sdk::SdkError(platform::sdk::SdkErrc::kTimedOut,
                                        "Tessaro did not answer within 60 seconds");
        }
        return target().ProcessRequest(ticket, xml);
      }

     private:
      std::function<bool()> on_;
      std::shared_ptr<int> waits_;
      platform::win::SimulatedClock* clock_;
    };
    auto waits = std::make_shared<int>(0);
    auto inner = company_->Factory();
    sdk_.reset();
    sdk_ = std::make_unique<platform::sdk::ScopedProcessorFactory>(
        [inner, on, waits, clock = &clock_]() -> std::unique_ptr<platform::sdk::RequestProcessor> {
          return std::make_unique<Stalled>(inner(), on, waits, clock);
        });
    return waits;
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
