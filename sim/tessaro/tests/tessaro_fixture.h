// A demo company in memory and a one-request round trip through the session manager, as the
// program makes it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sdk/session_manager.h"
#include "sim/tessaro/company.h"

namespace sim::tessaro::test {

using namespace platform::sdk;  // NOLINT: test brevity

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string DemoFixture() { return ReadFile(std::string(KJ_TESSARO_TESTDATA) + "/demo-company.xml"); }

class TessaroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    company_ = Company::Open(":memory:");
    company_->set_today(std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{12},
                                                    std::chrono::day{13}});
    company_->LoadFixture(DemoFixture());
    company_->ClearJournal();
  }

  // One round trip: a new session manager, connection, session, one message set with one
  // request, then the session ended and the connection closed.
  Response Run(RequestKind kind, const std::function<void(Request&)>& fill = {}) {
    KJSessionManager sm(company_->Connect());
    sm.OpenConnection("KJ-test", "Plenar");
    sm.BeginSession("", values::kOpenModeDoNotCare);
    MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
    Request& rq = set.Append(kind);
    if (fill) fill(rq);
    MsgSetResponse rs = sm.DoRequests(set);
    sm.EndSession();
    sm.CloseConnection();
    return rs.at(0);
  }

  // The values of one field across a query's records, in the order returned.
  static std::vector<std::string> Column(const Response& r, std::string_view field) {
    std::vector<std::string> out;
    if (const auto* list = r.list())
      for (const Record& rec : *list) out.push_back(rec.Get(field).value_or("<absent>"));
    return out;
  }

  // The first record of a query by full name (whole records).
  Record One(RequestKind kind, std::string_view full_name) {
    Response r = Run(kind, [&](Request& rq) { rq.fields().Add("FullName", full_name); });
    EXPECT_TRUE(r.list()) << full_name;
    return r.list() ? r.list()->front() : Record("Customer", Form::kRet);
  }

  Record Invoice(std::string_view ref_number) {
    Response r = Run(RequestKind::kInvoiceQuery, [&](Request& rq) {
      rq.fields().Add("RefNumber", ref_number);
      rq.fields().SetBool("IncludeLinkedTxns", true);
    });
    EXPECT_TRUE(r.list()) << ref_number;
    return r.list() ? r.list()->front() : Record("Invoice", Form::kRet);
  }

  std::shared_ptr<Company> company_;
};

}  // namespace sim::tessaro::test
