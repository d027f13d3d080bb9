// Cost per sale over an automatic run that posts n sales: the real run (RunSync, customers
// linked, as Start Sync with Automatic Linking and Link To Customer) reads n sales of 1,000
// customers the company file does not know from the gateway simulator's transaction list and
// posts them into the simulated accounting application (in this process). The time between one
// journal entry and the next is what one sale costs the program and the application together;
// `start_ms` is its mean over the first tenth of the sales, `end_ms` over the last tenth, and
// `end_over_start` their ratio. Goal: at most 1.5 at the end of a 16,000-sale run (the start of
// the same run is the reference: what one sale costs before the run has grown anything).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ledger/charge_ledger.h"
#include "app/payments/gateway_query.h"
#include "app/payments/program_environment.h"
#include "app/reconcile/sync_messages.h"
#include "app/reconcile/sync_run.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "app/sidedb/side_database.h"
#include "platform/sdk/request_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/known_folders.h"
#include "sim/gateway/simulator.h"
#include "sim/tessaro/company.h"

namespace {

constexpr char kCompany[] = "BenchBooks";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// When each journal entry was answered.
std::vector<std::chrono::steady_clock::time_point> g_entries;

class EntryClock final : public platform::sdk::ProcessorWrapper {
 public:
  using ProcessorWrapper::ProcessorWrapper;
  std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
    std::string reply = target().ProcessRequest(ticket, xml);
    if (xml.find("<JournalEntryAddRq") != std::string::npos) {
      g_entries.push_back(std::chrono::steady_clock::now());
    }
    return reply;
  }
};

class Services final : public a_PaymentFunctions::HistoryServices {
 public:
  std::string LookupQVZAcctNum(const std::string&) override { return "ACCT-9"; }
  std::string LookupQVZSecretKey(const std::string&) override { return "sk-1"; }
  std::string CustomerBuildCode() override { return ""; }
  std::string HarnowAccessKey() override { return ""; }
  void ShowSyncMessage(const std::string& line) override { a_GlobalFunctions::ShowSyncMessage(line); }
};

// Mean milliseconds between consecutive entries from entry `from` to entry `to`.
double MeanGapMs(std::size_t from, std::size_t to) {
  if (to <= from) return 0;
  return std::chrono::duration<double, std::milli>(g_entries[to] - g_entries[from]).count() /
         static_cast<double>(to - from);
}

void BM_PostingPace(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    platform::win::ScopedTempDataRoot root;
    platform::ui::ScriptedHost host;
    platform::ui::Runtime runtime{host};
    kj::ScopedProgramUi program_ui{runtime};
    sim::gateway::GatewaySimulator gateway;
    for (const char* v : {"KJ_QVZ_SOAP_HOST", "KJ_OTHER_SOAP_HOST", "KJ_FORM_POST_HOST",
                          "KJ_QUERY_HOST"}) {
      ::setenv(v, gateway.host().c_str(), 1);
    }
    ::setenv("KJ_HTTPS_CA_FILE", gateway.ca_file().c_str(), 1);
    sim::gateway::Rules rules;
    rules.accounts = {{"bench", "bench-pw", "sk-1", "ACCT-9"}};
    rules.generated_list_transactions = n;
    gateway.SetRules(rules);
    gateway.SetTime({2026, 12, 10, 12, 0, 0});

    std::shared_ptr<sim::tessaro::Company> company = sim::tessaro::Company::Open(":memory:");
    company->LoadFixture(ReadFile(std::string(KJ_TESSARO_TESTDATA) + "/demo-company.xml"));
    platform::sdk::ScopedProcessorFactory sdk(
        [inner = company->Factory()]() -> std::unique_ptr<platform::sdk::RequestProcessor> {
          return std::make_unique<EntryClock>(inner());
        });
    const std::filesystem::path logs = root.path() / "logs";
    std::filesystem::create_directories(logs);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", logs.string());
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "bench");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "bench-pw");
    kj::ledger::ChargeLedger ledger(root.path() / "charges.db");
    a_PaymentFunctions::ProgramGatewayEnvironment env{
        a_PaymentFunctions::GatewayTimeouts{std::chrono::seconds(10), std::chrono::seconds(300)}};
    Services services;
    const kj::sidedb::SideDatabase side(true);
    kj::reconcile::SyncRunChoices choices;
    choices.company = kCompany;
    choices.start_date = "12/01/2026";
    choices.revenue_account = "Sales";
    choices.asset_account = "Undeposited Funds";
    choices.bank_account = "Checking";
    choices.link_to_customer = 1;
    g_entries.clear();
    g_entries.reserve(n);
    state.ResumeTiming();

    const kj::reconcile::SyncRunOutcome outcome = kj::reconcile::RunSync(
        choices, side, kj::reconcile::ProgramSyncMessages(), env, services, ledger);

    state.PauseTiming();
    if (!outcome.finished || g_entries.size() != n) {
      std::string shown;
      for (const auto& d : host.Shown()) shown += d.text + " | ";
      state.SkipWithError(("posted " + std::to_string(g_entries.size()) + " of " +
                           std::to_string(n) + " sales: " + shown)
                              .c_str());
      break;
    }
    const std::size_t tenth = std::max<std::size_t>(n / 10, 2);
    const double start_ms = MeanGapMs(0, tenth - 1);
    const double end_ms = MeanGapMs(n - tenth, n - 1);
    state.counters["start_ms"] = start_ms;
    state.counters["end_ms"] = end_ms;
    state.counters["end_over_start"] = end_ms / start_ms;
    state.counters["mean_ms"] = MeanGapMs(0, n - 1);
    state.ResumeTiming();
  }
}

// The sanitizer build's smoke run (KJ_BENCH_SMOKE) posts a short run.
const bool kRegistered = [] {
  auto* b = benchmark::RegisterBenchmark("BM_PostingPace", BM_PostingPace);
  if (std::getenv("KJ_BENCH_SMOKE") != nullptr) {
    b->Arg(100);
  } else {
    b->Arg(2000)->Arg(16000);
  }
  b->ArgName("sales")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  return true;
}();

}  // namespace
