// The Quorrel run over a scripted company file and the committed charge sheets (written by
// testdata/make_charges_xls.py with python3-xlwt): one invoice per broker in broker-id text
// order, the three matching stages, customers created for unknown brokers, and the failures.
#include "app/custom/imports/quorrel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/custom/imports/xls_sheet.h"
#include "app/shell/app_error.h"
#include "stored_cells.h"
#include "app/testing/reconcile_fixture.h"

namespace cd_quorrel {
namespace {

const std::string kTestdata = std::string(KJ_CUSTOM_TESTDATA) + "/";

class ScriptedTessaro : public QuorrelTessaro {
 public:
  std::vector<BrokerCustomer> customers;
  std::vector<std::string> calls;
  std::vector<BrokerInvoice> invoices;

  std::vector<BrokerCustomer> QueryCustomers(const std::string&) override { return customers; }
  void CreateCustomer(const std::string&, const std::string& name) override {
    calls.push_back("create " + name);
  }
  void SetBrokerID(const std::string&, const std::string& customer,
                   const std::string& broker_id) override {
    calls.push_back("broker id " + broker_id + " for " + customer);
  }
  void AddInvoice(const std::string&, const BrokerInvoice& invoice) override {
    if (invoice.customer == refuse_once) {
      refuse_once.clear();
      throw RequestRefused(3180, "cd_quorrel", "The invoice for " + invoice.customer + " was refused");
    }
    invoices.push_back(invoice);
  }
  std::vector<std::string> InvoiceLineDescriptions(const std::string&,
                                                   const std::string& customer) override {
    std::vector<std::string> out;
    for (const BrokerInvoice& invoice : invoices) {
      if (invoice.customer != customer) continue;
      for (const InvoiceLine& l : invoice.lines) out.push_back(l.description);
    }
    return out;
  }
  std::string refuse_once;  // the customer whose next invoice is refused
  std::chrono::year_month_day Today() override {
    using namespace std::chrono;
    return 2026y / December / 13d;
  }
};

class QuorrelTest : public kj::testing::ReconcileFixture {
 protected:
  QuorrelTest() {
    tessaro_.customers = {
        {"Swift Freight LLC", "Swift", "17", ""},
        {"Harbor", "Harbor Co", "3", "17, 42"},
        {"Only Additional", "", "", "5"},  // no Broker ID: never stored
        {"Second 17", "", "17", ""},       // the first customer of a broker id wins
        {"", "", "77", ""},                // no name
    };
  }
  std::string Db(const std::string& sql) const {
    auto out = kj::testing::Sqlite3(logs_ / "acmebooks_quorrel.db", sql);
    if (!out) ADD_FAILURE() << "sqlite3 shell missing";
    return out.value_or("");
  }
  bool Shown(const std::string& line) const {
    return std::find(messages_.shown.begin(), messages_.shown.end(), line) !=
           messages_.shown.end();
  }

  ScriptedTessaro tessaro_;
  QuorrelRun run_{tessaro_, messages_, "Quorrel"};
};

std::string Lines(const BrokerInvoice& invoice) {
  std::string out = invoice.customer + ":";
  for (const InvoiceLine& l : invoice.lines) {
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.2f", l.amount);
    out += " " + l.description.substr(0, l.description.find(".  ")) + "=" + amount;
  }
  return out;
}

// The invoices charges.xls gives, one per broker, in the run's order.
const std::vector<std::string> kChargesInvoices = {
    "Swift Freight LLC: Invoice 1001=10.50 Invoice 1003=30.25 Invoice 1006=1.00",
    "Harbor: Invoice 1004=4.00", "5-Acme Brokers: Invoice T-1002=20.00",
    "9-O'Neil Logistics: Invoice 1007=7.75"};

TEST_F(QuorrelTest, OneInvoicePerBrokerThroughTheMatchingStages) {
  EXPECT_TRUE(run_.Quorrel_LaunchProcess(kCompany, kTestdata + "charges.xls"));

  std::vector<std::string> got;
  for (const BrokerInvoice& invoice : tessaro_.invoices) got.push_back(Lines(invoice));
  EXPECT_EQ(got, kChargesInvoices);
  for (const BrokerInvoice& invoice : tessaro_.invoices) {
    EXPECT_EQ(invoice.date, std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(11), std::chrono::day(13)));
    EXPECT_FALSE(invoice.to_be_emailed);
    EXPECT_EQ(invoice.lines.front().item, "Parcor Charges");
    EXPECT_EQ(invoice.lines.front().description.substr(invoice.lines.front().description.find(".  ") + 3),
              kBillingNote);
  }
  EXPECT_EQ(tessaro_.calls, (std::vector<std::string>{
                                "create 5-Acme Brokers", "broker id 5 for 5-Acme Brokers",
                                "create 9-O'Neil Logistics", "broker id 9 for 9-O'Neil Logistics"}));
  // The sheet's numbers stored as the sheet shows them; the amounts bare numbers.
  EXPECT_EQ(Db("select tt_invoice||'|'||broker_id||'|'||broker_name||'|'||amount||'|'||"
               "typeof(amount) from invoices order by id"),
            "1001|17|Swift Freight|10.5|real\nT-1002|5|Acme Brokers|20|integer\n"
            "1003|17|Swift Freight|30.25|real\n1004|42|Harbor Co|4|integer\n"
            "1006|17|Swift Freight|1|integer\n1007|9|O'Neil Logistics|7.75|real");
  EXPECT_EQ(Db("select kj_customer_name||'|'||broker_id||'|'||additional_id from customers"),
            "Swift Freight LLC|17|\nHarbor|3|17, 42\nSecond 17|17|");
  for (const char* line :
       {"Beginning Quorrel Parcor invoice process...", "Reading Customer #: 0 of 5",
        "Broker ID's #: 3, 17, 42", "Reading Invoice Record #: 8", "Creating Invoice #:4",
        "Match Found: Harbor", "No Match Found.  Customer Created: 5-Acme Brokers",
        "The Quorrel Parcor Import and Generation Process has Completed."}) {
    EXPECT_TRUE(Shown(line)) << line;
  }
  // The row with an amount that is not a number alone is refused.
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].rfind("cd_quorrel - Encountered error on Quorrel_WriteInvoiceToSQLite: ", 0),
            0u);
}

// A workbook run again bills nothing twice: the charges its first run invoiced are left out,
// and a run that stopped at one broker's invoice bills only that broker when run again.
TEST_F(QuorrelTest, AChargeAlreadyInvoicedIsNotInvoicedAgain) {
  const std::vector<std::string>& all = kChargesInvoices;
  auto invoiced = [&] {
    std::vector<std::string> got;
    for (const BrokerInvoice& invoice : tessaro_.invoices) got.push_back(Lines(invoice));
    return got;
  };

  tessaro_.refuse_once = "Harbor";
  EXPECT_TRUE(run_.Quorrel_LaunchProcess(kCompany, kTestdata + "charges.xls"));
  EXPECT_EQ(invoiced(), (std::vector<std::string>{all[0], all[2], all[3]}));
  EXPECT_FALSE(Shown("5 charges were already invoiced and left out."));

  EXPECT_TRUE(run_.Quorrel_LaunchProcess(kCompany, kTestdata + "charges.xls"));
  EXPECT_EQ(invoiced(), (std::vector<std::string>{all[0], all[2], all[3], all[1]}));
  EXPECT_TRUE(Shown("5 charges were already invoiced and left out."));

  EXPECT_TRUE(run_.Quorrel_LaunchProcess(kCompany, kTestdata + "charges.xls"));
  EXPECT_EQ(invoiced(), (std::vector<std::string>{all[0], all[2], all[3], all[1]}));
  EXPECT_TRUE(Shown("6 charges were already invoiced and left out."));
  EXPECT_EQ(messages_.shown.back(), "The Quorrel Parcor Import and Generation Process has Completed.");
}

// The demo (scripts/run-demo, "quorrel") runs the window over a workbook of valid charges: no
// error box. The tests' charges.xls refuses its "n/a" row with one ("Type mismatch").
TEST_F(QuorrelTest, TheDemoWorkbookGivesItsInvoicesWithoutABox) {
  const std::string script =
      kj::testing::ReadFileBytes(kTestdata + "../../../../../scripts/run-demo");
  const std::string folder = "app/custom/imports/tests/testdata/";
  const std::size_t quorrel = script.find("quorrel) ");
  ASSERT_NE(quorrel, std::string::npos);
  const std::size_t at = script.find(folder, quorrel);
  ASSERT_NE(at, std::string::npos);
  const std::string workbook =
      script.substr(at + folder.size(), script.find('"', at) - at - folder.size());
  EXPECT_TRUE(run_.Quorrel_LaunchProcess(kCompany, kTestdata + workbook));
  EXPECT_TRUE(Errors().empty()) << workbook << ": " << Errors()[0];
  std::vector<std::string> got;
  for (const BrokerInvoice& invoice : tessaro_.invoices) got.push_back(Lines(invoice));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Swift Freight LLC: Invoice 2101=18.40 Invoice 2102=42.15",
                     "Harbor: Invoice 2103=12.00", "9-O'Neil Logistics: Invoice 2104=7.75"}));
}

TEST_F(QuorrelTest, AdditionalIdsMatchAsNumbersOnly) {
  run_.Quorrel_ClearTables(kCompany);
  run_.Quorrel_LoadCustomersFromKJ(kCompany);
  EXPECT_EQ(run_.Quorrel_FindCustomerName(kCompany, "42"), "Harbor");
  // 4 is inside "42" for LIKE but is no part of the list; no charge of broker 4 either.
  EXPECT_EQ(run_.Quorrel_FindCustomerName(kCompany, "4"), "");
  EXPECT_TRUE(tessaro_.calls.empty());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(QuorrelTest, SheetsThatGiveNoInvoice) {
  struct Case {
    const char* file;
    std::size_t errors;
  } cases[] = {{"empty.xls", 1}, {"nosheet.xls", 1}, {"missing.xls", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::size_t before = Errors().size();
    EXPECT_TRUE(run_.Quorrel_LaunchProcess(kCompany, kTestdata + c.file));
    EXPECT_TRUE(tessaro_.invoices.empty());
    EXPECT_EQ(Errors().size() - before, c.errors);
    EXPECT_EQ(Errors().back().rfind("cd_quorrel - Encountered error on Quorrel_Import_AllData: ", 0),
              0u);
    EXPECT_EQ(messages_.shown.back(),
              "The Quorrel Parcor Import and Generation Process has Completed.");
  }
}

TEST_F(QuorrelTest, OtherBuildsDoNothing) {
  QuorrelRun standard(tessaro_, messages_, "");
  EXPECT_FALSE(standard.Quorrel_LaunchProcess(kCompany, kTestdata + "charges.xls"));
  EXPECT_EQ(standard.CreateQuorrelDB(kCompany), "");
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_FALSE(std::filesystem::exists(logs_ / "acmebooks_quorrel.db"));
}

TEST(XlsSheetTest, CellsAsFreeXLReadsThem) {
  using a_CustomerSpecific::SheetCellText;
  const auto sheet = a_CustomerSpecific::XlsSheet::Read(kTestdata + "charges.xls", "Sheet1");
  ASSERT_EQ(sheet.RowCount(), 8u);
  EXPECT_EQ(SheetCellText(sheet.Cell(0, sheet.Column("TT Invoice"))), "1001");
  EXPECT_EQ(SheetCellText(sheet.Cell(0, sheet.Column("Amount"))), "10.5");
  EXPECT_EQ(SheetCellText(sheet.Cell(6, sheet.Column("Broker"))), "O'Neil Logistics");
  EXPECT_EQ(SheetCellText(sheet.Cell(4, sheet.Column("TT Invoice"))), "");
  EXPECT_THROW(sheet.Column("Weight"), kj::AppError);
  EXPECT_THROW(a_CustomerSpecific::XlsSheet::Read(kTestdata + "csv_corpus/quoted", "Sheet1"),
               kj::AppError);
}

// The reader's child holds nothing of the program's: a socket and a file that the program keeps
// open (as it keeps its link to the accounting application), even ones that would survive an
// exec, are closed in the child. It sees its standard streams, its answer pipe and the folder
// it lists.
TEST(XlsSheetTest, ReaderChildInheritsNoDescriptorBeyondItsStreams) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  const a_CustomerSpecific::ChildResult seen = a_CustomerSpecific::RunInSealedChild([] {
    std::string out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      if (std::stoi(entry.path().filename().string()) <= 2) continue;
      std::error_code ignored;
      out += std::filesystem::read_symlink(entry.path(), ignored).string() + "\n";
    }
    return out;
  });
  ::close(pair[0]);
  ::close(pair[1]);
  ::close(file);
  ASSERT_EQ(seen.end, a_CustomerSpecific::ChildEnd::kAnswered);
  std::istringstream lines(seen.answer);
  int pipes = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pipe:[", 0) == 0) {
      ++pipes;
    } else {
      EXPECT_EQ(line.rfind("/proc/", 0), 0u) << "the child holds " << line;
    }
  }
  EXPECT_EQ(pipes, 1) << seen.answer;
  // What raises in the child is a failed child, not a failure of the caller.
  EXPECT_EQ(a_CustomerSpecific::RunInSealedChild([]() -> std::string {
              throw std::runtime_error("no");
            }).end,
            a_CustomerSpecific::ChildEnd::kFailed);
}

// The peak resident size of this process since the last reset, in bytes (0 when the kernel keeps
// none to reset).
bool ResetPeakResident() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }
std::size_t PeakResident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A 5.6 KB sheet that declares every cell of the format (65,536 rows by 256 columns) holds the
// charges of charges.xls: it reads as that sheet, and what reaches this process is its cells, not
// its claim.
TEST(XlsSheetTest, DeclaredSizeCostsOnlyTheCellsPresent) {
  using a_CustomerSpecific::SheetCellText;
  const auto plain = a_CustomerSpecific::XlsSheet::Read(kTestdata + "charges.xls", "Sheet1");
  ASSERT_TRUE(ResetPeakResident());
  const std::size_t before = PeakResident();
  const auto claimed = a_CustomerSpecific::XlsSheet::Read(kTestdata + "declared-max.xls", "Sheet1");
  EXPECT_LT(PeakResident() - before, std::size_t{16} << 20);
  ASSERT_EQ(claimed.RowCount(), plain.RowCount());
  for (const char* title : {"TT Invoice", "Parcor Invoice", "Broker ID", "Broker", "Amount"}) {
    for (std::size_t r = 0; r < plain.RowCount(); ++r) {
      EXPECT_EQ(SheetCellText(claimed.Cell(r, claimed.Column(title))),
                SheetCellText(plain.Cell(r, plain.Column(title))));
    }
  }
}

// What the workbook stores is found from its records, whatever it declares (and the declared size
// handed to FreeXL is cut to it): the charge sheet's
// title row and eight rows, each up to the columns written (an empty charge cell is not
// written), in both the plain and the declared-size copy; another sheet's name, a file that is
// not a workbook and a workbook cut short give nothing (the reader then asks for every declared
// cell).
TEST(XlsSheetTest, StoredCellsAreTheCellsTheWorkbookWrites) {
  std::ifstream in(kTestdata + "charges.xls", std::ios::binary);
  const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream in_max(kTestdata + "declared-max.xls", std::ios::binary);
  const std::string claimed((std::istreambuf_iterator<char>(in_max)), std::istreambuf_iterator<char>());
  // Columns written per row: titles, then each charge row's cells other than "".
  const std::vector<std::vector<int>> want = {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4},
                                              {0, 1, 2, 3, 4},    {0, 1, 2, 3, 4},    {1, 2, 3, 4},
                                              {0, 1, 2, 3, 4},    {0, 1, 2, 3, 4},    {0, 1, 2, 3, 4}};
  for (const std::string* file : {&plain, &claimed}) {
    const auto stored = a_CustomerSpecific::FindStoredCells(*file, "Sheet1", 65536, 256);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), want.size());
    for (std::uint32_t r = 0; r < want.size(); ++r) {
      EXPECT_EQ((*stored)[r].first, r);
      std::bitset<256> columns;
      for (int c : want[r]) columns.set(static_cast<std::size_t>(c));
      EXPECT_EQ((*stored)[r].second, columns) << r;
    }
  }
  // The declared-size copy cut to its stored cells is charges.xls again, byte for byte (only its
  // DIMENSIONS records differ); charges.xls itself declares what it stores.
  EXPECT_EQ(a_CustomerSpecific::WithStoredDimensions(claimed, "Sheet1"), std::optional<std::string>(plain));
  EXPECT_EQ(a_CustomerSpecific::WithStoredDimensions(plain, "Sheet1"), std::nullopt);
  EXPECT_EQ(a_CustomerSpecific::WithStoredDimensions("not a workbook", "Sheet1"), std::nullopt);
  // Declared bounds cut what is asked for.
  const auto three = a_CustomerSpecific::FindStoredCells(plain, "Sheet1", 3, 2);
  ASSERT_TRUE(three.has_value());
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ((*three)[2].second, std::bitset<256>(0b11));
  EXPECT_FALSE(a_CustomerSpecific::FindStoredCells(plain, "Charges", 65536, 256).has_value());
  EXPECT_FALSE(a_CustomerSpecific::FindStoredCells("not a workbook", "Sheet1", 10, 10).has_value());
  for (std::size_t cut : {std::size_t{0}, std::size_t{600}, plain.size() / 2, plain.size() - 512}) {
    (void)a_CustomerSpecific::FindStoredCells(std::string_view(plain).substr(0, cut), "Sheet1", 10, 10);
  }
}

// 8,000 cells of one 8,000-character text (125 KB of workbook, the text stored once): the text
// reaches this process once, not once per cell.
TEST(XlsSheetTest, ATextSharedByManyCellsIsHeldOnce) {
  using a_CustomerSpecific::SheetCellText;
  ASSERT_TRUE(ResetPeakResident());
  const std::size_t before = PeakResident();
  const auto sheet = a_CustomerSpecific::XlsSheet::Read(kTestdata + "shared-text.xls", "Sheet1");
  EXPECT_LT(PeakResident() - before, std::size_t{16} << 20);
  ASSERT_EQ(sheet.RowCount(), 1000u);
  std::string text;
  for (int i = 0; i < 8000; ++i) text += static_cast<char>('a' + i % 26);
  for (std::size_t r = 0; r < sheet.RowCount(); r += 97) {
    for (int c = 1; c <= 8; ++c) {
      EXPECT_EQ(SheetCellText(sheet.Cell(r, sheet.Column("Note " + std::to_string(c)))), text);
    }
  }
}

// A child that blocks, spins, eats memory or answers without end is ended at its limit, and the
// limit it passed is named. Without the limit each would run to its own (longer) end and answer.
TEST(XlsSheetTest, SealedChildIsEndedAtItsLimits) {
  using a_CustomerSpecific::ChildEnd;
  using a_CustomerSpecific::ChildLimits;
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    ChildLimits limits;
    std::function<std::string()> work;
    ChildEnd end;
  } cases[] = {
      {"blocks", {.deadline = 200ms},
       [] {
         std::this_thread::sleep_for(10s);
         return std::string("woke");
       },
       ChildEnd::kOutOfTime},
      {"spins", {.cpu_seconds = 1},
       [] {
         volatile unsigned long spin = 0;
         while (std::clock() < 8 * CLOCKS_PER_SEC) spin = spin + 1;
         return std::string("spun");
       },
       ChildEnd::kOverProcessorTime},
      {"eats memory", {.memory = std::size_t{56} << 20},
       [] {
         // Straight from the kernel, so the limit shows the same with or without a sanitizer's
         // allocator in between; in blocks large enough that the refused one leaves room to
         // throw.
         constexpr std::size_t kBlock = std::size_t{16} << 20;
         for (int blocks = 0; blocks < 64; ++blocks) {
           void* block = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
           if (block == MAP_FAILED) throw std::bad_alloc();
           std::memset(block, 1, kBlock);
         }
         return std::string("ate 1 GB");
       },
       ChildEnd::kOverMemory},
      {"answers too much", {.answer = 1 << 20},
       [] { return std::string(std::size_t{4} << 20, 'x'); }, ChildEnd::kAnswerTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const a_CustomerSpecific::ChildResult got = a_CustomerSpecific::RunInSealedChild(c.work, c.limits);
    EXPECT_EQ(got.end, c.end);
    EXPECT_EQ(got.answer, "");
  }
}

// The import reports a reader that was ended: a named pipe without a writer blocks FreeXL's open
// for ever, and a sheet whose stored cells reach the format's last row and column (FreeXL takes
// memory for every cell up to there) needs more memory than the reader may take.
TEST_F(QuorrelTest, AnEndedReaderIsReported) {
  using namespace std::chrono_literals;
  const std::filesystem::path pipe = logs_ / "charges.xls";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  run_.SetWorkbookReaderLimits({.deadline = 300ms});
  EXPECT_TRUE(run_.Quorrel_LaunchProcess(kCompany, pipe.string()));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("The workbook was not read within 0.3 seconds and its reader was "
                             "ended: charges.xls"),
            std::string::npos)
      << Errors()[0];

  run_.SetWorkbookReaderLimits({.memory = std::size_t{64} << 20});
  EXPECT_TRUE(run_.Quorrel_LaunchProcess(kCompany, kTestdata + "far-cell.xls"));
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Errors()[1].rfind("cd_quorrel - Encountered error on Quorrel_Import_AllData: ", 0), 0u);
  EXPECT_TRUE(tessaro_.invoices.empty());
}

// Sheets the import does not read cost the reader nothing: two other sheets whose one cell sits
// in the format's last row and column (FreeXL would take memory for every cell up to there in
// each) leave Sheet1 read within a reader's memory that one such sheet alone would pass.
TEST_F(QuorrelTest, OtherSheetsOfTheWorkbookCostTheReaderNothing) {
  run_.SetWorkbookReaderLimits({.memory = std::size_t{64} << 20});
  EXPECT_TRUE(run_.Quorrel_LaunchProcess(kCompany, kTestdata + "far-sheets.xls"));
  std::vector<std::string> got;
  for (const BrokerInvoice& invoice : tessaro_.invoices) got.push_back(Lines(invoice));
  EXPECT_EQ(got, kChargesInvoices);
  // Only the row whose amount is no number is refused.
  ASSERT_EQ(Errors().size(), 1u) << Errors().back();
  EXPECT_EQ(Errors()[0].rfind("cd_quorrel - Encountered error on Quorrel_WriteInvoiceToSQLite: ", 0),
            0u);
}

}  // namespace
}  // namespace cd_quorrel
