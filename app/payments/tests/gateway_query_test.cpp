#include "app/payments/gateway_query.h"

#include <gtest/gtest.h>

#include <string>

#include "app/payments/envelope.h"
#include "app/testing/fake_environment.h"
#include "app/testing/outside_tool.h"
#include "recording_writer.h"

namespace a_PaymentFunctions {
namespace {

using testing::FakeEnvironment;
using testing::FakeHistoryServices;
using testing::RecordingWriter;

constexpr char kCompany[] = "Acme";

class GatewayQueryTest : public ::testing::Test {
 protected:
  GatewayQueryTest() {
    env.usernames[kCompany] = "u&1=<x>";
    env.passwords[kCompany] = "p w%";
    env.machine_keys[kCompany] = "mk-7f3a";
  }
  FakeEnvironment env;
  FakeHistoryServices services;
  RecordingWriter writer;
};

std::string SoapResult(const std::string& escaped_result) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<TransactionAPIResponse xmlns=\"https://qvz.gateway.test/kelapi/\"><TransactionAPIResult>" +
         escaped_result +
         "</TransactionAPIResult></TransactionAPIResponse></soap:Body></soap:Envelope>";
}

HttpPostReply Reply(long status, std::string text, std::string type = "text/xml") {
  return HttpPostReply{status, std::move(text), std::move(type)};
}

TEST_F(GatewayQueryTest, TransactionAPIGoldenBytes) {
  const std::string fragment =
      "<GatewayUsername>u&amp;1=&lt;x&gt;</GatewayUsername><GatewayPassword>p w%</GatewayPassword>"
      "<AccountNumber>ACCT-9</AccountNumber> <TransactionAPIKey>sk&amp;&lt;1&gt;"
      "</TransactionAPIKey> <StartDate>12/1/2026</StartDate>";
  EXPECT_EQ(BuildTransactionAPIFragment(env, services, kCompany, "12/1/2026"), fragment);

  // The operation lives on the kind-QVZ host whatever kind asks.
  env.kind = kj::GatewayKind::kOl;
  const HttpPostRequest r = BuildTransactionAPIRequest(env, services, kCompany, "12/1/2026");
  EXPECT_EQ(r.url, "https://qvz.gateway.test/kelapi/rox.asmx");
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[0].name + "=" + r.headers[0].value, "Content-Type=text/xml");
  EXPECT_EQ(r.headers[1].name + "=" + r.headers[1].value, "Connection=close");
  EXPECT_EQ(r.headers[2].name + "=" + r.headers[2].value,
            "SOAPAction=https://qvz.gateway.test/kelapi/TransactionAPI");
  EXPECT_EQ(r.body,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
            "<TransactionAPI xmlns=\"https://qvz.gateway.test/kelapi/\"><objparameters>" +
                fragment + "</objparameters></TransactionAPI></soap:Body></soap:Envelope>");
  // An independent reader gets the values back exactly.
  EXPECT_EQ(testing::Xmllint("string(//*[local-name()='GatewayUsername'])", r.body), "u&1=<x>");
  EXPECT_EQ(testing::Xmllint("string(//*[local-name()='TransactionAPIKey'])", r.body), "sk&<1>");
}

TEST_F(GatewayQueryTest, QueryBodyGoldenBytes) {
  EXPECT_EQ(QueryPostString(env, kCompany, "12/1/2026", ""),
            "username=u%261%3D%3Cx%3E&password=p+w%25&start_date=20261201000000&"
            "software_token_kj=mk-7f3a");
  EXPECT_EQ(QueryPostString(env, kCompany, "3/5/2026 2:04:09 PM", "12/31/2026"),
            "username=u%261%3D%3Cx%3E&password=p+w%25&start_date=20260305140409&"
            "end_date=20261231235959&software_token_kj=mk-7f3a");
  EXPECT_TRUE(env.errors.empty());

  const HttpPostRequest r = BuildQueryRequest(env, "b");
  EXPECT_EQ(r.url, "https://query.gateway.test/api/query.php");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].value, "application/x-www-form-urlencoded");
  EXPECT_EQ(r.headers[1].value, "close");
}

TEST_F(GatewayQueryTest, UnreadableDatesAreReportedAndGiveNoBody) {
  for (const auto& [start, end] : {std::pair{"31/12/2026", ""}, {"", ""}, {"12/1/2026", "soon"}}) {
    env.errors.clear();
    EXPECT_EQ(QueryPostString(env, kCompany, start, end), "") << start << end;
    ASSERT_EQ(env.errors.size(), 1u);
    EXPECT_EQ(env.errors[0].message.rfind(
                  "a_PaymentFunctions - Encountered error on QueryPostString: Type mismatch", 0),
              0u)
        << env.errors[0].message;
    EXPECT_EQ(env.errors[0].number, 13);
  }
}

TEST(GatewayDates, EnteredDatesMonthBeforeDay) {
  const struct {
    const char* text;
    std::optional<GatewayDateTime> want;
  } cases[] = {
      {"3/5/2026", GatewayDateTime{2026, 3, 5, 0, 0, 0}},
      {" 03/05/26 ", GatewayDateTime{2026, 3, 5, 0, 0, 0}},
      {"3-5-2026", GatewayDateTime{2026, 3, 5, 0, 0, 0}},
      {"2026-03-05", GatewayDateTime{2026, 3, 5, 0, 0, 0}},
      {"2/29/2024", GatewayDateTime{2024, 2, 29, 0, 0, 0}},
      {"12/13/2026 2:02:03 PM", GatewayDateTime{2026, 12, 13, 14, 2, 3}},
      {"12/13/2026 12:00 am", GatewayDateTime{2026, 12, 13, 0, 0, 0}},
      {"12/13/2026 12:30PM", GatewayDateTime{2026, 12, 13, 12, 30, 0}},
      {"12/13/2026 23:59:59", GatewayDateTime{2026, 12, 13, 23, 59, 59}},
      {"13/5/2026", std::nullopt},
      {"2/30/2026", std::nullopt},
      {"2/29/2025", std::nullopt},
      {"5.3.2026", std::nullopt},
      {"3/5-2026", std::nullopt},
      {"3/5/202", std::nullopt},
      {"3/5/2026x", std::nullopt},
      {"3/5/2026 25:00", std::nullopt},
      {"3/5/2026 13:00 PM", std::nullopt},
      {"3/5/2026 1:5", std::nullopt},
      {"20260305", std::nullopt},
      {"", std::nullopt},
      {"tomorrow", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadEnteredDate(c.text), c.want) << c.text;
}

TEST(GatewayDates, ConvertGatewayDate) {
  const GatewayDateTime march5{2026, 3, 5, 0, 0, 0};
  const struct {
    const char* text;
    bool converts;
    bool kept_as_text;
  } cases[] = {
      {"20260305", true, false},       {"20260305143000", true, false},
      {"3/5/2026", true, true},        {"2026-03-05", true, true},
      {"20261305", false, false},      {"2026030514", false, false},
      {"20260305256000", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    const auto got = ConvertGatewayDate(c.text);
    ASSERT_EQ(got.has_value(), c.converts) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->date, march5) << c.text;
    EXPECT_EQ(got->text.has_value(), c.kept_as_text) << c.text;
    if (got->text) {
      EXPECT_EQ(*got->text, c.text);
    }
  }
}

TEST_F(GatewayQueryTest, QvzResultIsFullyUnescapedWithApostrophes) {
  // The list as the gateway wrote it (an XML text of its own), escaped into the result.
  const std::string list =
      "<transactions><transaction><id>7</id><company>O'Neil &amp; \"Sons\"</company>"
      "</transaction></transactions>";
  const std::string escaped =
      "&lt;transactions&gt;&lt;transaction&gt;&lt;id&gt;7&lt;/id&gt;&lt;company&gt;O&apos;Neil "
      "&amp;amp; &quot;Sons&#34;&lt;/company&gt;&lt;/transaction&gt;&lt;/transactions&#x3E;";
  env.answer = [&](const HttpPostRequest&) { return Reply(200, SoapResult(escaped)); };
  EXPECT_TRUE(BuildSyncArrayQVZ(env, services, writer, kCompany, "12/1/2026"));
  EXPECT_TRUE(env.errors.empty());
  ASSERT_EQ(writer.calls.size(), 1u);
  EXPECT_EQ(writer.calls[0].writer, "qvz");
  EXPECT_EQ(writer.calls[0].text, list);
  EXPECT_EQ(writer.calls[0].company, kCompany);
  EXPECT_EQ(services.lines, std::vector<std::string>{"SYNC:  Reading data from Gateway."});
  ASSERT_EQ(env.posts.size(), 1u);
  EXPECT_EQ(env.posts[0].body, BuildTransactionAPIRequest(env, services, kCompany, "12/1/2026").body);
}

TEST_F(GatewayQueryTest, QueryRepliesAreHandedOnUnchanged) {
  const std::string reply =
      "<?xml version=\"1.0\"?>\n<nm_response><transaction><transaction_id>9</transaction_id>"
      "<company>A &amp; B</company><action><action_type>auth</action_type></action>"
      "</transaction></nm_response>\n";
  env.answer = [&](const HttpPostRequest&) { return Reply(200, reply); };
  EXPECT_TRUE(BuildSyncArray(env, services, writer, kCompany, "12/1/2026"));
  EXPECT_TRUE(BuildSyncArrayAUTHOnly(env, services, writer, kCompany, "12/6/2026", true, "1042"));
  EXPECT_TRUE(env.errors.empty());
  ASSERT_EQ(writer.calls.size(), 2u);
  EXPECT_EQ(writer.calls[0].writer, "query");
  EXPECT_EQ(writer.calls[0].text, reply);
  EXPECT_EQ(writer.calls[1].writer, "auth");
  EXPECT_EQ(writer.calls[1].text, reply);
  EXPECT_TRUE(writer.calls[1].create_records);
  EXPECT_EQ(writer.calls[1].lowest_order_number, "1042");
  ASSERT_EQ(env.posts.size(), 2u);
  EXPECT_EQ(env.posts[1].body, QueryPostString(env, kCompany, "12/6/2026", ""));
  EXPECT_EQ(env.posts[1].url, "https://query.gateway.test/api/query.php");
}

// Every error reply is reported under the fetch's name and nothing reaches the writer.
TEST_F(GatewayQueryTest, ErrorRepliesAreReportedAndHandNothingOn) {
  const std::string fault =
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
      "envelope/\"><soap:Body><soap:Fault><faultcode>soap:Server</faultcode><faultstring>down"
      "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
  const std::string whole = SoapResult("&lt;transactions&gt;&lt;/transactions&gt;");
  const struct {
    const char* name;
    bool qvz;
    std::optional<HttpPostReply> reply;  // none: no reply at all
  } cases[] = {
      {"qvz fault", true, Reply(500, fault)},
      {"qvz fault with 200", true, Reply(200, fault)},
      {"qvz 500 html", true, Reply(500, "<html>oops</html>", "text/html")},
      {"qvz empty", true, Reply(200, "")},
      {"qvz truncated", true, Reply(200, whole.substr(0, whole.size() / 2))},
      {"qvz error text", true, Reply(200, SoapResult("ERROR: Authentication Failed"))},
      {"qvz list cut short", true,
       Reply(200, SoapResult("&lt;transactions&gt;&lt;transaction&gt;&lt;id&gt;1"))},
      {"qvz no result", true,
       Reply(200, "<?xml version=\"1.0\"?><Envelope><Body/></Envelope>")},
      {"qvz no reply", true, std::nullopt},
      {"query 500", false, Reply(500, "<nm_response></nm_response>")},
      {"query empty", false, Reply(200, "")},
      {"query truncated", false, Reply(200, "<nm_response><transaction><transaction_id>1")},
      {"query error", false,
       Reply(200, "<nm_response><error_response>Invalid Username</error_response></nm_response>")},
      {"query no reply", false, std::nullopt},
  };
  for (const auto& c : cases) {
    for (int variant = 0; variant < (c.qvz ? 1 : 2); ++variant) {
      env.errors.clear();
      writer.calls.clear();
      env.answer = nullptr;
      if (c.reply) env.answer = [&](const HttpPostRequest&) { return *c.reply; };
      bool handed;
      std::string routine;
      if (c.qvz) {
        handed = BuildSyncArrayQVZ(env, services, writer, kCompany, "12/1/2026");
        routine = "BuildSyncArrayQVZ";
      } else if (variant == 0) {
        handed = BuildSyncArray(env, services, writer, kCompany, "12/1/2026");
        routine = "BuildSyncArray";
      } else {
        handed = BuildSyncArrayAUTHOnly(env, services, writer, kCompany, "12/1/2026", true, "1");
        routine = "BuildSyncArrayAUTHOnly";
      }
      EXPECT_FALSE(handed) << c.name;
      EXPECT_TRUE(writer.calls.empty()) << c.name;
      ASSERT_EQ(env.errors.size(), 1u) << c.name;
      EXPECT_EQ(env.errors[0].message.rfind(
                    "a_PaymentFunctions - Encountered error on " + routine + ": ", 0),
                0u)
          << c.name << ": " << env.errors[0].message;
      EXPECT_EQ(env.errors[0].company, kCompany);
      if (std::string(c.name).rfind("qvz fault", 0) == 0) {
        EXPECT_NE(env.errors[0].message.find("fault: down"), std::string::npos)
            << env.errors[0].message;
      }
    }
  }
}

TEST_F(GatewayQueryTest, UnreadableStartDatePostsNothing) {
  env.answer = [&](const HttpPostRequest&) { return Reply(200, "<nm_response/>"); };
  EXPECT_FALSE(BuildSyncArrayQVZ(env, services, writer, kCompany, "31/12/2026"));
  EXPECT_FALSE(BuildSyncArray(env, services, writer, kCompany, "next week"));
  EXPECT_FALSE(BuildSyncArrayAUTHOnly(env, services, writer, kCompany, "", true, "1"));
  EXPECT_TRUE(env.posts.empty());
  EXPECT_TRUE(writer.calls.empty());
  ASSERT_EQ(env.errors.size(), 3u);
  EXPECT_NE(env.errors[1].message.find("BuildSyncArray: Type mismatch"), std::string::npos);
}

TEST_F(GatewayQueryTest, WriterFailureIsReported) {
  env.answer = [&](const HttpPostRequest&) { return Reply(200, "<nm_response/>"); };
  writer.answer = kj::base::Status(77, "WriteDataSetTOSQLite", "disk full");
  EXPECT_FALSE(BuildSyncArray(env, services, writer, kCompany, "12/1/2026"));
  ASSERT_EQ(env.errors.size(), 1u);
  EXPECT_EQ(env.errors[0].message,
            "a_PaymentFunctions - Encountered error on BuildSyncArray: disk full");
  EXPECT_EQ(env.errors[0].number, 77);
}

}  // namespace
}  // namespace a_PaymentFunctions
