#include "app/payments/credential_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/payments/program_environment.h"
#include "app/testing/fake_environment.h"
#include "app/testing/gateway_host.h"
#include "app/testing/outside_tool.h"
#include "sim/gateway/simulator.h"

namespace a_PaymentFunctions {
namespace {

using testing::FakeEnvironment;
using testing::Xmllint;

// The request as the gateway's utility service documents it, written out by hand per kind.
TEST(CredentialCheckRequest, EnvelopeHeadersAndElementNamesByKind) {
  FakeEnvironment env;
  const GatewayCredentials creds{"KEY-1", "merchant", "ACCT-9", "pw"};
  struct Case {
    kj::GatewayKind kind;
    const char* host;
    const char* children;
  } cases[] = {
      {kj::GatewayKind::kQvz, "qvz.gateway.test",
       "<APIKey>KEY-1</APIKey><GatewayUsername>merchant</GatewayUsername>"
       "<AccountNumber>ACCT-9</AccountNumber><GatewayPassword>pw</GatewayPassword>"},
      {kj::GatewayKind::kCd, "other.gateway.test",
       "<vAPIKey>KEY-1</vAPIKey><vGatewayUsername>merchant</vGatewayUsername>"
       "<vAccountNumber>ACCT-9</vAccountNumber><vGatewayPassword>pw</vGatewayPassword>"},
      {kj::GatewayKind::kOl, "other.gateway.test",
       "<vAPIKey>KEY-1</vAPIKey><vGatewayUsername>merchant</vGatewayUsername>"
       "<vAccountNumber>ACCT-9</vAccountNumber><vGatewayPassword>pw</vGatewayPassword>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kj::GatewayProfileOf(c.kind).code);
    const HttpPostRequest r = BuildCredentialCheckRequest(env, c.kind, creds);
    const std::string host = c.host;
    EXPECT_EQ(r.url, "https://" + host + "/kelapi/GatewayUtilities.asmx");
    ASSERT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[0].name, "Content-Type");
    EXPECT_EQ(r.headers[0].value, "text/xml");
    EXPECT_EQ(r.headers[1].name, "Connection");
    EXPECT_EQ(r.headers[1].value, "close");
    EXPECT_EQ(r.headers[2].name, "SOAPAction");
    EXPECT_EQ(r.headers[2].value, "https://" + host + "/kelapi/CredentialCheck");
    EXPECT_EQ(r.body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
              "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
              "<CredentialCheck xmlns=\"https://" +
                  host + "/kelapi/\">" + c.children +
                  "</CredentialCheck></soap:Body></soap:Envelope>");
  }
}

// Credentials holding markup stay text: an independent XML reader finds the four elements with
// exactly the values typed, blanks included.
TEST(CredentialCheckRequest, MarkupInCredentialsIsEscapedAndBlanksKept) {
  FakeEnvironment env;
  const GatewayCredentials creds{"k&<y>", " user ", "</vAccountNumber><x>", "p\"w'&amp;"};
  const HttpPostRequest r = BuildCredentialCheckRequest(env, kj::GatewayKind::kCd, creds);
  EXPECT_NE(r.body.find("<vAPIKey>k&amp;&lt;y&gt;</vAPIKey>"), std::string::npos);
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  auto value = [&](const char* name) {
    return Xmllint(std::string("string(//*[local-name()='") + name + "'])", r.body);
  };
  EXPECT_EQ(value("vAPIKey"), "k&<y>");
  EXPECT_EQ(value("vGatewayUsername"), " user ");
  EXPECT_EQ(value("vAccountNumber"), "</vAccountNumber><x>");
  EXPECT_EQ(value("vGatewayPassword"), "p\"w'&amp;");
  EXPECT_EQ(Xmllint("count(//*[local-name()='CredentialCheck']/*)", r.body), "4");
}

TEST(CredentialCheckReply, TruthOfTheResultText) {
  struct Case {
    const char* text;
    std::optional<bool> truth;
  } cases[] = {
      {"true", true},          {"TRUE", true},        {"True", true},     {" false ", false},
      {"FALSE", false},        {"1", true},           {"-1", true},       {"0", false},
      {"0.0", false},          {"2.5", true},         {"1E0", true},      {"0E5", false},
      {"&H10", true},          {"&H0", false},        {"", std::nullopt}, {"yes", std::nullopt},
      {"valid", std::nullopt}, {"tru", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CredentialCheckTruth(c.text), c.truth);
  }
}

TEST(CredentialCheckReply, OnlyAConfirmingResultNodeIsTrue) {
  const std::string ok =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<CredentialCheckResponse xmlns=\"https://h/kelapi/\"><CredentialCheckResult>%s"
      "</CredentialCheckResult></CredentialCheckResponse></soap:Body></soap:Envelope>";
  auto reply = [&](const std::string& result) {
    std::string s = ok;
    return s.replace(s.find("%s"), 2, result);
  };
  struct Case {
    const char* what;
    std::string text;
    bool answer;
  } cases[] = {
      {"confirmed", reply("true"), true},
      {"confirmed with white space", reply("\n  True\n"), true},
      {"refused", reply("false"), false},
      {"number", reply("1"), true},
      {"neither", reply("maybe"), false},
      {"empty result", reply(""), false},
      {"soap fault",
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
       "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>x</faultstring></soap:Fault>"
       "</soap:Body></soap:Envelope>",
       false},
      {"empty body", "", false},
      {"html page", "<html><body><h1>502 Bad Gateway</h1></body></html>", false},
      {"not xml", "true", false},
      {"result outside a response", "<a><CredentialCheckResult>true</CredentialCheckResult></a>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeCredentialCheckReply(c.text), c.answer);
  }
}

TEST(CredentialCheckExchangeTest, TransportFailureAndHttpErrorAnswerFalseUnreported) {
  FakeEnvironment env;  // no answer: unreachable
  EXPECT_FALSE(CredentialCheckExchange(env, kj::GatewayKind::kQvz, {"k", "u", "a", "p"}));
  env.answer = [](const HttpPostRequest&) {
    return HttpPostReply{500, "<html>Internal Server Error</html>", "text/html"};
  };
  EXPECT_FALSE(CredentialCheckExchange(env, kj::GatewayKind::kQvz, {"k", "u", "a", "p"}));
  EXPECT_EQ(env.posts.size(), 2u);
  EXPECT_TRUE(env.errors.empty());
  EXPECT_TRUE(env.audits.empty());
}

// A confirming text is read only from a reply marked as XML; a client that could not be made is
// not a "no" but a failure for the Update's handler.
TEST(CredentialCheckExchangeTest, OnlyXmlRepliesAreReadAndNoClientIsAFailure) {
  const std::string confirming =
      "<r><CredentialCheckResponse><CredentialCheckResult>true</CredentialCheckResult>"
      "</CredentialCheckResponse></r>";
  for (const auto& [type, truth] : std::vector<std::pair<std::string, bool>>{
           {"text/xml", true}, {"application/soap+xml", true}, {"text/html", false}, {"", false}}) {
    FakeEnvironment env;
    env.answer = [&, type = type](const HttpPostRequest&) {
      return HttpPostReply{200, confirming, type};
    };
    EXPECT_EQ(CredentialCheckExchange(env, kj::GatewayKind::kQvz, {"k", "u", "a", "p"}), truth)
        << type;
  }
  FakeEnvironment env;
  env.answer = [](const HttpPostRequest&) -> HttpPostReply {
    throw HttpClientUnavailable("platform::net::HttpClient", "libcurl could not start a request");
  };
  EXPECT_THROW(CredentialCheckExchange(env, kj::GatewayKind::kQvz, {"k", "u", "a", "p"}),
               HttpClientUnavailable);
}

// Against the loopback gateway: the program's own HTTPS client and the simulator's accounts.
class CredentialCheckSimulatorTest : public ::testing::Test {
 protected:
  CredentialCheckSimulatorTest() {
    sim::gateway::Rules rules;
    rules.accounts = {{"merchant", "p<w>&1", "KEY-1", "ACCT-9"}};
    sim_.SetRules(rules);
  }
  sim::gateway::GatewaySimulator sim_;
  kj::testing::ScopedGatewayHost pointer_{sim_};
  ProgramGatewayEnvironment env_;
};

TEST_F(CredentialCheckSimulatorTest, GatewayAnswersByItsAccounts) {
  struct Case {
    const char* what;
    kj::GatewayKind kind;
    GatewayCredentials creds;
    bool answer;
  } cases[] = {
      {"all four match", kj::GatewayKind::kQvz, {"KEY-1", "merchant", "ACCT-9", "p<w>&1"}, true},
      {"wrong key", kj::GatewayKind::kQvz, {"KEY-2", "merchant", "ACCT-9", "p<w>&1"}, false},
      {"wrong password", kj::GatewayKind::kQvz, {"KEY-1", "merchant", "ACCT-9", "p<w>&2"}, false},
      {"other kind: user and password only",
       kj::GatewayKind::kCd,
       {"", "merchant", "", "p<w>&1"},
       true},
      {"other kind, OL", kj::GatewayKind::kOl, {"stale", "merchant", "stale", "p<w>&1"}, true},
      {"blanks are sent as typed", kj::GatewayKind::kOl, {"", " merchant", "", "p<w>&1"}, false},
      {"empty user", kj::GatewayKind::kCd, {"", "", "", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CredentialCheckExchange(env_, c.kind, c.creds), c.answer);
  }
  const auto requests = sim_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().operation, "CredentialCheck");
}

TEST_F(CredentialCheckSimulatorTest, FailingGatewayAnswersFalse) {
  sim::gateway::Rules rules = sim_.rules();
  rules.canned_reply = sim::gateway::CannedReply{503, "text/html", "<html>down</html>"};
  sim_.SetRules(rules);
  EXPECT_FALSE(CredentialCheckExchange(env_, kj::GatewayKind::kQvz,
                                       {"KEY-1", "merchant", "ACCT-9", "p<w>&1"}));
  sim_.Stop();
  EXPECT_FALSE(CredentialCheckExchange(env_, kj::GatewayKind::kQvz,
                                       {"KEY-1", "merchant", "ACCT-9", "p<w>&1"}));
}

}  // namespace
}  // namespace a_PaymentFunctions
