// The gateway imports against the fixtures in data/: replies as the gateway simulator writes
// them and hand-written ones with the edge cases. The sqlite3 shell reads the rows back, storage
// classes included (typeof), so the expected texts are what an independent reader sees.
#include "app/ledger/charge_ledger.h"
#include "app/reconcile/gateway_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/database.h"
#include "app/testing/reconcile_fixture.h"

namespace kj::reconcile {
namespace {

using kj::testing::Customer;
using Lines = std::vector<std::string>;

constexpr char kScanning[] = "SYNC:  Scannning Transactions.";
constexpr char kComplete[] = "SYNC:  Reading data from Gateway COMPLETE.";
constexpr char kReplaced[] = "[replace] SYNC:  Reading data from Gateway COMPLETE.";

std::string Reading(int n, int count, const std::string& id) {
  return "Reading Transaction # " + std::to_string(n) + " of " + std::to_string(count) +
         ".  Trans ID: " + id;
}

class GatewayImportTest : public kj::testing::ReconcileFixture {
 protected:
  void CopyDirectory() {
    Copy({Customer("Acme Tools", "Acme Tools", "Ann", "Lee", "555-0100", "ann@acme.test"),
          Customer("Smith & Sons", "Smith & Sons", "Pat", "O'Neil", "555-0111"),
          Customer("O'Brien's Garage", "", "", "", "555-0123")});
    messages_.shown.clear();
    messages_.window.clear();
  }

  void Import(const std::string& reply) { import_.WriteDataSetTOSQLite(reply, kCompany); }
  void ImportQvz(const std::string& list) { import_.WriteDataSetTOSQLiteQVZ(list, kCompany); }

  // Rows whose columns other than the number columns are not all text: absent elements must be
  // stored as empty text, never NULL. Empty when every row holds text.
  std::string NonTextCells() const {
    std::string sql = "select id";
    for (std::string_view column : kImportedColumns) {
      if (column == "transaction_id" || column == "success") continue;
      sql += "||case when typeof(" + std::string(column) + ")<>'text' then ' " +
             std::string(column) + "' else '' end";
    }
    sql += " from gatewaydata";
    std::string out;
    for (const std::string& row : Split(Sql(sql))) {
      if (row.find(' ') != std::string::npos) out += row + "\n";
    }
    return out;
  }

  static Lines Split(const std::string& text) {
    Lines out;
    std::size_t from = 0;
    while (from < text.size()) {
      std::size_t nl = text.find('\n', from);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(from, nl - from));
      from = nl + 1;
    }
    return out;
  }

  kj::ledger::ChargeLedger ledger_{root() / "charges.db"};
  GatewayImport import_{side_, messages_, ledger_};
};

TEST_F(GatewayImportTest, QueryReplyGivesOneRowPerActionWithTheMatchedCustomer) {
  CopyDirectory();
  Import(Fixture("ol_reply.xml"));

  EXPECT_EQ(Sql("select customername, quote(transaction_id), typeof(transaction_id), action_type,"
                " amount, date, quote(success), typeof(success), first_name, last_name, company,"
                " shipping_company, condition, cc_number, batch_id, processor_batch_id,"
                " quote(shipping_phone), quote(actiontype), quote(paymentmethod),"
                " quote(newcustomer), quote(sritem), quote(skip) from gatewaydata order by id"),
            "Acme Tools|3000001|integer|sale|1234.50|20261201093000|1|integer|Ann|Lee|Acme Tools"
            "||complete|xxxxxxxxxxxx1111|0||NULL|NULL|NULL|NULL|NULL|NULL\n"
            "Acme Tools|3000001|integer|settle|1234.50|20261201230000|1|integer|Ann|Lee|Acme Tools"
            "||complete|xxxxxxxxxxxx1111|1|PB-77|NULL|NULL|NULL|NULL|NULL|NULL\n"
            // The apostrophe of O'Neil is dropped, "&amp;" is read as the "&" it stands for.
            "Smith & Sons|3000002|integer|capture|80.00|20261202101600|1|integer|Pat|ONeil|"
            "Smith & Sons|Smith & Sons|pendingsettlement|xxxxxxxxxxxx1111|0||NULL|NULL|NULL"
            "|NULL|NULL|NULL");
  EXPECT_EQ(NonTextCells(), "");
  EXPECT_EQ(Sql("select count(*) from gatewaydata where platform_id='' and customertaxid=''"), "3");

  EXPECT_EQ(
      messages_.shown,
      (Lines{kScanning, Reading(1, 3, "3000001"),
             "Customer Match Found by CompanyName.  Transaction ID:3000001",
             Reading(2, 3, "3000002"),
             // "Smith &amp; Sons" is the company "Smith & Sons" of the directory.
             "Customer Match Found by CompanyName.  Transaction ID:3000002",
             "Trans ID: 3000002 is action type=auth.  Skipping record.", Reading(3, 3, "3000003"),
             "Trans ID: 3000003 is a failed transaction.  Skipping record.", kReplaced}));
  EXPECT_EQ(messages_.window, std::deque<std::string>{kComplete});  // the closing line alone
  EXPECT_TRUE(Errors().empty());
}

TEST_F(GatewayImportTest, QueryReplyEdgeCases) {
  CopyDirectory();
  side_.WriteTransactionToSQLite("TXN-9", "Manual-SR", "4006", kCompany, "0", "9.00");
  Import(Fixture("ol_edge.xml"));

  EXPECT_EQ(Sql("select transaction_id, action_type, amount, date, order_id, order_description,"
                " customername from gatewaydata order by id"),
            "4002|Auth|5.00||ORD-A||\n"    // "Auth" is not "auth"; order_id from its action
            "4003|sale|7.00||||\n"         // unterminated order_description reads empty
            "4002|refund|2.00||ORD-A||\n"  // listed twice: only the new action is added
            "4005|refund|1.00|20261205|||O'Brien's Garage\n"  // two partial refunds
            "4005|refund|1.00|20261206|||O'Brien's Garage");  // (4999 has no end tag)
  EXPECT_EQ(
      messages_.shown,
      (Lines{kScanning, Reading(1, 7, "4001"),
             "Customer Match Found by CompanyName.  Transaction ID:4001", Reading(2, 7, "4002"),
             Reading(3, 7, "4003"), Reading(4, 7, "4004"),
             "Trans ID: 4004 is action type=auth.  Skipping record.",
             "Trans ID: 4004 is a failed transaction.  Skipping record.",
             "Trans ID: 4004 is a failed transaction.  Skipping record.", Reading(5, 7, "4002"),
             "Trans ID: 4002, action type=Auth already imported.  Skipping record.",
             Reading(6, 7, "4005"), "Customer Match Found by Phone Number.  Transaction ID:4005",
             Reading(7, 7, "4006"),
             "Trans ID: 4006, action type=auth already processed.  Skipping record.",
             "Trans ID: 4006 is action type=auth.  Skipping record.",
             "Trans ID: 4006, action type=sale already processed.  Skipping record.", kReplaced}));
  EXPECT_EQ(Errors(), Lines{"a_PaymentFunctions - Encountered error on ExtractXMLElement: "
                            "no closing tag </order_description>"});
}

// An import that runs again over rows it left (the table not emptied) adds no second row.
TEST_F(GatewayImportTest, ReimportAddsNothing) {
  Import(Fixture("ol_reply.xml"));
  ImportQvz(Fixture("qvz_list.txt"));
  const std::string first = Sql("select * from gatewaydata order by id");
  messages_.shown.clear();
  Import(Fixture("ol_reply.xml"));
  ImportQvz(Fixture("qvz_list.txt"));
  EXPECT_EQ(Sql("select * from gatewaydata order by id"), first);
  EXPECT_EQ(Sql("select count(*) from gatewaydata"), "6");
  EXPECT_NE(std::find(messages_.shown.begin(), messages_.shown.end(),
                      "Trans ID: 3000001, action type=settle already imported.  Skipping record."),
            messages_.shown.end());
  EXPECT_NE(std::find(messages_.shown.begin(), messages_.shown.end(),
                      "Trans ID: 7000001, action type=refund already imported.  Skipping record."),
            messages_.shown.end());
}

// transaction_id and success go into the statement as numbers; anything else ends the import
// with the report, and the rows before it stay.
TEST_F(GatewayImportTest, ATransactionIdOrSuccessThatIsNoNumberEndsTheImport) {
  const std::string templ = Fixture("ol_bad_id.xml");
  const struct {
    std::string id, success, shown;
  } cases[] = {
      {"", "1", "the transaction_id \"\" is not a number"},
      {"1 OR 1=1", "1", "the transaction_id \"1 OR 1=1\" is not a number"},
      {"NULL", "1", "the transaction_id \"NULL\" is not a number"},
      {"0x10", "1", "the transaction_id \"0x10\" is not a number"},
      {"1e5", "1", "the transaction_id \"1e5\" is not a number"},
      {"5.", "1", "the transaction_id \"5.\" is not a number"},
      {"5002", "true", "the success \"true\" is not a number"},
      {"5002", "", "the success \"\" is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + "/" + c.success);
    std::string reply = templ;
    reply.replace(reply.find("TRANSACTION_ID"), 14, c.id);
    const std::size_t second = reply.find("<success>1</success>", reply.find("2.00"));
    reply.replace(second, 20, "<success>" + c.success + "</success>");
    side_.CreateSQLiteDB(kCompany);
    platform::db::Database::Open(DbFile()).Execute("delete from gatewaydata");
    messages_ = {};
    host_.ClearShown();

    Import(reply);
    EXPECT_EQ(Sql("select transaction_id, amount from gatewaydata"), "5001|1.00");
    EXPECT_EQ(Errors(),
              Lines{"a_PaymentFunctions - Encountered error on WriteDataSetTOSQLite: " + c.shown});
    // No closing line: the window keeps its progress lines.
    EXPECT_EQ(messages_.window.back(), kScanning);
    EXPECT_EQ(messages_.window.front(), Reading(2, 3, c.id));
  }
}

TEST_F(GatewayImportTest, TransactionListGivesOneRowPerTransaction) {
  CopyDirectory();
  ImportQvz(Fixture("qvz_list.txt"));

  EXPECT_EQ(Sql("select customername, quote(transaction_id), typeof(transaction_id),"
                " transaction_type, action_type, amount, date, quote(success), typeof(success),"
                " order_id, order_description, company, postal_code, cc_exp, ip_address,"
                " username, response_text, condition, batch_id, processor_batch_id,"
                " quote(shipping_phone), quote(skip) from gatewaydata order by id"),
            "Acme Tools|7000001|integer|sale|sale|1234.50|12/1/2026 9:30:00 AM|1|integer|"
            "INV-1001|Tools & parts|Acme Tools|62701|1228|127.0.0.1|demo|SUCCESS||||NULL"
            "|NULL\n"
            "Acme Tools|7000001|integer|refund|refund|-34.50|12/2/2026 10:00:00 AM|1|integer|"
            "INV-1001|Tools & parts|Acme Tools|62701|1228|127.0.0.1|demo|SUCCESS||||NULL"
            "|NULL\n"
            "Smith & Sons|7000002|integer|sale|sale|80.00|12/2/2026 10:15:00 AM|1|integer||"
            "Tools & parts|Smith & Sons|19901|1228|127.0.0.1|demo|SUCCESS||||NULL"
            "|NULL");
  EXPECT_EQ(NonTextCells(), "");
  EXPECT_EQ(
      messages_.shown,
      (Lines{
          kScanning, Reading(1, 4, "7000001"),
          "Customer Match Found by CompanyName.  Transaction ID:7000001", Reading(2, 4, "7000001"),
          "Customer Match Found by CompanyName.  Transaction ID:7000001", Reading(3, 4, "7000002"),
          "Customer Match Found by CompanyName.  Transaction ID:7000002", Reading(4, 4, "7000003"),
          "Trans ID: 7000003 is a failed transaction.  Skipping record.", kComplete}));
  EXPECT_EQ(messages_.window.front(), kComplete);  // on top of the earlier lines
  EXPECT_EQ(messages_.window.size(), messages_.shown.size());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(GatewayImportTest, TransactionListEdgeCases) {
  CopyDirectory();
  side_.WriteTransactionToSQLite("TXN-9", "Manual-RP", "8009", kCompany, "0", "1.00");
  ImportQvz(Fixture("qvz_edge.txt"));

  EXPECT_EQ(Sql("select quote(transaction_id), typeof(transaction_id), transaction_type,"
                " customername from gatewaydata order by id"),
            "8003|integer|Auth|\n"
            "8006|integer|sale|Acme Tools\n"  // listed twice, written once
            "8007|integer|sale|\n"            // "+0008007"
            "8008.5|real|sale|\n"             // "8008.50"
            "1.0e+20|real|sale|");            // beyond 64 bits, as a literal would be
  EXPECT_EQ(messages_.shown,
            (Lines{kScanning,
                   Reading(1, 13, ""),
                   "Trans ID:  No Trans ID, skipping record.",
                   Reading(2, 13, "12a"),
                   "Trans ID: 12a No Trans ID, skipping record.",
                   Reading(3, 13, "8001"),
                   "Trans ID: 8001 is action type=auth.  Skipping record.",
                   Reading(4, 13, "8002"),
                   "Trans ID: 8002 is action type=auth.  Skipping record.",
                   "Trans ID: 8002 is a failed transaction.  Skipping record.",
                   Reading(5, 13, "8003"),
                   Reading(6, 13, "8004"),
                   "Trans ID: 8004 is a failed transaction.  Skipping record.",
                   Reading(7, 13, "8005"),
                   "Trans ID: 8005 is a failed transaction.  Skipping record.",
                   Reading(8, 13, "8006"),
                   "Customer Match Found by CompanyName.  Transaction ID:8006",
                   Reading(9, 13, "8006"),
                   "Trans ID: 8006, action type=sale already imported.  Skipping record.",
                   Reading(10, 13, "+0008007"),
                   Reading(11, 13, "8008.50"),
                   Reading(12, 13, "99999999999999999999"),
                   Reading(13, 13, "8009"),
                   "Trans ID: 8009, action type=sale already processed.  Skipping record.",
                   kComplete}));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(GatewayImportTest, EmptyAndErrorRepliesWriteNoRow) {
  const std::string replies[] = {
      "",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nm_response>\n\t<error_response>Invalid "
      "Username/Password</error_response>\n</nm_response>\n",
      "ERROR: Authentication Failed",
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    messages_ = {};
    Import(reply);
    EXPECT_EQ(messages_.shown, (Lines{kScanning, kReplaced}));
    EXPECT_EQ(messages_.window, std::deque<std::string>{kComplete});
    messages_ = {};
    ImportQvz(reply);
    EXPECT_EQ(messages_.window, (std::deque<std::string>{kComplete, kScanning}));
  }
  EXPECT_EQ(Sql("select count(*) from gatewaydata"), "0");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(GatewayImportTest, GuardOffReadsNothing) {
  const sidedb::SideDatabase off(false);
  GatewayImport import(off, messages_, ledger_);
  import.WriteDataSetTOSQLite(Fixture("ol_reply.xml"), kCompany);
  import.WriteDataSetTOSQLiteQVZ(Fixture("qvz_list.txt"), kCompany);
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
}

// A statement that fails ends the import with its report; the rows before it stay.
TEST_F(GatewayImportTest, FailingStatementEndsTheImportAndKeepsEarlierRows) {
  side_.CreateSQLiteDB(kCompany);
  platform::db::Database::Open(DbFile()).Execute(
      "create trigger refuse before insert on gatewaydata when new.transaction_id="
      "7000002 begin select raise(abort, 'disk trouble'); end");
  ImportQvz(Fixture("qvz_list.txt"));
  EXPECT_EQ(Sql("select transaction_id, action_type from gatewaydata order by id"),
            "7000001|sale\n7000001|refund");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(
      Errors()[0].rfind(
          "a_PaymentFunctions - Encountered error on WriteDataSetTOSQLiteQVZ: disk trouble", 0),
      0u)
      << Errors()[0];
  EXPECT_EQ(messages_.window.front(), Reading(3, 4, "7000002"));  // no closing line

  host_.ClearShown();
  messages_ = {};
  Import(Fixture("ol_reply.xml"));
  EXPECT_EQ(Sql("select count(*) from gatewaydata where transaction_id=3000001"), "2");
  EXPECT_TRUE(Errors().empty());
}

// Through the program's message window: the query import leaves its closing line alone there.
TEST_F(GatewayImportTest, ProgramWindowShowsTheClosingLineAlone) {
  GatewayImport import(side_, ProgramSyncMessages(), ledger_);
  import.WriteDataSetTOSQLite(Fixture("ol_reply.xml"), kCompany);
  EXPECT_EQ(runtime_.Get<MessageForm>().MessageArea.Text(), kComplete);
  import.WriteDataSetTOSQLiteQVZ("", kCompany);
  EXPECT_EQ(runtime_.Get<MessageForm>().MessageArea.Text(),
            std::string(kComplete) + "\r\n" + kScanning + "\r\n" + kComplete);
}

}  // namespace
}  // namespace kj::reconcile
