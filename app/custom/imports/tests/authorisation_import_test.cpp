// The authorisation import over a scripted gateway: which actions become rows, the match, void
// and stored record per row, what the rows hold (read back with the sqlite3 shell), the masked
// card number, and that a repeated run neither voids again nor adds a second stored record.
#include "app/custom/imports/authorisation_import.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/custom/imports/harnow_database.h"
#include "app/custom/imports/harnow_matcher.h"
#include "app/testing/reconcile_fixture.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace a_CustomerSpecific {
namespace {

constexpr char kCard[] = "4111111111111111";

std::string Transaction(const std::string& id, const std::string& order,
                        const std::string& condition, const std::string& actions) {
  return "<transaction><transaction_id>" + id + "</transaction_id><condition>" + condition +
         "</condition><order_id>" + order +
         "</order_id><first_name>Ann</first_name><last_name>Lee</last_name><company>Acme</company>"
         "<cc_number>xxxxxxxxxxxx1111</cc_number><cc_exp>1228</cc_exp>" +
         actions + "</transaction>\n";
}
std::string Action(const std::string& type, const std::string& amount = "25.00") {
  return "<action><amount>" + amount + "</amount><action_type>" + type +
         "</action_type><date>20261201093000</date><success>1</success><response_text>OK"
         "</response_text><batch_id>0</batch_id><processor_batch_id>7</processor_batch_id>"
         "</action>";
}

// Answers as a gateway would and counts what it was asked.
class ScriptedActions : public AuthorisationActions {
 public:
  std::map<std::string, std::string> customers;  // order id -> matched name
  std::set<std::string> refuse_stored_record;    // transaction ids
  std::vector<std::string> calls;

  std::string MatchCustomer(const std::string&, const AuthorisationCustomer& c) override {
    calls.push_back("match " + c.transaction_id);
    auto it = customers.find(c.order_id);
    return it == customers.end() ? "" : it->second;
  }
  a_PaymentFunctions::CardFetchResult FetchCardNumber(const std::string&,
                                                      const std::string& id) override {
    calls.push_back("fetch " + id);
    return {a_PaymentFunctions::SecretText(kCard), true};
  }
  std::string VoidAuth(const std::string& id, const std::string&) override {
    calls.push_back("void " + id);
    return "1";
  }
  a_PaymentFunctions::VaultEntryResult AddStoredRecord(
      const std::string&, const a_PaymentFunctions::VaultEntryRequest& r) override {
    calls.push_back("store " + r.card_expiry + " " + r.first_name.value_or("?"));
    EXPECT_EQ(r.card_number ? r.card_number->reveal() : "", kCard);
    a_PaymentFunctions::VaultEntryResult result;
    result.status_code = "1";
    if (refuse_stored_record.count(r.last_name.value_or(""))) {
      result.status_code = "3";
      result.status_msg = "Duplicate record 'x'";
      return result;
    }
    result.ok = true;
    result.id = "V" + std::to_string(++next_id_);
    return result;
  }

 private:
  int next_id_ = 0;
};

class AuthorisationImportTest : public kj::testing::ReconcileFixture {
 protected:
  AuthorisationImportTest() {
    // Order 1000 of shop customer 77 with two detail lines.
    const std::string path = CreateHarnowDatabaseFor(true, kCompany);
    auto db = platform::db::Database::Open(platform::win::ToNativePath(path));
    db.Execute("insert into ORDERDETAILS(orderdetailid,orderid,productcode,productname,quantity,"
               "productprice) values('1','1000','SKU-A','A',1,2), ('2','1000','SKU''B','B',1,3)");
  }

  void Import(const std::string& reply, bool create_records = true) {
    AuthorisationImport(side_, messages_, actions_).Write(reply, kCompany, create_records, "1000");
  }
  bool Shown(const std::string& line) const {
    return std::find(messages_.shown.begin(), messages_.shown.end(), line) !=
           messages_.shown.end();
  }

  ScriptedActions actions_;
};

std::string Reply() {
  return "<nm_response>" + Transaction("501", "1000", "pending", Action("auth") + Action("capture")) +
         Transaction("502", "1001", "pending", Action("auth", "9.99")) +
         Transaction("503", "999", "pending", Action("auth")) +
         Transaction("504", "1002", "failed", Action("auth")) + "</nm_response>";
}

TEST_F(AuthorisationImportTest, KeptAuthorisationsBecomeRowsWithMatchVoidAndStoredRecord) {
  actions_.customers = {{"1000", "O'Hara Lodge"}};
  Import(Reply());

  EXPECT_EQ(actions_.calls, (std::vector<std::string>{"match 501", "fetch 501", "void 501",
                                                      "store 1228 Ann", "match 502", "fetch 502",
                                                      "store 1228 Ann"}));
  EXPECT_EQ(Sql("select customername||'|'||transaction_id||'|'||typeof(transaction_id)||'|'||"
                "order_id||'|'||sritem||'|'||cc_number||'|'||customerid||'|'||amount||'|'||"
                "action_type||'|'||success||'|'||typeof(success)||'|'||processor_batch_id"
                " from gatewaydata order by id"),
            "O'Hara Lodge|501|text|1000|SKU-A, SKU'B|4***********1111|V1|25.00|auth|1|text|7\n"
            "|502|text|1001||4***********1111|V2|9.99|auth|1|text|7");
  for (const char* line : {"SYNC:  Scannning Transactions.",
                           "Reading Transaction # 1 of 4.  Trans ID: 501",
                           "Void requested for Trans ID: 501",
                           "Trans ID: 501 is action type=capture.  Skipping record.",
                           "Trans ID: 503 is not in order number range.  Skipping record.",
                           "Trans ID: 504 is a failed transaction.  Skipping record.",
                           "SYNC:  Reading data from Gateway COMPLETE."}) {
    EXPECT_TRUE(Shown(line)) << line;
  }
  EXPECT_TRUE(Errors().empty());
  // The full number is nowhere on disk.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(kj::testing::ReadFileBytes(entry.path()).find(kCard), std::string::npos)
        << entry.path();
  }
}

TEST_F(AuthorisationImportTest, ARepeatedRunNeitherVoidsNorStoresAgain) {
  actions_.customers = {{"1000", "Lodge"}};
  Import(Reply());
  actions_.calls.clear();
  Import(Reply());  // as after a run that ended before it recorded the authorisations
  EXPECT_EQ(actions_.calls,
            (std::vector<std::string>{"match 501", "fetch 501", "match 502", "fetch 502"}));
  EXPECT_EQ(Sql("select transaction_id||'|'||customerid from gatewaydata order by id"),
            "501|V1\n502|V2\n501|V1\n502|V2");

  // Once the run has recorded an authorisation, it is skipped before any gateway call.
  side_.WriteTransactionToSQLite("0", "SalesOrder", "501", kCompany, "0", "25.00");
  actions_.calls.clear();
  Import(Reply());
  EXPECT_TRUE(Shown("Trans ID: 501, action type=auth already processed.  Skipping record."));
  EXPECT_EQ(actions_.calls, (std::vector<std::string>{"match 502", "fetch 502"}));
}

TEST_F(AuthorisationImportTest, ARefusedStoredRecordIsReportedAndLeavesNoId) {
  actions_.refuse_stored_record = {"Lee"};
  Import(Reply());
  EXPECT_EQ(Sql("select transaction_id||'|'||customerid||'|'||customername from gatewaydata"
                " order by id"),
            "501||\n502||");
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_NE(Errors()[0].find("the stored record for Trans ID: 501 was not added: Duplicate"),
            std::string::npos)
      << Errors()[0];
  // Nothing was stored, so a later run may try again.
  actions_.refuse_stored_record.clear();
  actions_.calls.clear();
  Import(Reply());
  EXPECT_EQ(actions_.calls.size(), 6u);
}

TEST_F(AuthorisationImportTest, WithoutTheFlagNoStoredRecordAndNoCustomeridColumn) {
  Import(Reply(), /*create_records=*/false);
  EXPECT_EQ(actions_.calls,
            (std::vector<std::string>{"match 501", "fetch 501", "match 502", "fetch 502"}));
  EXPECT_EQ(Sql("select typeof(customerid) from gatewaydata"), "null\nnull");
}

TEST_F(AuthorisationImportTest, HarnowMatchByAccountNumber) {
  auto db = platform::db::Database::Open(
      platform::win::ToNativePath(HarnowDatabasePath(kCompany)));
  db.Execute("insert into ORDERS(OrderID,CustomerID) values('1000','77'), ('1001','78')");
  db.Execute("insert into CUSTOMERS(CustomerID,EmailAddress) values('77','a@b.c')");
  Copy({kj::testing::Customer("O'Hara Lodge", "", "Ann", "O'Hara", "", "", "77"),
        kj::testing::Customer("Li", "", "Bo", "Li", "", "", "78")},
       /*account_numbers=*/true);
  EXPECT_EQ(MatchCustomers(side_, messages_, kCompany, "1000", "501"), "O'Hara Lodge");
  EXPECT_TRUE(Shown("Customer Match Found by Account Number.  Transaction ID:501"));
  // Shop customer 78 was not imported, order 5 does not exist.
  EXPECT_EQ(MatchCustomers(side_, messages_, kCompany, "1001", "502"), "");
  EXPECT_EQ(MatchCustomers(side_, messages_, kCompany, "5", "503"), "");
  EXPECT_TRUE(Errors().empty());
}

TEST(MaskedCardNumberTest, KeepsFirstDigitAndLastFour) {
  EXPECT_EQ(MaskedCardNumber("4111111111111111"), "4***********1111");
  EXPECT_EQ(MaskedCardNumber("371449635398431"), "3**********8431");
  EXPECT_EQ(MaskedCardNumber("12345"), "");
  EXPECT_EQ(MaskedCardNumber(""), "");
}

}  // namespace
}  // namespace a_CustomerSpecific
