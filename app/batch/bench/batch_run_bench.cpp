// The batch run's own cost per customer beside the gateway's round trip. A batch of 20 stored
// records (each customer its own card, each run its own amounts) is charged at the loopback gateway simulator over HTTPS and posted into an in-memory
// company (sim/tessaro); the pauses run on a simulated clock, so they cost nothing here. The
// time spent inside the HTTPS posts is measured apart, and the rest is the program's own work
// per record, less the time the accounting application (the in-memory company) takes to answer
// the posting's requests: building the request and the posting, the batch log, the side-database
// rows, the audit line and the message window. Goal: own_us per record at most 10% of
// gateway_us (own_pct <= 10).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/payments/exchange.h"
#include "app/payments/program_environment.h"
#include "app/sidedb/side_database.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "app/shell/waits.h"
#include "app/testing/gateway_host.h"
#include "platform/sdk/record.h"
#include "platform/sdk/request_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/clock.h"
#include "platform/win/known_folders.h"
#include "sim/gateway/simulator.h"
#include "sim/tessaro/company.h"

namespace {

constexpr char kCompany[] = "BenchCo";
constexpr int kRows = 20;
constexpr int kRuns = 5;

// A Visa number of its own for each customer, with its check digit: the gateway declines a
// second charge of one card and amount within its duplicate window.
std::string CardNumber(int customer) {
  std::string digits = "411111111111" + std::to_string(1000 + customer).substr(1);
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return digits + std::to_string((10 - sum % 10) % 10);
}

// "$1.07" for 107 cents.
std::string AmountText(std::int64_t cents) {
  const std::string fraction = std::to_string(cents % 100);
  return "$" + std::to_string(cents / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Progress final : public kj::batch::RunProgress {
 public:
  void Begin() override {}
  void Line(const std::string& line) override { a_GlobalFunctions::ShowSyncMessage(line); }
  void Pause() override { a_GlobalFunctions::WaitSeconds(0.1f); }
  void ShowReply(const std::string&) override {}
};

// The program's client, with the time spent in its posts added up.
class TimedGateway final : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
  a_PaymentFunctions::HttpPostReply HttpPost(
      const a_PaymentFunctions::HttpPostRequest& r) override {
    const auto start = std::chrono::steady_clock::now();
    auto reply = GatewayEnvironmentWrapper::HttpPost(r);
    spent += std::chrono::steady_clock::now() - start;
    ++posts;
    return reply;
  }
  std::chrono::steady_clock::duration spent{};
  std::int64_t posts = 0;
};

// The accounting application's side, timed the same way: its work is not the program's.
std::chrono::steady_clock::duration g_application_time{};
class TimedProcessor final : public platform::sdk::ProcessorWrapper {
 public:
  using ProcessorWrapper::ProcessorWrapper;
  std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
    const auto start = std::chrono::steady_clock::now();
    std::string reply = target().ProcessRequest(ticket, xml);
    g_application_time += std::chrono::steady_clock::now() - start;
    return reply;
  }
};

struct World {
  platform::win::ScopedTempDataRoot root;
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride clock_override{clock};
  platform::ui::UnattendedHost host;
  platform::ui::Runtime runtime{host};
  kj::ScopedProgramUi program_ui{runtime};
  std::shared_ptr<sim::tessaro::Company> company = sim::tessaro::Company::Open(":memory:");
  std::optional<platform::sdk::ScopedProcessorFactory> sdk;
  sim::gateway::GatewaySimulator gateway;
  kj::testing::ScopedGatewayHost pointer{gateway};
  std::vector<std::vector<kj::batch::BatchRow>> runs;  // one batch per benchmark iteration

  World() {
    company->LoadFixture(ReadFile(std::string(KJ_TESSARO_TESTDATA) + "/demo-company.xml"));
    std::string adds =
        "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\"><MsgsRq "
        "onError=\"stopOnError\">";
    for (int i = 0; i < kRows; ++i) {
      const std::string name = "Customer " + std::to_string(1000 + i);
      const std::string id = std::to_string(900000 + i);
      adds += "<CustomerAddRq><CustomerAdd><Name>" + name +
              "</Name><PreferredPaymentMethodRef><FullName>Visa</FullName>"
              "</PreferredPaymentMethodRef></CustomerAdd></CustomerAddRq>"
              "<DataExtModRq><DataExtMod><OwnerID>0</OwnerID><DataExtName>VELTID</DataExtName>"
              "<ListDataExtType>1</ListDataExtType><ListObjRef><FullName>" +
              name + "</FullName></ListObjRef><DataExtValue>" + id +
              "</DataExtValue></DataExtMod></DataExtModRq>";
      gateway.AddStoredRecord({id, "creditcard", CardNumber(i), "1229", "", "", "", {}});
      // A balance that covers every run's charge: the run reads it again before each one.
      std::int64_t owed = 0;
      for (int run = 0; run < kRuns; ++run) owed += 100 + run * kRows + i;
      adds += "<InvoiceAddRq><InvoiceAdd><CustomerRef><FullName>" + name +
              "</FullName></CustomerRef><RefNumber>" + std::to_string(5000 + i) +
              "</RefNumber><InvoiceLineAdd><ItemRef><FullName>Shipping</FullName></ItemRef>"
              "<Amount>" + platform::sdk::text::FormatCents(owed) +
              "</Amount></InvoiceLineAdd></InvoiceAdd></InvoiceAddRq>";
    }
    // Every run charges each customer an amount of its own, as the next day's batch would: the
    // same card and amount again within a minute is a duplicate the gateway declines.
    for (int run = 0; run < kRuns; ++run) {
      std::vector<kj::batch::BatchRow>& batch = runs.emplace_back();
      for (int i = 0; i < kRows; ++i) {
        const std::int64_t cents = 100 + run * kRows + i;
        batch.push_back({"Customer " + std::to_string(1000 + i), "Visa", AmountText(cents),
                         std::to_string(900000 + i), cents});
      }
    }
    adds += "</MsgsRq></TessaroMsgs>";
    company->LoadFixture(adds);
    sdk.emplace([inner = company->Factory()]() -> std::unique_ptr<platform::sdk::RequestProcessor> {
      return std::make_unique<TimedProcessor>(inner());
    });
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "bench");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    std::filesystem::create_directories(
        platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(kCompany)));
  }
};

void BM_BatchRecord(benchmark::State& state) {
  World w;
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  TimedGateway gateway(program);
  kj::batch::RunSettings settings{kCompany, "Plenar", "Bench", "", "Undeposited Funds", {},
                                  kj::ledger::kPathBatch, {}};
  Progress progress;
  g_application_time = {};
  const auto start = std::chrono::steady_clock::now();
  std::int64_t records = 0;
  std::size_t run = 0;
  for (auto _ : state) {
    const kj::batch::RunTotals t =
        kj::batch::BatchRun(settings, gateway, kj::sidedb::ProgramSideDatabase(), progress,
                            kj::ledger::ChargeLedger::Program())
            .Run(w.runs.at(run++));
    if (t.successes != kRows) {
      state.SkipWithError("a record was not charged and posted");
      break;
    }
    records += t.records;
    if (w.runtime.IsLoaded<MessageForm>()) w.runtime.Get<MessageForm>().MessageArea.SetText("");
  }
  const double total_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const double gateway_us = std::chrono::duration<double, std::micro>(gateway.spent).count();
  const double application_us =
      std::chrono::duration<double, std::micro>(g_application_time).count();
  const double own_us = total_us - gateway_us - application_us;
  const auto n = static_cast<double>(records);
  state.SetItemsProcessed(records);
  state.counters["gateway_us"] = gateway_us / n;
  state.counters["application_us"] = application_us / n;
  state.counters["own_us"] = own_us / n;
  state.counters["own_pct"] = 100.0 * own_us / gateway_us;
}
BENCHMARK(BM_BatchRecord)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
