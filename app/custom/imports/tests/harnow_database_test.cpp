// The Harnow order database against a private data root: its name, the file and tables as the
// independent sqlite3 shell reads them, an existing file left alone, the guard, and a failure.
#include "app/custom/imports/harnow_database.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "app/testing/shell_fixture.h"
#include "platform/db/database.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"

namespace a_CustomerSpecific {
namespace {

namespace fs = std::filesystem;

constexpr char kCompany[] = "Acme Books";

class HarnowDatabaseTest : public kj::testing::ShellFixture {
 protected:
  HarnowDatabaseTest() {
    logs_ = root() / "logs";
    fs::create_directories(logs_);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", logs_.string());
    a_GlobalFunctions::SaveCompanyFlag(kCompany, "VerboseLog", true);
  }

  fs::path DbFile() const { return logs_ / "acme books_harnow_kj.db"; }
  std::string Sql(const std::string& sql) const {
    auto out = kj::testing::Sqlite3(DbFile(), sql);
    if (!out) ADD_FAILURE() << "sqlite3 shell missing";
    return out.value_or("");
  }

  fs::path logs_;
  platform::ui::ScriptedHost host_;
  platform::ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
};

TEST_F(HarnowDatabaseTest, NewCompanyGetsTheFileWithItsThreeTablesAsSqliteReadsThem) {
  const std::string expected_path = logs_.string() + "\\acme books_harnow_kj.db";
  EXPECT_EQ(HarnowDatabasePath(kCompany), expected_path);
  EXPECT_FALSE(fs::exists(DbFile()));  // the path alone touches nothing

  EXPECT_EQ(CreateHarnowDatabaseFor(true, kCompany), expected_path);
  ASSERT_TRUE(fs::exists(DbFile()));
  EXPECT_EQ(Sql(kj::testing::kSchemaQuery), kj::testing::SchemaAsSqliteKeepsIt(kHarnowCreateStatements));
  EXPECT_EQ(Sql("select count(*) from ORDERS; select count(*) from ORDERDETAILS;"
                " select count(*) from CUSTOMERS"),
            "0\n0\n0");

  const std::string log = kj::testing::ReadFileBytes(logs_ / "error_log.txt");
  const auto begin = log.find("Create / Open Database Begin");
  const auto mid = log.find("Create / Open Database Mid");
  const auto end = log.find("Create / Open Database End");
  ASSERT_NE(begin, std::string::npos) << log;
  ASSERT_NE(mid, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(begin, mid);
  EXPECT_LT(mid, end);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(HarnowDatabaseTest, AnExistingFileIsUsedAsItIs) {
  {
    auto db = platform::db::Database::Create(DbFile());
    db.Execute("create table ORDERS(OrderID)");
    db.Execute("insert into ORDERS values('5001')");
  }
  EXPECT_EQ(CreateHarnowDatabaseFor(true, kCompany), HarnowDatabasePath(kCompany));
  EXPECT_EQ(Sql("select name from sqlite_master where type='table'"), "ORDERS");
  EXPECT_EQ(Sql("select OrderID from ORDERS"), "5001");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(HarnowDatabaseTest, GuardOffCreatesNothing) {
  EXPECT_EQ(CreateHarnowDatabaseFor(false, kCompany), "");
  EXPECT_FALSE(fs::exists(DbFile()));
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(HarnowDatabaseTest, AFileThatCannotBeMadeIsReportedAndGivesNoPath) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", (root() / "missing").string());
  EXPECT_EQ(CreateHarnowDatabaseFor(true, kCompany), "");
  EXPECT_FALSE(fs::exists(root() / "missing"));
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text.rfind(
                "a_CustomerSpecific - Encountered error on CreateHarnowDatabase: ", 0),
            0u)
      << host_.Shown()[0].text;
}

}  // namespace
}  // namespace a_CustomerSpecific
