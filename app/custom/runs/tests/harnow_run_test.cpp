// The Harnow run over scripted Tessaro and gateway steps, with the real order import, side
// databases, authorisation import and matcher: which sales orders are made from what, the
// closing messages, what the next run skips, and a cancel.
#include "app/custom/runs/harnow_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>
#include <variant>

#include "app/custom/imports/authorisation_import.h"
#include "app/custom/imports/harnow_matcher.h"
#include "app/shell/app_error.h"
#include "app/testing/reconcile_fixture.h"

namespace a_CustomerSpecific {
namespace {

constexpr char kOk[] = "OK";

// Builds one pending authorisation whose amount, name, expiry and date are fixed, so that only the
// two ids vary. The date 20261201093000 and the amount 25.00 come back in the expected sales
// orders and transaction rows below. Both ids go into the XML as they are, without escaping.
std::string AuthTransaction(const std::string& id, const std::string& order) {
  return "<transaction><transaction_id>" + id + "</transaction_id><condition>pending</condition>"
         "<order_id>" + order + "</order_id><first_name>Ann</first_name><cc_exp>1228</cc_exp>"
         "<action><amount>25.00</amount><action_type>auth</action_type><date>20261201093000"
         "</date><success>1</success></action></transaction>";
}

// One object answers both interfaces, so what the run asks for and what the authorisation import
// asks for land in the same call list, in their true order. The import and the matcher behind it
// are the real ones; the other answers are scripted. It keeps references only, so the side
// database and the messages must outlive it.
class ScriptedSteps : public HarnowRunSteps, public AuthorisationActions {
 public:
  ScriptedSteps(const kj::sidedb::SideDatabase& side, kj::reconcile::SyncMessages& messages)
      : side_(side), messages_(messages) {}

  // Any other value declines the boxes that MsgBox lets be declined.
  std::string answer = kOk;
  // The gateway's XML, handed to the real import on each run; it is not used up, so a second run
  // gets the same transactions again.
  std::string reply;
  // Boxes are kept as "title: prompt" and orders as "order customer transaction date". Sales
  // orders are left out of the call list.
  std::vector<std::string> boxes, calls, orders;

  int MsgBox(const std::string& prompt, int buttons, const std::string& title) override {
    boxes.push_back(title + ": " + prompt);
    // Only a box asked with buttons equal to 1 can return 2, and only when the answer is not OK.
    // With "Cancel" the confirmation is therefore declined, while the closing box still returns 1.
    return buttons == 1 && answer != kOk ? 2 : 1;
  }
  std::string Brand() override { return "Plenar"; }
  void CopyCustomers(const std::string&) override { calls.push_back("copy"); }
  // The call is recorded before the import starts, because Write is given this same object and
  // calls back into it: the fetch, void and store entries then follow "import" in the list.
  void ImportAuthorisations(const std::string& company, const std::string& start,
                            const std::string& starting) override {
    calls.push_back("import " + start + " " + starting);
    AuthorisationImport(side_, messages_, *this).Write(reply, company, true, starting);
  }
  // The application's answer to the stored-record write (it may also throw).
  std::function<int()> vault_answer = [] { return 0; };
  // Recorded before the answer is asked for, so a throwing vault_answer still leaves its call in
  // the list.
  int UpdateVaultID(const std::string& id, const std::string& customer,
                    const std::string&) override {
    calls.push_back("vault " + id + " " + customer);
    return vault_answer();
  }
  std::string CreateSalesOrder(const std::string& trans_id, const std::string&,
                               const std::string& customer,
                               const a_PaymentFunctions::TxnDateValue& date,
                               const std::string& order_id) override {
    // A date held as text came with an authorisation and is recorded as it is. The variant's other
    // alternative is recorded as "today", which keeps the expected values free of the real date.
    const std::string when = std::holds_alternative<std::string>(date)
                                 ? std::get<std::string>(date)
                                 : "today";
    orders.push_back(order_id + " " + customer + " " + trans_id + " " + when);
    return "TXN-" + order_id;
  }

  // Uses the real matcher, which gets the order and transaction ids but not the name in the
  // authorisation.
  std::string MatchCustomer(const std::string& company, const AuthorisationCustomer& c) override {
    return MatchCustomers(side_, messages_, company, c.order_id, c.transaction_id);
  }
  a_PaymentFunctions::CardFetchResult FetchCardNumber(const std::string&,
                                                      const std::string& id) override {
    calls.push_back("fetch " + id);
    return {a_PaymentFunctions::SecretText("4111111111111111"), true};
  }
  std::string VoidAuth(const std::string& id, const std::string&) override {
    calls.push_back("void " + id);
    return "1";
  }
  a_PaymentFunctions::VaultEntryResult AddStoredRecord(
      const std::string&, const a_PaymentFunctions::VaultEntryRequest&) override {
    calls.push_back("store");
    a_PaymentFunctions::VaultEntryResult r;
    r.ok = true;
    r.status_code = "1";
    // Ids count up over the life of the object: the first stored record is V1, the second V2. That
    // is how a test can tell which record a later vault call refers to.
    r.id = "V" + std::to_string(++stored_);
    return r;
  }

 private:
  const kj::sidedb::SideDatabase& side_;
  kj::reconcile::SyncMessages& messages_;
  int stored_ = 0;
};

class HarnowRunTest : public kj::testing::ReconcileFixture {
 protected:
  // The order database's two exports: its detail rows and its order rows, under their headers.
  static void WriteOrders(const std::filesystem::path& folder, std::string_view details,
                          std::string_view orders) {
    // The stream is a temporary, so the file is closed and complete at the end of the statement,
    // before a run reads it. Opening it this way replaces an existing file, which lets a test swap
    // the constructor's orders for its own.
    std::ofstream(folder / "d.csv")
        << "orderid,orderdetailid,productcode,productname,quantity,productprice\n"
        << details;
    std::ofstream(folder / "o.csv")
        << "OrderID,CustomerID,BillingCompanyName,BillingFirstName,BillingLastName,"
           "BillingAddress1,BillingAddress2,BillingCity,BillingState,BillingPostalCode,"
           "BillingCountry,BillingPhoneNumber,ShipCompanyName,ShipFirstName,ShipLastName,"
           "ShipAddress1,ShipAddress2,ShipCity,ShipState,ShipPostalCode,ShipCountry,"
           "ShipPhoneNumber,ponum,custom_field_po,orderstatus,order_comments\n"
        << orders;
  }

  // Five orders cover the cases. 1000 and 1002 have detail rows and a known customer, 77; 1001 and
  // 1003 have no detail rows; 1004 has one, but its customer 99 is not among the exported
  // customers. Only 1000 and 1002 are expected to become sales orders.
  HarnowRunTest() {
    const auto folder = root() / "exports";
    std::filesystem::create_directories(folder);
    WriteOrders(folder, "1000,1,SKU-A,A,1,25\n1002,2,SKU-B,B,2,5\n1004,3,SKU-C,C,1,1\n",
                "1000,77,,,,,,,,,,,,,,,,,,,,,,,New,\n1001,78,,,,,,,,,,,,,,,,,,,,,,,New,\n"
                "1002,77,,,,,,,,,,,,,,,,,,,,,,,New,\n1003,77,,,,,,,,,,,,,,,,,,,,,,,New,\n"
                "1004,99,,,,,,,,,,,,,,,,,,,,,,,New,\n");
    std::ofstream(folder / "c.csv")
        << "CustomerID,FirstName,LastName,CompanyName,BillingAddress1,BillingAddress2,City,"
           "State,PostalCode,Country,PhoneNumber,FaxNumber,EmailAddress,custom_field_custom1,"
           "custom_field_custom2,custom_field_custom3,custom_field_custom4,custom_field_custom5\n"
           "77,Ann,OHara,,,,,,,,,,ann@example.com,,,,,\n78,Bo,Li,,,,,,,,,,,,,,,\n";
    const std::string dir = folder.string() + "/";
    files_ = {{dir, "d.csv"}, {dir, "o.csv"}, {dir, "c.csv"}};
    // Only 1000 and 1001 are authorised. 1002 is left out on purpose, to show an order made
    // without an authorisation.
    steps_.reply = "<r>" + AuthTransaction("501", "1000") + AuthTransaction("502", "1001") + "</r>";
  }

  // The time and the starting number are fixed, so the recorded import call can be compared word
  // for word.
  void Run() {
    RunHarnowLodgeProcess(steps_, side_, messages_, kCompany, files_, "2026-12-06 14:02:03",
                          "1000");
  }
  // kjcustomers as the copy leaves it, once the run has emptied the table.
  void CopyCustomersAfterClearing() {
    // The last arguments, 77 and 78, are the CustomerID values of the exported customers. The name
    // O'Hara Lodge carries an apostrophe through the matching and the stored rows, and differs
    // from the last name OHara.
    Copy({kj::testing::Customer("O'Hara Lodge", "", "Ann", "OHara", "", "", "77"),
          kj::testing::Customer("Li", "", "Bo", "Li", "", "", "78")},
         /*account_numbers=*/true);
  }

  HarnowOrderFiles files_;
  ScriptedSteps steps_{side_, messages_};
};

// The copy step is scripted, so the test fills kjcustomers the moment the run asks for it.
class CopyingSteps : public ScriptedSteps {
 public:
  using ScriptedSteps::ScriptedSteps;
  // Must be set before a run: calling an empty std::function throws.
  std::function<void()> on_copy;
  void CopyCustomers(const std::string& c) override {
    ScriptedSteps::CopyCustomers(c);
    on_copy();
  }
};

// Drives copying_ instead of the base class's steps_, from which it takes only the reply. Run is
// not virtual: this one hides the base version, so the tests of this fixture get the copying steps
// simply by calling Run.
class HarnowRunFlowTest : public HarnowRunTest {
 protected:
  HarnowRunFlowTest() {
    copying_.reply = steps_.reply;
    copying_.on_copy = [this] { CopyCustomersAfterClearing(); };
  }
  void Run() {
    RunHarnowLodgeProcess(copying_, side_, messages_, kCompany, files_, "2026-12-06 14:02:03",
                          "1000");
  }
  CopyingSteps copying_{side_, messages_};
};

TEST_F(HarnowRunFlowTest, SalesOrdersVoidsStoredRecordsAndTheUnmatchedList) {
  Run();
  // Both authorisations are imported before the first vault call. 501 is fetched, voided and
  // stored, and its record V1 then gets the customer. 502 belongs to the unmatched order 1001, so
  // it is fetched and stored but neither voided nor given a customer.
  EXPECT_EQ(copying_.calls,
            (std::vector<std::string>{"copy", "import 2026-12-06 14:02:03 1000", "fetch 501",
                                      "void 501", "store", "fetch 502", "store",
                                      "vault V1 O'Hara Lodge"}));
  // 1000 carries its authorisation's id and date. 1002 has no authorisation and goes out with
  // transaction 0 and today's date.
  EXPECT_EQ(copying_.orders, (std::vector<std::string>{"1000 O'Hara Lodge 501 20261201093000",
                                                       "1002 O'Hara Lodge 0 today"}));
  EXPECT_EQ(copying_.boxes,
            (std::vector<std::string>{
                std::string("Plenar KJ: ") + kHarnowConfirmation,
                "Plenar KJ: A customer match could not be found for the following orders.  These "
                "orders were not imported:  \r\n1001",
                "Plenar KJ: Done!"}));
  // Both authorisations are recorded, 502 too, although its order 1001 was not made.
  EXPECT_EQ(Sql("select refnum||'|'||reftype||'|'||transid||'|'||batchid||'|'||amount"
                " from transactions order by id"),
            "0|SalesOrder|501|0|25.00\n0|SalesOrder|502|0|25.00");
  EXPECT_TRUE(Errors().empty());

  // The next run skips both authorisations before any gateway call.
  copying_.calls.clear();
  copying_.orders.clear();
  copying_.boxes.clear();
  Run();
  // The reply is the same as before, yet nothing is fetched, voided or stored a second time.
  EXPECT_EQ(copying_.calls,
            (std::vector<std::string>{"copy", "import 2026-12-06 14:02:03 1000"}));
  EXPECT_EQ(Sql("select count(*) from gatewaydata"), "0");
}

// An order is listed by its whole number: an authorised order 11012 holds the numbers 1012 and
// 1101 within it, and each of those orders, without an authorisation of its own, still gets its
// sales order.
TEST_F(HarnowRunFlowTest, AnOrderIsListedByItsWholeNumberNotAsPartOfAnother) {
  const auto folder = root() / "exports";
  // Replaces the details and orders only; the customer export from the constructor stays, so
  // customer 77 is still known.
  WriteOrders(folder, "11012,1,SKU-A,A,1,25\n1012,2,SKU-B,B,2,5\n1101,3,SKU-C,C,1,1\n",
              "11012,77,,,,,,,,,,,,,,,,,,,,,,,New,\n1012,77,,,,,,,,,,,,,,,,,,,,,,,New,\n"
              "1101,77,,,,,,,,,,,,,,,,,,,,,,,New,\n");
  copying_.reply = "<r>" + AuthTransaction("601", "11012") + "</r>";
  Run();
  EXPECT_EQ(copying_.orders,
            (std::vector<std::string>{"11012 O'Hara Lodge 601 20261201093000",
                                      "1012 O'Hara Lodge 0 today", "1101 O'Hara Lodge 0 today"}));
  EXPECT_TRUE(Errors().empty());
}

// The stored-record write failing outright (the application gone for that one request) is
// reported under its own name and does not end the run: the order is still made and recorded,
// and it is listed for the id to be entered by hand.
TEST_F(HarnowRunFlowTest, AFailedStoredRecordWriteIsReportedAndTheRunGoesOn) {
  // The return type has to be written out: a lambda that only throws would be deduced as returning
  // void and would not fit std::function<int()>.
  copying_.vault_answer = []() -> int {
    throw kj::AppError(7, "KJSessionManager", "the connection was lost");
  };
  Run();
  ASSERT_EQ(Errors().size(), 1u);
  // rfind from position 0 equals 0 only if the text starts with the prefix; whatever follows it is
  // left open.
  EXPECT_EQ(Errors()[0].rfind("a_KJFunctions - Encountered error on UpdateVaultID: the connection "
                              "was lost",
                              0),
            0u)
      << Errors()[0];
  EXPECT_EQ(copying_.orders, (std::vector<std::string>{"1000 O'Hara Lodge 501 20261201093000",
                                                       "1002 O'Hara Lodge 0 today"}));
  EXPECT_EQ(Sql("select count(*) from transactions"), "2");
  // One box more than in the normal flow: confirmation, unmatched orders, records not saved, done.
  // The new box comes third, at index 2.
  ASSERT_EQ(copying_.boxes.size(), 4u);
  EXPECT_EQ(copying_.boxes[2],
            "Plenar KJ: The stored payment record could not be saved with the customer of the "
            "following orders.  Enter it in Tessaro by hand:  \r\n1000");
  EXPECT_EQ(copying_.boxes[3], "Plenar KJ: Done!");
  // The message names the customer and transaction 501, whereas the box above lists the order,
  // 1000.
  EXPECT_NE(std::find(messages_.shown.begin(), messages_.shown.end(),
                      "Stored Record Not Saved.  Customer: O'Hara Lodge.  Transaction ID:501"),
            messages_.shown.end());
}

// The detail export is removed first, so a run that read its files despite the cancel would have
// to report an error. The missing database file shows that the side database was not created
// either.
TEST_F(HarnowRunTest, CancelReadsAndWritesNothingAndSaysDone) {
  steps_.answer = "Cancel";
  std::filesystem::remove(root() / "exports" / "d.csv");
  Run();
  EXPECT_EQ(steps_.boxes, (std::vector<std::string>{
                              std::string("Plenar KJ: ") + kHarnowConfirmation, "Plenar KJ: Done!"}));
  EXPECT_TRUE(steps_.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
  EXPECT_TRUE(Errors().empty());
}

// Unlike a cancel, a failure leaves out the closing box, so "Done!" does not appear after an
// incomplete run.
TEST_F(HarnowRunTest, AMissingFileEndsTheRunWithoutDone) {
  std::filesystem::remove(root() / "exports" / "o.csv");
  Run();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].rfind("a_CustomerSpecific - Encountered error on RunHarnowLodgeProcess: ",
                              0),
            0u)
      << Errors()[0];
  EXPECT_EQ(steps_.boxes.size(), 1u);  // the confirmation only
}

}  // namespace
}  // namespace a_CustomerSpecific
