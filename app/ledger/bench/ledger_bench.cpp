// What the charge ledger costs per charge beside what a charge costs anyway. One charge writes
// three commits (the intent before the request, the outcome, the posting), each synchronised to
// the disk (synchronous=FULL stays: durability is the point). The reference is one charge's
// round trip to the gateway simulator on loopback over HTTPS through the program's own client
// (a new connection per request, as the program makes it), which any real gateway only makes
// slower. Both run from the first iteration on (no warm-up is discarded), interleaved, so the
// share is of the same machine at the same moment. Report: ledger_us and round_trip_us per charge,
// ledger_pct = ledger / round trip; BM_LedgerPerCharge alone gives the ledger's own figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/ledger/charge_ledger.h"
#include "app/payments/envelope.h"
#include "app/payments/exchange.h"
#include "app/payments/program_environment.h"
#include "app/shell/settings.h"
#include "app/testing/gateway_host.h"
#include "platform/win/known_folders.h"
#include "sim/gateway/simulator.h"

namespace {

constexpr char kCompany[] = "BenchCo";

// The three commits of one approved and posted charge.
void ChargeLines(kj::ledger::ChargeLedger& ledger, std::int64_t n) {
  const std::int64_t id = ledger.Begin({kCompany, "Payer " + std::to_string(n % 50), 15100,
                                        "balance", "batch", "customerid", "777001"});
  ledger.Record(id, kj::ledger::ChargeState::kApproved, std::to_string(4000000000 + n), "");
  ledger.Posted(id, "TXN-" + std::to_string(n));
}

void BM_LedgerPerCharge(benchmark::State& state) {
  platform::win::ScopedTempDataRoot root;
  kj::ledger::ChargeLedger ledger(root.path() / "charges.db");
  std::int64_t n = 0;
  for (auto _ : state) ChargeLines(ledger, n++);
  state.counters["commits_per_charge"] = 3;
}
BENCHMARK(BM_LedgerPerCharge)->Unit(benchmark::kMicrosecond);

void BM_LedgerShareOfTheRoundTrip(benchmark::State& state) {
  platform::win::ScopedTempDataRoot root;
  sim::gateway::GatewaySimulator sim;
  sim::gateway::Rules rules;
  rules.duplicate_window_seconds = 0;
  sim.SetRules(rules);
  const kj::testing::ScopedGatewayHost pointer(sim);
  a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
  a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
  a_PaymentFunctions::ProgramGatewayEnvironment env;
  kj::ledger::ChargeLedger ledger(root.path() / "charges.db");
  std::string fragment;
  a_PaymentFunctions::AppendRequestElement(fragment, "TransactionType", "sale");
  a_PaymentFunctions::AppendRequestElement(fragment, "GatewayUserName", "demo");
  a_PaymentFunctions::AppendRequestElement(fragment, "GatewayPassword", "pw");
  a_PaymentFunctions::AppendRequestElement(fragment, "PaymentType", "creditcard");
  a_PaymentFunctions::AppendRequestElement(fragment, "CCNumber", "4111111111111111");
  a_PaymentFunctions::AppendRequestElement(fragment, "CCExpDate", "1229");
  a_PaymentFunctions::AppendRequestElement(fragment, "Amount", "151.00");
  std::chrono::nanoseconds ledger_time{0}, trip_time{0};
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    ChargeLines(ledger, n++);
    const auto b = std::chrono::steady_clock::now();
    a_PaymentFunctions::ProcessTransactionExchange(env, fragment);
    const auto c = std::chrono::steady_clock::now();
    ledger_time += b - a;
    trip_time += c - b;
  }
  const double per = static_cast<double>(std::max<std::int64_t>(n, 1));
  state.counters["ledger_us"] = std::chrono::duration<double, std::micro>(ledger_time).count() / per;
  state.counters["round_trip_us"] =
      std::chrono::duration<double, std::micro>(trip_time).count() / per;
  state.counters["ledger_pct"] =
      trip_time.count() > 0 ? 100.0 * static_cast<double>(ledger_time.count()) /
                                  static_cast<double>(trip_time.count())
                            : 0.0;
}
BENCHMARK(BM_LedgerShareOfTheRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
