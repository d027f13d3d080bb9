// The Harnow sales order from a fixture order database, and the standard build doing nothing.
#include "app/custom/runs/sales_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/custom/imports/harnow_database.h"
#include "app/testing/request_fixture.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace {

namespace sdk = platform::sdk;
namespace db = platform::db;
using namespace a_KJFunctions;

// Uses the text form of the date, as yyyymmdd; the first test expects it back as 10 December 2026.
const a_PaymentFunctions::TxnDateValue kDate = std::string("20261210");

// Fills a real order database row by row, without the CSV import, and then checks what the sales
// order code sends and what the company file holds afterwards.
class SalesOrderTest : public kj::testing::RequestFixture {
 protected:
  void SetUp() override {
    MakeDefaultLogFolder();
    const std::string path = a_CustomerSpecific::CreateHarnowDatabaseFor(true, kCompany);
    // A failed assertion here ends SetUp, and the test body is then not run, so no test works with
    // a null db_.
    ASSERT_FALSE(path.empty());
    db_ = std::make_unique<db::Database>(db::Database::Open(platform::win::ToNativePath(path)));
    // Order 5001: billed to a company, shipped to a person; three detail rows.
    Order("5001", "C77", "Acme Tools Inc", "", "Please call first");
    db_->Execute(
        "insert into CUSTOMERS(CustomerID,FirstName,LastName,custom_field_custom1,"
        "custom_field_custom2) values('C77','Jane','Doe','UPS Ground','Shipping')");
    Detail("5001", "Consulting", "Advice", "2", "150.00");
    Detail("5001", "Cable Kit", "Cables", "1", "12.5");
    Detail("5001", "Installation", "On site", "5", "75");
    // Order 5002 has comments and an extra item, but no detail rows.
    Order("5002", "C77", "", "", "Rush");
    // Order O'7 has an apostrophe in its id and a customer without a row.
    Order("O'7", "C-none", "", "", "");
    Detail("O'7", "Consulting", "Advice", "1", "150");
    // Done last, so that each test body starts with an empty journal.
    company_->ClearJournal();
  }
  // Only five values vary. The bill-to person is always Jane Doe and the ship-to person Sam Roe,
  // with different phones and streets, so a mix-up of the two addresses shows. The second shipping
  // street is empty. Values are bound as parameters, which is why an id such as O'7 needs no
  // escaping.
  void Order(const std::string& id, const std::string& customer, const std::string& bill_company,
             const std::string& ship_company, const std::string& comments) {
    db_->Execute(
        "insert into ORDERS(OrderID,CustomerID,BillingCompanyName,BillingFirstName,"
        "BillingLastName,BillingAddress1,BillingAddress2,BillingCity,BillingState,"
        "BillingPostalCode,BillingCountry,BillingPhoneNumber,ShipCompanyName,ShipFirstName,"
        "ShipLastName,ShipAddress1,ShipAddress2,ShipCity,ShipState,ShipPostalCode,ShipCountry,"
        "ShipPhoneNumber,PONum,OrderStatus,OrderComments) values(?,?,?,'Jane','Doe','12 Main St',"
        "'Unit 4','Springfield','IL','62701','US','555-0100',?,'Sam','Roe','40 Dock Rd','',"
        "'Shelbyville','IL','62565','US','555-0142','PO-88','New',?)",
        {id, customer, bill_company, ship_company, comments});
  }
  // The price is for one unit, and quantity and price are passed as text. Rows share the detail id
  // 'd', so only their other columns tell them apart.
  void Detail(const std::string& order, const std::string& code, const std::string& name,
              const std::string& quantity, const std::string& price) {
    db_->Execute(
        "insert into ORDERDETAILS(orderdetailid,orderid,productcode,productname,quantity,"
        "productprice) values('d',?,?,?,?,?)",
        {order, code, name, quantity, price});
  }
  // Stays open during the test, so a test can still change a row before making the order.
  std::unique_ptr<db::Database> db_;
};

TEST_F(SalesOrderTest, HarnowOrderBecomesASalesOrder) {
  // The customer name passed in differs from the billing company, Acme Tools Inc, so the checks
  // show that the reference comes from the argument and the address from the order.
  const std::string id = GlobalCreateSalesOrderFor("Harnow", kCompany, "Acme Tools", kDate, "5001");
  ASSERT_FALSE(id.empty()) << (host_.MessageBoxTexts().empty() ? "" : host_.MessageBoxTexts()[0]);
  const auto orders = ByTxnID(sdk::RequestKind::kSalesOrderQuery, id);
  ASSERT_EQ(orders.size(), 1u);
  const sdk::Record& o = orders[0];
  EXPECT_EQ(o.GetRef("CustomerRef"), "Acme Tools");
  // The order's number is carried in the memo, and no RefNumber is sent.
  EXPECT_EQ(o.Get("Memo"), "5001");
  EXPECT_EQ(o.Get("PONumber"), "PO-88");
  EXPECT_FALSE(o.Has("RefNumber"));
  // This is the shipping phone; the billing phone is 555-0100.
  EXPECT_EQ(o.Get("Other"), "555-0142");
  // Taken from custom_field_custom1 of the customer's row. custom_field_custom2, "Shipping",
  // becomes an extra line further down.
  EXPECT_EQ(o.GetRef("ClassRef"), "UPS Ground");
  EXPECT_EQ(o.GetDate("TxnDate"), std::chrono::year_month_day(std::chrono::year(2026),
                                                              std::chrono::December,
                                                              std::chrono::day(10)));
  // Billed to a company: company, person, two street lines. Shipped to a person: moved up.
  const sdk::Record* bill = o.Find("BillAddress");
  ASSERT_NE(bill, nullptr);
  EXPECT_EQ(bill->Get("Addr1"), "Acme Tools Inc");
  EXPECT_EQ(bill->Get("Addr2"), "Jane Doe");
  EXPECT_EQ(bill->Get("Addr3"), "12 Main St");
  EXPECT_EQ(bill->Get("Addr4"), "Unit 4");
  EXPECT_EQ(bill->Get("City"), "Springfield");
  const sdk::Record* ship = o.Find("ShipAddress");
  ASSERT_NE(ship, nullptr);
  // Without a shipping company the person takes the first line and the streets move up by one. The
  // empty second street still gives a field, Addr3 with empty text, while Addr4 is absent
  // altogether.
  EXPECT_EQ(ship->Get("Addr1"), "Sam Roe");
  EXPECT_EQ(ship->Get("Addr2"), "40 Dock Rd");
  EXPECT_EQ(ship->Get("Addr3"), "");
  EXPECT_FALSE(ship->Has("Addr4"));
  EXPECT_EQ(ship->Get("PostalCode"), "62565");

  const auto lines = o.Items("SalesOrderLine");
  // Has to be fatal, because the loop below indexes the expected table with the same counter.
  ASSERT_EQ(lines.size(), 5u);
  // The two optional members differ in meaning. Without cents the amount is not checked at all;
  // without desc the line must have no description. Detail amounts are quantity times unit price:
  // 2 x 150.00 gives 30000 cents, 1 x 12.5 gives 1250, 5 x 75 gives 37500.
  struct Line {
    const char* item;
    std::optional<std::int64_t> cents;
    const char* quantity;
    std::optional<std::string> desc;
  } expected[] = {{"Consulting", 30000, "2", "Advice"},
                  {"Cable Kit", 1250, "1", "Cables"},
                  {"Installation", 37500, "5", "On site"},
                  {"Shipping", std::nullopt, "1", std::nullopt},
                  {"C Notes", std::nullopt, "1", "Please call first"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i].item);
    EXPECT_EQ(lines[i]->GetRef("ItemRef"), expected[i].item);
    if (expected[i].cents) {
      EXPECT_EQ(lines[i]->GetCents("Amount"), expected[i].cents);
    }
    EXPECT_EQ(lines[i]->Get("Quantity"), expected[i].quantity);
    EXPECT_EQ(lines[i]->Get("Desc"), expected[i].desc);
  }
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(SalesOrderTest, StandardBuildSendsNothingAndOnlyDumpsTheRequest) {
  // Dumping has to be on before the calls, as the checks below read what those calls write to the
  // log.
  const auto log = EnableDumps();
  EXPECT_EQ(GlobalCreateSalesOrderFor("", kCompany, "Acme Tools", kDate, "5001"), "");
  EXPECT_EQ(GlobalCreateSalesOrderFor("Quorrel", kCompany, "Acme Tools", kDate, "5001"), "");
  EXPECT_TRUE(Requests().empty());
  const std::string text = kj::testing::ReadFileBytes(log);
  // A request is dumped but no response, since nothing was sent. The request has no lines either,
  // although order 5001 has three detail rows.
  EXPECT_NE(text.find("GlobalCreateSalesOrder Request"), std::string::npos) << text;
  EXPECT_EQ(text.find("GlobalCreateSalesOrder Response"), std::string::npos);
  EXPECT_EQ(text.find("SalesOrderLine"), std::string::npos);
  // The program's own build is the standard one.
  EXPECT_EQ(GlobalCreateSalesOrder("GW1", kCompany, 1.0, "Acme Tools", "", "", kDate, "5001"), "");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(SalesOrderTest, OrdersWithoutDetailRowsOrUnknownAreNotSent) {
  // The comments and the customer's extra item are not enough: without a detail row there is no
  // sales order. The refusal is silent, with an empty id and no message box.
  EXPECT_EQ(GlobalCreateSalesOrderFor("Harnow", kCompany, "Acme Tools", kDate, "5002"), "");
  EXPECT_EQ(GlobalCreateSalesOrderFor("Harnow", kCompany, "Acme Tools", kDate, "9999"), "");
  // Pasted into a statement, this text would make the condition true for every row. Here it is
  // just one more unknown order id.
  EXPECT_EQ(GlobalCreateSalesOrderFor("Harnow", kCompany, "Acme Tools", kDate, "' OR ''='"), "");
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(SalesOrderTest, ApostropheInAnOrderIdIsJustACharacter) {
  const std::string id = GlobalCreateSalesOrderFor("Harnow", kCompany, "Corner Cafe", kDate, "O'7");
  ASSERT_FALSE(id.empty());
  const sdk::Record o = ByTxnID(sdk::RequestKind::kSalesOrderQuery, id).at(0);
  EXPECT_EQ(o.Get("Memo"), "O'7");
  EXPECT_FALSE(o.Has("ClassRef"));  // no customer row: no shipping method, no extra line
  // The one detail row; the order's comments are empty, so there is no "C Notes" line.
  EXPECT_EQ(o.Items("SalesOrderLine").size(), 1u);
}

TEST_F(SalesOrderTest, NullWhereATextIsNeededIsReported) {
  // NULL is not the same as empty text: the empty company names and comments of the other orders
  // are accepted, but a NULL purchase order number stops the order before anything is sent.
  db_->Execute("update ORDERS set PONum=NULL where OrderID='5001'");
  EXPECT_EQ(GlobalCreateSalesOrderFor("Harnow", kCompany, "Acme Tools", kDate, "5001"), "");
  EXPECT_TRUE(Requests().empty());
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("a_KJFunctions - Encountered error on GlobalCreateSalesOrder: ", 0), 0u)
      << boxes[0];
}

// The request carries its fields in the order they are set: header, addresses, ship phone, the
// customer's list reference, then the lines (amount, quantity, item, description).
TEST_F(SalesOrderTest, RequestFieldsGoInTheirSettingOrder) {
  const auto log = EnableDumps();
  ASSERT_FALSE(GlobalCreateSalesOrderFor("Harnow", kCompany, "Acme Tools", kDate, "5001").empty());
  const std::string text = kj::testing::ReadFileBytes(log);
  const auto from = text.find("<SalesOrderAdd>");
  const auto to = text.find("</SalesOrderAdd>");
  ASSERT_NE(from, std::string::npos) << text;
  ASSERT_NE(to, std::string::npos) << text;
  // The opening tags in document order (the FullName inside each reference left out).
  std::vector<std::string> tags;
  // Starts one character after the opening tag, so SalesOrderAdd itself is not collected, and
  // stops at its closing tag.
  for (auto at = text.find('<', from + 1); at < to; at = text.find('<', at + 1)) {
    if (text[at + 1] == '/') continue;
    // The name ends at the first space or ">". With "<" at 10 and ">" at 16, as for Addr1, the
    // length is 16 - 10 - 1 = 5.
    const std::string tag = text.substr(at + 1, text.find_first_of("> ", at) - at - 1);
    if (tag != "FullName") tags.push_back(tag);
  }
  const std::vector<std::string> line = {"SalesOrderLineAdd", "Amount", "Quantity", "ItemRef",
                                         "Desc"};
  // The shipping address has no Addr4, but it does have Addr3, although that is empty for this
  // order.
  std::vector<std::string> expected = {
      "CustomerRef", "TxnDate", "PONumber", "Memo",
      "BillAddress", "Addr1", "Addr2", "Addr3", "Addr4", "City", "State", "PostalCode", "Country",
      "ShipAddress", "Addr1", "Addr2", "Addr3", "City", "State", "PostalCode", "Country",
      "Other", "ClassRef"};
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), line.begin(), line.end());
  // Neither added line has an Amount, and only the comments line has a Desc, so they cannot reuse
  // the pattern of the detail lines.
  for (const char* tag : {"SalesOrderLineAdd", "Quantity", "ItemRef",                // extra item
                          "SalesOrderLineAdd", "Quantity", "ItemRef", "Desc"}) {    // comments
    expected.push_back(tag);
  }
  EXPECT_EQ(tags, expected);
}

}  // namespace
