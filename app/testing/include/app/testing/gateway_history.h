// The gateway simulator seeded with a known history (sim/gateway/tests/testdata/history.txt) and
// the program's fetch pointed at it: endpoints and CA file in the environment while the object
// lives, the merchant "demo&co" with its keys, the clock at 10 December 2026 noon. Header-only:
// the test links kj_payments and sim_gateway.
#pragma once

#include <stdlib.h>

#include <string>

#include "app/payments/gateway_query.h"
#include "app/payments/program_environment.h"
#include "app/testing/gateway_host.h"
#include "sim/gateway/simulator.h"

namespace kj::testing {

// The history fetch's outside services, answering the seeded merchant's keys.
class SeededHistoryServices final : public a_PaymentFunctions::HistoryServices {
 public:
  std::string LookupQVZAcctNum(const std::string&) override { return "ACCT-9"; }
  std::string LookupQVZSecretKey(const std::string&) override { return "sk-1"; }
  std::string CustomerBuildCode() override { return ""; }
  std::string HarnowAccessKey() override { return a_PaymentFunctions::DefaultHarnowAccessKey(); }
  void ShowSyncMessage(const std::string&) override {}
};

class SeededGateway {
 public:
  static constexpr char kUser[] = "demo&co";
  static constexpr char kPassword[] = "p<w>1";

  explicit SeededGateway(const std::string& history_file) {
    sim::gateway::Rules rules;
    rules.accounts = {{kUser, kPassword, "sk-1", "ACCT-9"}};
    sim_.SetRules(rules);
    sim_.SetTime({2026, 12, 10, 12, 0, 0});
    sim_.SeedHistoryFile(history_file);
  }
  SeededGateway(const SeededGateway&) = delete;
  SeededGateway& operator=(const SeededGateway&) = delete;

  sim::gateway::GatewaySimulator& sim() { return sim_; }

 private:
  sim::gateway::GatewaySimulator sim_;
  ScopedGatewayHost pointer_{sim_};
};

}  // namespace kj::testing
