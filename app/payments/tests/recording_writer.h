// A GatewayHistoryWriter for tests: keeps every hand-over as it came, and can be told to fail.
#pragma once

#include <string>
#include <vector>

#include "app/payments/gateway_history.h"
#include "app/payments/gateway_query.h"

namespace a_PaymentFunctions::testing {

// One record for all three writers, which lets a test check their order in a single list. The last
// two fields are filled by the "auth" writer alone; the others leave them false and empty.
struct HandOver {
  std::string writer;  // "qvz", "query" or "auth"
  std::string text;
  std::string company;
  bool create_records = false;
  std::string lowest_order_number;
};

// Each write stores its call before returning the answer, so a call that is told to fail is still
// recorded. The text is copied into a string because a string_view would dangle once the caller's
// buffer is gone.
class RecordingWriter : public GatewayHistoryWriter {
 public:
  std::vector<HandOver> calls;
  kj::base::Status answer;  // what every write returns

  kj::base::Status WriteQvz(std::string_view text, const std::string& company) override {
    calls.push_back({"qvz", std::string(text), company, false, ""});
    return answer;
  }
  kj::base::Status Write(std::string_view text, const std::string& company) override {
    calls.push_back({"query", std::string(text), company, false, ""});
    return answer;
  }
  kj::base::Status WriteAuthOnly(std::string_view text, const std::string& company,
                                 bool create_records, const std::string& lowest) override {
    calls.push_back({"auth", std::string(text), company, create_records, lowest});
    return answer;
  }
};

// HistoryServices with settable values and the sync lines recorded.
class FakeHistoryServices : public a_PaymentFunctions::HistoryServices {
 public:
  std::string account_number = "ACCT-9";
  // Holds markup and form characters, so a request that used it unescaped would differ from the
  // expected text.
  std::string secret_key = "sk&<1>";
  std::string build_code;
  std::string access_key = "Ab3Cd4Ef5Gh6Ij7Kl8Mn9Op0Qr1St2Uv";
  std::vector<std::string> lines;

  // The company is ignored here and in the key lookup: every company reads the same value.
  std::string LookupQVZAcctNum(const std::string&) override { return account_number; }
  std::string LookupQVZSecretKey(const std::string&) override { return secret_key; }
  std::string CustomerBuildCode() override { return build_code; }
  std::string HarnowAccessKey() override { return access_key; }
  void ShowSyncMessage(const std::string& line) override { lines.push_back(line); }
};

}  // namespace a_PaymentFunctions::testing
