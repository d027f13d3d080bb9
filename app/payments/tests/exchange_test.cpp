/*
 * Checks one round trip to the payment gateway: the request that is posted, how the reply is
 * decoded and classed, and what the caller learns when no reply comes. FakeEnvironment stands in
 * for the network; its answer function supplies the reply, and the posts, errors and audits it
 * records are what the tests inspect. Without an answer, posting throws.
 * ProcessTransactionExchange lets that failure through, while VoidAuth and the credential check
 * catch it and report it. The rule behind most cases is that only a clear approval counts as one,
 * and that a doubtful result must not be taken for a decline.
 */
#include "app/payments/exchange.h"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "app/payments/envelope.h"
#include "app/testing/fake_environment.h"
#include "platform/net/error.h"

namespace a_PaymentFunctions {
namespace {

using testing::FakeEnvironment;

// Binary mode keeps the line ends of the file as they are. The folder comes from a macro set by
// the build, and a file that cannot be opened gives an empty text.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KJ_PAYMENTS_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The type is fixed to "text/xml" because ProcessTransactionExchange reads no reply without an XML
// type. A test about other types has to build its HttpPostReply itself.
HttpPostReply Reply(long status, std::string text) {
  return {status, std::move(text), "text/xml"};
}

// Holds the values expected from the approved fixtures, so that tests can compare the whole struct
// and notice a field they do not name. The vault id is a parameter because the same file yields
// "V-900" for kQvz and "C-901" for kOl.
GatewayReply ApprovedReply(std::string vault_id) {
  GatewayReply r;
  r.trans_id = "4711";
  r.vault_id = std::move(vault_id);
  r.status_code = "1";
  r.status_msg = "Approved";
  r.auth_code = "A1B2C3";
  r.avs_code = "Y";
  r.avs_msg = "Exact Match, 5-character numeric ZIP";
  r.cvv2_code = "M";
  r.cvv2_msg = "CVV2/CVC2 Match";
  r.order_id = "INV-1001";
  r.full_response = "response=1&responsetext=SUCCESS&authcode=A1B2C3";
  r.post_string = "type=sale&amount=1.00";
  return r;
}

// The indentation and line breaks of the pretty-printed file must not end up in any field, so both
// files are held to the same struct.
TEST(GatewayReplyDecode, CompactAndPrettyPrintedRepliesReadAlike) {
  for (const char* file : {"reply_approved.xml", "reply_approved_pretty.xml"}) {
    const GatewayReply qvz = DecodeGatewayReply(Fixture(file), kj::GatewayKind::kQvz);
    EXPECT_EQ(qvz, ApprovedReply("V-900")) << file;
    EXPECT_TRUE(qvz.Approved());
    // The stored-record id element follows the gateway kind.
    EXPECT_EQ(DecodeGatewayReply(Fixture(file), kj::GatewayKind::kOl).vault_id, "C-901") << file;
  }
}

// A transaction id alone does not make an approval: "4712" is read here, but without a status the
// reply is not approved.
TEST(GatewayReplyDecode, MissingElementsAreEmptyAndMeanFailure) {
  const GatewayReply r =
      DecodeGatewayReply(Fixture("reply_declined_missing.xml"), kj::GatewayKind::kOl);
  EXPECT_EQ(r.status_code, "");
  EXPECT_FALSE(r.Approved());
  EXPECT_EQ(r.status_msg, "Card declined & retained");
  EXPECT_EQ(r.trans_id, "4712");
  EXPECT_EQ(r.avs_code, "N");
  EXPECT_EQ(r.cvv2_code, "");
  EXPECT_EQ(r.auth_code, "");
  EXPECT_EQ(r.vault_id, "");
}

// Each text must decode to a default GatewayReply, not to a partly filled one, and without
// throwing. The plain text row carries "response=1", which must not be mistaken for an approving
// status.
TEST(GatewayReplyDecode, RepliesOfTheWrongShapeGiveNoFields) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"soap fault", Fixture("reply_soap_fault.xml")},
      {"not xml", "<html><body>502 Bad Gateway"},
      {"empty", ""},
      {"plain text", "response=1&responsetext=SUCCESS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeGatewayReply(c.text, kj::GatewayKind::kQvz), GatewayReply{}) << c.what;
  }
}

// An approval is read by its elements: the XML declaration may be missing.
TEST(GatewayReplyDecode, ApprovalWithoutTheDeclarationIsAnApproval) {
  const std::string approved = Fixture("reply_approved.xml");
  // The cut begins two characters after the first "?>", so the fixture must start with a
  // declaration.
  const std::string without_declaration = approved.substr(approved.find("?>") + 2);
  const DecodedReply d = ReadGatewayReply(without_declaration, kj::GatewayKind::kQvz);
  EXPECT_EQ(d.reply, ApprovedReply("V-900"));
  // The reason is optional: a caller that wants only the outcome passes null.
  EXPECT_EQ(ClassifyReply(Reply(200, without_declaration), d, nullptr),
            TransactionOutcome::kApproved);
}

// Approved needs a status "1" and a transaction id; a decline a readable status other than
// "1"; everything else is unknown, with what was received.
TEST(GatewayReplyDecode, OutcomeIsApprovedDeclinedOrUnknown) {
  // The variants are edits of one approved reply, so each differs from a real approval in a single
  // point.
  const std::string approved = Fixture("reply_approved.xml");
  std::string no_status = approved;
  // The 14 is the length of "</STATUS_CODE>". It moves the end of the erased range past the
  // closing tag, so the whole element goes and not just its text.
  no_status.erase(no_status.find("<STATUS_CODE>"),
                  no_status.find("</STATUS_CODE>") + 14 - no_status.find("<STATUS_CODE>"));
  std::string declined = approved;
  // The opening tag is 13 characters long, so the offset lands on the digit itself. The search
  // text includes that digit and thus needs a fixture with status "1".
  declined.replace(declined.find("<STATUS_CODE>1<") + 13, 1, "2");
  std::string no_id = approved;
  // Here the element stays and only its text is removed. An empty id must count like a missing
  // one.
  no_id.replace(no_id.find("<TRANS_ID>") + 10, no_id.find("</TRANS_ID>") - no_id.find("<TRANS_ID>") - 10, "");
  const struct {
    const char* what;
    long status;
    std::string text;
    TransactionOutcome outcome;
    // Empty for approved and declined. An unknown outcome gets a sentence with the HTTP status, so
    // that a person can look into it.
    std::string reason;
  } cases[] = {
      {"approved", 200, approved, TransactionOutcome::kApproved, ""},
      {"declined", 200, declined, TransactionOutcome::kDeclined, ""},
      {"approval without id", 200, no_id, TransactionOutcome::kUnknown,
       "the gateway approved without a transaction id (HTTP status 200)"},
      {"no status", 200, no_status, TransactionOutcome::kUnknown,
       "the gateway's reply carries no status (HTTP status 200)"},
      {"fault", 500, Fixture("reply_soap_fault.xml"), TransactionOutcome::kUnknown,
       "the gateway answered with a fault (HTTP status 500): Server was unable to process "
       "request."},
      {"truncated", 200, approved.substr(0, approved.size() / 2), TransactionOutcome::kUnknown,
       "the gateway's reply could not be read (HTTP status 200)"},
      {"bad gateway page", 502, "<html><body>502 Bad Gateway", TransactionOutcome::kUnknown,
       "the gateway's reply could not be read (HTTP status 502)"},
      {"empty", 200, "", TransactionOutcome::kUnknown,
       "the gateway's reply could not be read (HTTP status 200)"},
      // The gateway's text is cut to one line of 200 characters for the box and the audit line.
      {"long fault", 500,
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
       "<soap:Fault><faultstring>bad\ninput" + std::string(5000, 'x') +
           "</faultstring></soap:Fault></soap:Body></soap:Envelope>",
       TransactionOutcome::kUnknown,
       "the gateway answered with a fault (HTTP status 500): bad input" + std::string(191, 'x')},
  };
  // In the long fault the line break becomes a space, and "bad input" has 9 characters, which
  // leaves room for 191 of the 5000 x's before the limit of 200. The limit covers the gateway's
  // own text, not the words put before it. In the truncated row half a reply is unknown, not
  // declined, because the charge may have gone through.
  for (const auto& c : cases) {
    // Declared inside the loop, so text left by an earlier row cannot satisfy a row that expects
    // none.
    std::string reason;
    EXPECT_EQ(ClassifyReply(Reply(c.status, c.text),
                            ReadGatewayReply(c.text, kj::GatewayKind::kQvz), &reason),
              c.outcome)
        << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
  }
}

// Only failures the HTTP layer places before the request could leave mean "not charged"; a
// failure's number alone says nothing (7 is both "could not connect" and "Out of memory", and
// numbers from 1000 up include "reply too large").
TEST(ProcessTransactionExchange, FailuresBeforeSendingAreTheOnlyCertainOnes) {
  using platform::net::NetError;
  // The failure is taken by value with its own type because make_exception_ptr stores the static
  // type. A parameter of a base type would slice off what marks the failure as early.
  const auto arrived = [](auto failure) {
    return RequestMayHaveArrived(std::make_exception_ptr(failure));
  };
  // The last argument of NetError says whether the request may have left. HttpClientUnavailable
  // and RequestNotSent have no such flag; their type alone says that nothing was sent.
  EXPECT_FALSE(arrived(NetError(7, "platform::net::HttpClient", "could not connect", false)));
  EXPECT_FALSE(arrived(NetError(1003, "platform::net::HttpClient", "not https", false)));
  EXPECT_FALSE(arrived(HttpClientUnavailable("platform::net::HttpClient", "no client")));
  EXPECT_FALSE(arrived(RequestNotSent(1001, "CreateOstrelPostString", "no body")));
  EXPECT_TRUE(arrived(NetError(1004, "platform::net::HttpClient", "reply too large", true)));
  EXPECT_TRUE(arrived(NetError(28, "platform::net::HttpClient", "timed out", true)));
  // Number 7 gave false above as a NetError raised before sending, but gives true here. An
  // exception that says nothing about sending is taken as "may have arrived", even bad_alloc,
  // because it can also strike after the request has gone.
  EXPECT_TRUE(arrived(kj::AppError(7, "KJ_ZiraviRirov", "Out of memory")));
  EXPECT_TRUE(arrived(kj::AppError(1004, "platform::net::HttpClient", "reply too large")));
  EXPECT_TRUE(arrived(std::bad_alloc()));
}

// The status is compared as text, without trimming or conversion to a number, so " 1" and "01" are
// not approvals.
TEST(GatewayReplyDecode, OnlyStatusOneIsApproval) {
  for (const char* status : {"1", "0", "2", "", " 1", "01", "true"}) {
    GatewayReply r;
    r.status_code = status;
    EXPECT_EQ(r.Approved(), std::string(status) == "1") << '"' << status << '"';
  }
}

TEST(ProcessTransactionExchange, PostsTheEnvelopeWithHeadersInOrder) {
  FakeEnvironment env;
  env.kind = kj::GatewayKind::kOl;
  env.answer = [](const HttpPostRequest&) { return Reply(200, Fixture("reply_approved.xml")); };
  const ProcessTransactionResult result = ProcessTransactionExchange(env, "<Amount>1</Amount>");
  // Checked with ASSERT because posts[0] is read next; it also shows that one exchange posts once,
  // which matters for a request that moves money.
  ASSERT_EQ(env.posts.size(), 1u);
  const HttpPostRequest& sent = env.posts[0];
  EXPECT_EQ(sent.url, "https://other.gateway.test/kelapi/rox.asmx");
  ASSERT_EQ(sent.headers.size(), 3u);
  EXPECT_EQ(sent.headers[0].name, "Content-Type");
  EXPECT_EQ(sent.headers[0].value, "text/xml");
  EXPECT_EQ(sent.headers[1].name, "Connection");
  EXPECT_EQ(sent.headers[1].value, "close");
  EXPECT_EQ(sent.headers[2].name, "SOAPAction");
  EXPECT_EQ(sent.headers[2].value, "https://other.gateway.test/kelapi/ProcessTransaction");
  // The body is compared with the builder's own output, so this proves only that it is sent
  // unchanged.
  EXPECT_EQ(sent.body, CreateProcessTransactionEnvelope(env, "<Amount>1</Amount>"));
  EXPECT_EQ(result.reply, ApprovedReply("C-901"));
  EXPECT_EQ(result.http.status, 200);
}

// An approving reply text that is not marked as XML (an HTML page, a proxy's text) is not read:
// no field, no approval.
TEST(ProcessTransactionExchange, OnlyAReplyMarkedAsXmlIsRead) {
  // The body and the status 200 are the same in each row; only the content type varies, so it
  // alone decides whether the reply is read.
  for (const auto& [type, approved] : std::vector<std::pair<std::string, bool>>{
           {"text/xml", true}, {"application/soap+xml", true}, {"text/html", false},
           {"text/plain", false}, {"", false}}) {
    FakeEnvironment env;
    // The type is copied by name because a lambda cannot capture a structured binding before
    // C++20.
    env.answer = [&, type = type](const HttpPostRequest&) {
      return HttpPostReply{200, Fixture("reply_approved.xml"), type};
    };
    const ProcessTransactionResult result = ProcessTransactionExchange(env, "<Amount>1</Amount>");
    EXPECT_EQ(result.reply.Approved(), approved) << type;
    // The id must be missing exactly when the approval is. A caller then never sees a transaction
    // id from a page that was not read.
    EXPECT_EQ(result.reply.trans_id.empty(), !approved) << type;
  }
}

TEST(ProcessTransactionExchange, NoReplyIsThrownToTheCaller) {
  FakeEnvironment env;  // no answer: the host is not reachable
  // Throwing keeps "no reply" apart from a reply without usable fields. The exception also holds
  // what RequestMayHaveArrived needs to tell whether a charge is possible.
  EXPECT_THROW(ProcessTransactionExchange(env, "<Amount>1</Amount>"), kj::AppError);
}

// Only the request is built here; nothing is posted. The body goes in as given, so its fields must
// already be encoded.
TEST(FormPost, RequestGoesToTheTransactEndpoint) {
  FakeEnvironment env;
  const HttpPostRequest r = BuildFormPostRequest(env, "amount=1&software_token_kj=k");
  EXPECT_EQ(r.url, "https://post.gateway.test/api/transact.php");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].name + ": " + r.headers[0].value,
            "Content-Type: application/x-www-form-urlencoded");
  EXPECT_EQ(r.headers[1].name + ": " + r.headers[1].value, "Connection: close");
  EXPECT_EQ(r.body, "amount=1&software_token_kj=k");
}

// The stored login contains "<", ">" and "&" on purpose, so a missing escape shows up in the
// expected fragments. GoogleTest makes a new object for each test, so changes to env do not carry
// over.
class VoidAuthTest : public ::testing::Test {
 protected:
  VoidAuthTest() {
    env.usernames["Acme"] = "gw<user>";
    env.passwords["Acme"] = "p&ss";
  }
  FakeEnvironment env;
};

// The element order is fixed. EngineCode is written for kCd and kOl but left out for kQvz, and the
// billing code follows the kind. The transaction id is escaped like the login.
TEST_F(VoidAuthTest, RequestByGatewayKind) {
  struct Case {
    kj::GatewayKind kind;
    const char* fragment;
  } cases[] = {
      {kj::GatewayKind::kQvz,
       "<TransactionType>void</TransactionType><GatewayUserName>gw&lt;user&gt;</GatewayUserName>"
       "<GatewayPassword>p&amp;ss</GatewayPassword><TransactionID>T-1&amp;2</TransactionID>"
       "<Billing_Code>QVZ_KJ</Billing_Code>"},
      {kj::GatewayKind::kCd,
       "<TransactionType>void</TransactionType><GatewayUserName>gw&lt;user&gt;</GatewayUserName>"
       "<GatewayPassword>p&amp;ss</GatewayPassword><TransactionID>T-1&amp;2</TransactionID>"
       "<EngineCode>CD</EngineCode><Billing_Code>CD_KJ</Billing_Code>"},
      {kj::GatewayKind::kOl,
       "<TransactionType>void</TransactionType><GatewayUserName>gw&lt;user&gt;</GatewayUserName>"
       "<GatewayPassword>p&amp;ss</GatewayPassword><TransactionID>T-1&amp;2</TransactionID>"
       "<EngineCode>OL</EngineCode><Billing_Code>OL_KJ</Billing_Code>"},
  };
  for (const Case& c : cases) {
    env.kind = c.kind;
    EXPECT_EQ(BuildVoidRequest(env, "T-1&2", "Acme"), c.fragment)
        << kj::GatewayProfileOf(c.kind).code;
  }
}

// The status is handed back as it came, so "3" is returned and not treated as an error. A reply
// without a readable status gives "", even with HTTP status 500.
TEST_F(VoidAuthTest, ReturnsTheGatewaysStatusCode) {
  struct Case {
    const char* what;
    HttpPostReply reply;
    const char* status;
  } cases[] = {
      {"accepted", Reply(200, Fixture("reply_approved.xml")), "1"},
      {"refused",
       Reply(200, "<?xml version=\"1.0\"?><e><b><r><x><STATUS_CODE>3</STATUS_CODE></x></r></b></e>"),
       "3"},
      {"no status element", Reply(200, Fixture("reply_declined_missing.xml")), ""},
      {"server error page", Reply(500, Fixture("reply_soap_fault.xml")), ""},
  };
  for (const Case& c : cases) {
    env.answer = [&](const HttpPostRequest&) { return c.reply; };
    // Posts pile up in the environment, so they are cleared to make posts[0] the request of this
    // row.
    env.posts.clear();
    EXPECT_EQ(VoidAuth(env, "4711", "Acme"), c.status) << c.what;
    ASSERT_EQ(env.posts.size(), 1u);
    EXPECT_EQ(env.posts[0].body,
              CreateProcessTransactionEnvelope(env, BuildVoidRequest(env, "4711", "Acme")));
  }
  // Checked once after all rows: an answer from the gateway, even a refusal or an error page, is
  // not reported as a failure.
  EXPECT_TRUE(env.errors.empty());
}

// An empty result has two causes, a reply without a status and no reply at all. Only the reported
// error tells them apart.
TEST_F(VoidAuthTest, UnreachableGatewayIsReportedAndGivesEmpty) {
  EXPECT_EQ(VoidAuth(env, "4711", "Acme"), "");
  ASSERT_EQ(env.errors.size(), 1u);
  EXPECT_EQ(env.errors[0].message,
            "a_PaymentFunctions - Encountered error on VoidAuth: host not reachable");
  EXPECT_EQ(env.errors[0].company, "Acme");
  // Number and source are those of the original exception, so the report still points to where the
  // failure began and not to VoidAuth.
  EXPECT_EQ(env.errors[0].number, -2146697211);
  EXPECT_EQ(env.errors[0].source, "FakeEnvironment");
}

// The result is false with empty arguments as well as with a name, a company and the flag set.
TEST(RecordLock, NeverLocked) {
  EXPECT_FALSE(IsCustomerRecordLocked("", "", false));
  EXPECT_FALSE(IsCustomerRecordLocked("Jane Doe", "Acme", true));
}

class CredentialCheckTest : public ::testing::Test {
 protected:
  FakeEnvironment env;
};

// The text decides when the status is 200: the exact marker "error_response" means invalid, and
// other text that is not empty means valid. A server error or an empty reply says nothing about
// the login, so it gives kError and is reported, but still gets a FAILURE audit line.
TEST_F(CredentialCheckTest, OutcomeByReply) {
  struct Case {
    const char* what;
    HttpPostReply reply;
    CredentialCheckOutcome outcome;
    const char* audit;  // result of the audit line
    bool reported;
  } cases[] = {
      {"report", Reply(200, "<nm_response><transaction/></nm_response>"),
       CredentialCheckOutcome::kValid, "SUCCESS", false},
      {"error marker", Reply(200, "<nm_response><error_response>Invalid Username</error_response>"),
       CredentialCheckOutcome::kInvalid, "FAILURE", false},
      {"marker in capitals is not one", Reply(200, "ERROR_RESPONSE"),
       CredentialCheckOutcome::kValid, "SUCCESS", false},
      {"server error", Reply(500, "Internal Server Error"), CredentialCheckOutcome::kError,
       "FAILURE", true},
      {"empty reply", Reply(200, ""), CredentialCheckOutcome::kError, "FAILURE", true},
  };
  for (const Case& c : cases) {
    // The lambda refers to the current row. It is used only within this pass and is replaced in
    // the next.
    env.answer = [&](const HttpPostRequest&) { return c.reply; };
    env.audits.clear();
    env.errors.clear();
    EXPECT_EQ(CheckCredentialsOutcome(env, "Acme", "typed", "pw"), c.outcome) << c.what;
    // The yes-or-no form must fold kInvalid and kError into false, so a caller that needs to tell
    // them apart has to use CheckCredentialsOutcome.
    EXPECT_EQ(CheckCredentials(env, "Acme", "typed", "pw"),
              c.outcome == CredentialCheckOutcome::kValid)
        << c.what;
    // Both calls above make their own check, so each row leaves two audit lines and, where a
    // failure is reported, two errors.
    ASSERT_EQ(env.audits.size(), 2u) << c.what;
    EXPECT_EQ(env.audits[0].result, c.audit) << c.what;
    EXPECT_EQ(env.errors.size(), c.reported ? 2u : 0u) << c.what;
  }
}

// The audit line names two users: the stored login of the company as the one acting, and the typed
// login as the object checked. They differ here so that a mix-up would show.
TEST_F(CredentialCheckTest, RequestAndAuditLine) {
  env.usernames["Acme"] = "stored-user";
  env.answer = [](const HttpPostRequest&) { return Reply(200, "ok"); };
  // The space, "&" and "=" are there to test the form encoding: they must arrive as "+", "%26" and
  // "%3D".
  EXPECT_TRUE(CheckCredentials(env, "Acme", "new user", "p&w=1"));
  ASSERT_EQ(env.posts.size(), 1u);
  const HttpPostRequest& sent = env.posts[0];
  EXPECT_EQ(sent.url, "https://query.gateway.test/api/query.php");
  ASSERT_EQ(sent.headers.size(), 2u);
  EXPECT_EQ(sent.headers[0].name + ": " + sent.headers[0].value,
            "Content-Type: application/x-www-form-urlencoded");
  EXPECT_EQ(sent.headers[1].name + ": " + sent.headers[1].value, "Connection: close");
  // Encoded, so the password cannot add or change a field; no software token.
  EXPECT_EQ(sent.body, "username=new+user&password=p%26w%3D1&report_type=mdf");
  ASSERT_EQ(env.audits.size(), 1u);
  const testing::AuditLine& a = env.audits[0];
  EXPECT_EQ(a.company, "Acme");
  EXPECT_EQ(a.user, "stored-user");
  EXPECT_EQ(a.event_type, "Validate Payment Gateway Credentials");
  EXPECT_EQ(a.result, "SUCCESS");
  EXPECT_EQ(a.origin, "SetupForm Form");
  EXPECT_EQ(a.affected_object, "User=new user");
}

// No login is stored for this company, and that must not stop the check or its audit line. The
// typed name is still recorded.
TEST_F(CredentialCheckTest, CompanyNotYetSetUpHasEmptyAuditUser) {
  env.answer = [](const HttpPostRequest&) { return Reply(200, "error_response"); };
  EXPECT_FALSE(CheckCredentials(env, "NewCo", "typed", "pw"));
  ASSERT_EQ(env.audits.size(), 1u);
  EXPECT_EQ(env.audits[0].user, "");
  EXPECT_EQ(env.audits[0].affected_object, "User=typed");
}

// Without any reply there is no result to audit, unlike an empty or failed reply, which still gets
// its FAILURE line. The outcome is kError, not kInvalid, as the login was never judged.
TEST_F(CredentialCheckTest, NoReplyIsReportedWithoutAuditLine) {
  EXPECT_EQ(CheckCredentialsOutcome(env, "Acme", "typed", "secret-pw"),
            CredentialCheckOutcome::kError);
  EXPECT_TRUE(env.audits.empty());
  ASSERT_EQ(env.errors.size(), 1u);
  EXPECT_EQ(env.errors[0].message,
            "a_PaymentFunctions - Encountered error on CheckCredentials: host not reachable");
  // The message goes into the error report, so the typed password must not appear in it.
  EXPECT_EQ(env.errors[0].message.find("secret-pw"), std::string::npos);
}

}  // namespace
}  // namespace a_PaymentFunctions
