// A GatewayEnvironment for tests: settings in maps, errors and audit lines recorded, posts
// answered by a settable function (none by default) and recorded.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/payments/environment.h"
#include "app/shell/gateway_profile.h"

namespace a_PaymentFunctions::testing {

struct ReportedError {
  std::string message;
  std::string company;
  std::int32_t number;
  std::string source;
};

struct AuditLine {
  std::string company, user, event_type, result, origin, affected_object;
};

class FakeEnvironment : public GatewayEnvironment {
 public:
  kj::GatewayKind kind = kj::GatewayKind::kQvz;
  std::string qvz_host = "qvz.gateway.test";
  std::string other_host = "other.gateway.test";
  std::string form_post_host = "post.gateway.test";
  std::string query_host = "query.gateway.test";
  // By company, in the clear; LookupMachineKey hands the key out enciphered, as it is stored.
  std::map<std::string, std::string> usernames, passwords, machine_keys;
  std::vector<ReportedError> errors;
  std::vector<AuditLine> audits;
  std::vector<HttpPostRequest> posts;
  std::function<HttpPostReply(const HttpPostRequest&)> answer;

  kj::GatewayKind GatewayKind() override { return kind; }
  std::string SoapHost(kj::GatewayKind k) override {
    return kj::GatewayProfileOf(k).qvz_soap_host ? qvz_host : other_host;
  }
  std::string FormPostHost() override { return form_post_host; }
  std::string QueryHost() override { return query_host; }
  std::string LookupGatewayUsername(const std::string& c) override { return Get(usernames, c); }
  std::string LookupGatewayPassword(const std::string& c) override { return Get(passwords, c); }
  std::string LookupMachineKey(const std::string& c) override {
    return CryptSetting(Get(machine_keys, c), c);  // stored enciphered
  }
  // A stand-in cipher that is its own inverse, so a missing decipher step shows in a test.
  std::string CryptSetting(const std::string& value, const std::string& company) override {
    if (company.empty()) return {};
    std::string out = value;
    for (char& ch : out) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>('a' + ('z' - ch));
    }
    return out;
  }
  void ReportError(const std::string& m, const std::string& c, std::int32_t n,
                   const std::string& s) override {
    errors.push_back({m, c, n, s});
  }
  void WriteAuditLog(const std::string& c, const std::string& u, const std::string& e,
                     const std::string& r, const std::string& o, const std::string& a) override {
    audits.push_back({c, u, e, r, o, a});
  }
  HttpPostReply HttpPost(const HttpPostRequest& r) override {
    posts.push_back(r);
    if (!answer) throw kj::AppError(-2146697211, "FakeEnvironment", "host not reachable");
    return answer(r);
  }

 private:
  static std::string Get(const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  }
};

}  // namespace a_PaymentFunctions::testing
