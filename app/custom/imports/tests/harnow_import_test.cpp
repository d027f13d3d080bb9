// The import of the web shop's three exports into the Harnow order database, read back with the
// independent sqlite3 shell (values and their storage classes), and the progress lines shown.
#include "app/custom/imports/harnow_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/custom/imports/csv_table.h"
#include "app/custom/imports/harnow_database.h"
#include "app/shell/app_error.h"
#include "app/testing/shell_fixture.h"
#include "platform/db/database.h"

namespace a_CustomerSpecific {
namespace {

namespace fs = std::filesystem;

// Columns out of the tables' order and in other letter cases, plus a column the import ignores.
constexpr char kDetails[] =
    "OrderID,OrderDetailID,ProductCode,ProductName,Quantity,ProductPrice,Weight\n"
    "999,1,OLD-1,Too old,1,1.00,0\n"
    "1000,2,SKU-A,\"Widget, large\",2,12.50,1\n"
    "1000,3,O'NEIL-7,\"Jack's \"\"best\"\" saw\",1,7,1\n"
    "abc,4,SKU-X,Word order,1,1,1\n"
    ",5,SKU-Y,No order,1,1,1\n"
    "1001,,SKU-Z,No detail id,1,1,1\n"
    "1001,\"\",SKU-Z,Empty detail id,1,1,1\n";

constexpr char kOrdersHeader[] =
    "OrderID,CustomerID,BillingCompanyName,BillingFirstName,BillingLastName,BillingAddress1,"
    "BillingAddress2,BillingCity,BillingState,BillingPostalCode,BillingCountry,"
    "BillingPhoneNumber,ShipCompanyName,ShipFirstName,ShipLastName,ShipAddress1,ShipAddress2,"
    "ShipCity,ShipState,ShipPostalCode,ShipCountry,ShipPhoneNumber,PONUM,custom_field_po,"
    "OrderStatus,Order_Comments\n";
// 1000: ponum empty, so custom_field_po; 1001: ponum wins; 1002 cancelled; 1003 "cancelled" is
// stored; 998 below the start.
constexpr char kOrders[] =
    "1000,77,\"Lodge, Inc.\",Ann,O'Hara,1 Main St,,Troy,NY,12180,US,555-1000,,Ann,O'Hara,"
    "1 Main St,,Troy,NY,12180,US,555-1001,,PO-77,New,Leave at Bob's door\n"
    "1001,78,,Bo,Li,2 Elm,,Albany,NY,12201,US,555-2000,,Bo,Li,2 Elm,,Albany,NY,12201,US,,"
    "P-1,P-2,Shipped,\n"
    "1002,79,,Cy,Ng,3 Oak,,Rye,NY,10580,US,,,Cy,Ng,3 Oak,,Rye,NY,10580,US,,,,Cancelled,\n"
    "1003,79,,Cy,Ng,3 Oak,,Rye,NY,10580,US,,,Cy,Ng,3 Oak,,Rye,NY,10580,US,,,,cancelled,\n"
    "998,79,,Cy,Ng,3 Oak,,Rye,NY,10580,US,,,Cy,Ng,3 Oak,,Rye,NY,10580,US,,,,New,\n";

constexpr char kCustomers[] =
    "CustomerID,FirstName,LastName,CompanyName,BillingAddress1,BillingAddress2,City,State,"
    "PostalCode,Country,PhoneNumber,FaxNumber,EmailAddress,custom_field_custom1,"
    "custom_field_custom2,custom_field_custom3,custom_field_custom4,custom_field_custom5\n"
    "77,Ann,O'Hara,\"Lodge, Inc.\",1 Main St,,Troy,NY,12180,US,555-1000,,ann@example.com,UPS,"
    "FREIGHT,,,\n"
    "78,Bo,Li,,2 Elm,,Albany,NY,12201,US,,,,,,,,\n"
    "79,Cy,Ng,,3 Oak,,Rye,NY,10580,US,,,ROVArovozo,,,,,\n"
    "x80,Di,Wu,,4 Ash,,Rye,NY,10580,US,,,di@example.com,,,,,\n"
    "12,Ed,Fox,,5 Fir,,Rye,NY,10580,US,,,ed@example.com,,,,,\n";

class HarnowImportTest : public kj::testing::ShellFixture {
 protected:
  HarnowImportTest() {
    folder_ = root() / "exports";
    fs::create_directories(folder_);
    Write("details.csv", kDetails);
    Write("orders.csv", std::string(kOrdersHeader) + kOrders);
    Write("customers.csv", kCustomers);
    db_file_ = root() / "h.db";
    db_.emplace(platform::db::Database::Create(db_file_));
    for (std::string_view statement : kHarnowCreateStatements) db_->Execute(statement);
  }

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  HarnowOrderFiles Files() const {
    const std::string folder = folder_.string() + "/";
    return {{folder, "details.csv"}, {folder, "orders.csv"}, {folder, "customers.csv"}};
  }
  void Import(const std::string& starting) {
    ImportHarnowOrderFiles(*db_, Files(), starting,
                           [this](const std::string& line) { shown_.push_back(line); });
  }
  std::string Sql(const std::string& sql) const {
    auto out = kj::testing::Sqlite3(db_file_, sql);
    if (!out) ADD_FAILURE() << "sqlite3 shell missing";
    return out.value_or("");
  }

  fs::path folder_;
  fs::path db_file_;
  std::optional<platform::db::Database> db_;
  std::vector<std::string> shown_;
};

TEST_F(HarnowImportTest, RowsValuesAndStorageClassesAsTheShellReadsThem) {
  Import("1000");
  // Quoted commas kept, apostrophes gone from names but kept in the product code, quantity and
  // price bare numbers, the order number text of a 32-bit integer.
  EXPECT_EQ(Sql("select orderdetailid||'|'||typeof(orderdetailid)||'|'||orderid||'|'||"
                "typeof(orderid)||'|'||productcode||'|'||productname||'|'||quantity||'|'||"
                "typeof(quantity)||'|'||productprice||'|'||typeof(productprice)"
                " from ORDERDETAILS order by id"),
            "2|text|1000|text|SKU-A|Widget, large|2|integer|12.5|real\n"
            "3|text|1000|text|O'NEIL-7|Jacks \"best\" saw|1|integer|7|integer");
  EXPECT_EQ(Sql("select OrderID||'|'||typeof(OrderID)||'|'||BillingCompanyName||'|'||"
                "BillingLastName||'|'||ShipPhoneNumber||'|'||PONum||'|'||OrderStatus||'|'||"
                "OrderComments||'|'||typeof(BillingAddress2) from ORDERS order by id"),
            "1000|text|Lodge, Inc.|OHara|555-1001|PO-77|New|Leave at Bobs door|text\n"
            "1001|text||Li||P-1|Shipped||text\n"
            "1003|text||Ng|||cancelled||text");
  // Customers have no order filter; empty and placeholder addresses and a word id are left out.
  EXPECT_EQ(Sql("select CustomerID||'|'||LastName||'|'||CompanyName||'|'||custom_field_custom1||"
                "'|'||custom_field_custom2 from CUSTOMERS order by id"),
            "77|OHara|Lodge, Inc.|UPS|FREIGHT\n12|Fox|||");
  EXPECT_EQ(shown_, (std::vector<std::string>{
                        "Reading order detail file.  Please be patient.",
                        "Reading Order Detail Record #: 1", "Reading Order Detail Record #: 2",
                        "Reading Order Detail Record #: 3", "Reading order file.  Please be patient.",
                        "Reading Order Record #: 1", "Reading Order Record #: 2",
                        "Reading Order Record #: 3", "Cancelled Order Skipped.  Order#: 1002",
                        "Reading Order Record #: 4", "Reading customer data file.  Please be patient.",
                        "Reading Customer Record #: 1", "Reading Customer Record #: 2",
                        "Reading Customer Record #: 3", "Reading Customer Record #: 4"}));
}

TEST_F(HarnowImportTest, ASecondImportReplacesTheTablesAndIdsKeepGrowing) {
  Import("1000");
  Import("1000");
  EXPECT_EQ(Sql("select count(*), min(id) from ORDERDETAILS; select count(*) from ORDERS;"
                " select count(*) from CUSTOMERS"),
            "2|3\n3\n2");
}

TEST_F(HarnowImportTest, FailuresEndTheImport) {
  struct Case {
    const char* what;
    std::string starting;
    std::string details;  // replaces the detail file when not empty
    std::int32_t number;
  };
  const std::vector<Case> cases = {
      {"starting order number not a number", "", "", kj::kErrTypeMismatch},
      {"order number beyond 32 bits", "1",
       "orderid,orderdetailid,productcode,productname,quantity,productprice\n"
       "3000000000,1,A,B,1,1\n",
       kj::kErrOverflow},
      {"price not a number", "1",
       "orderid,orderdetailid,productcode,productname,quantity,productprice\n1000,1,A,B,1,\n",
       kj::kErrTypeMismatch},
      {"missing column", "1", "orderid,orderdetailid,productcode,productname,quantity\n", 3004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.details.empty()) Write("details.csv", c.details);
    try {
      Import(c.starting);
      ADD_FAILURE() << "no error";
    } catch (const kj::AppError& e) {
      EXPECT_EQ(e.number(), c.number) << e.description();
    }
  }
  fs::remove(folder_ / "details.csv");
  EXPECT_THROW(Import("1"), kj::AppError);
}

TEST(CsvTableTest, ReadsCellsAndRefusesWhatIsNotCsvOrOverABound) {
  const CsvTable table = CsvTable::Parse("A,b\r\n\"x,\"\"y\"\"\",\r\n\r\n\"\",z\n");
  EXPECT_EQ(table.Columns(), (std::vector<std::string>{"A", "b"}));
  ASSERT_EQ(table.RowCount(), 2u);
  EXPECT_EQ(table.Cell(0, table.Column("a")), CsvCell("x,\"y\""));
  EXPECT_EQ(table.Cell(0, table.Column("B")), std::nullopt);
  EXPECT_EQ(table.Cell(1, 0), CsvCell(""));
  EXPECT_EQ(table.Cell(1, 5), std::nullopt);

  std::string wide;
  for (std::size_t i = 0; i <= kCsvMaxColumns; ++i) wide += "c,";
  EXPECT_THROW(CsvTable::Parse(wide + "\n"), kj::AppError);
  EXPECT_THROW(CsvTable::Parse(std::string(kCsvMaxBytes + 1, 'a')), kj::AppError);
}

// Cells as they are kept, packed: rows of every length, long runs of cells without a value
// (past 127, the packing's one-byte gap), empty texts, quotes and commas, texts past 127 bytes.
TEST(CsvTableTest, EveryCellReadsBackWhateverRunsOfEmptyCellsLieBetween) {
  std::mt19937 random(7);
  std::vector<std::vector<CsvCell>> want;
  std::vector<std::string> texts;  // owns what `want` views
  texts.reserve(100000);
  std::string file = "id,name\n";
  for (int r = 0; r < 300; ++r) {
    // Two columns at least: a line of one cell without a value is an empty line.
    const std::size_t columns = random() % 3 == 0 ? random() % (kCsvMaxColumns - 1) + 2 : random() % 8 + 2;
    std::vector<CsvCell>& row = want.emplace_back();
    std::string line;
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) line += ',';
      switch (random() % 6) {
        case 0:
        case 1:
        case 2:
          row.emplace_back(std::nullopt);
          break;
        case 3:
          line += "\"\"";
          row.emplace_back("");
          break;
        case 4:
          texts.push_back(std::to_string(random()));
          line += texts.back();
          row.emplace_back(texts.back());
          break;
        default:
          texts.push_back(std::string(random() % 400, 'x') + ",\"\n");
          line += "\"" + std::string(texts.back(), 0, texts.back().size() - 3) + ",\"\"\n\"";
          row.emplace_back(texts.back());
      }
    }
    file += line + "\r\n";
  }
  const CsvTable table = CsvTable::Parse(file);
  ASSERT_EQ(table.RowCount(), want.size());
  for (std::size_t r = 0; r < want.size(); ++r) {
    for (std::size_t c = 0; c <= kCsvMaxColumns; ++c) {
      const CsvCell expected = c < want[r].size() ? want[r][c] : std::nullopt;
      ASSERT_EQ(table.Cell(r, c), expected) << r << "," << c;
    }
  }
}

// A cell is bounded on its own, quoted or not, ended or not, whether the text comes whole or
// from a file read in chunks; a cell of exactly the bound is read.
TEST(CsvTableTest, ACellPastItsBoundIsRefusedWhereverTheFileEnds) {
  const std::string longest(kCsvMaxCellBytes, 'q');
  const CsvTable table = CsvTable::Parse("a,b\n1,\"" + longest + "\"\n");
  EXPECT_EQ(table.Cell(0, 1), CsvCell(longest));
  const fs::path path = fs::temp_directory_path() / ("kj-csv-bound-" + std::to_string(::getpid()) + ".csv");
  for (const std::string& text :
       {"a\n\"" + longest + "x\"\n", "a\n" + longest + "x\n", "a,b\n1,\"" + longest + longest}) {
    try {
      CsvTable::Parse(text);
      ADD_FAILURE() << "read a cell longer than the bound";
    } catch (const kj::AppError& e) {
      EXPECT_EQ(e.description(), "A cell of the file is longer than allowed.");
    }
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_THROW(CsvTable::ReadFile(path), kj::AppError);
  }
  fs::remove(path);
}

TEST(NumberTextTest, NumbersAsTheShopWritesThem) {
  struct Case {
    const char* text;
    bool numeric;
  } cases[] = {{"1000", true}, {" 12.5 ", true}, {"-3", true}, {"+.5", true}, {"", false},
               {"abc", false}, {"1.2.3", false}, {"12a", false}, {".", false}, {"-", false}};
  for (const Case& c : cases) EXPECT_EQ(IsNumericText(c.text), c.numeric) << c.text;
  EXPECT_EQ(ToLong("2.5"), 2);
  EXPECT_EQ(ToLong("3.5"), 4);
  EXPECT_EQ(ToLong("2147483647"), 2147483647);
  EXPECT_THROW(ToLong("2147483648"), kj::AppError);
}

}  // namespace
}  // namespace a_CustomerSpecific
