// The lists the reconciliation keeps in the side database have the columns the file's check
// (kLaterTables) makes them whole to: a list made by HeldRecords and one made by the check's
// statement are the same table.
#include <gtest/gtest.h>

#include <string>

#include "app/reconcile/held_records.h"
#include "app/sidedb/side_database.h"
#include "app/testing/reconcile_fixture.h"

namespace kj::reconcile {
namespace {

class SideTablesTest : public kj::testing::ReconcileFixture {};

TEST_F(SideTablesTest, TheRecordListsAreTheTablesTheFilesCheckKnows) {
  side_.CreateSQLiteDB(kCompany);
  platform::db::Database db = platform::db::Database::Open(DbFile());
  for (const char* table : {kHeldRecords, kSkippedRecords, kUnreviewedRecords}) {
    const HeldRecords list(db, table);
    const std::string columns =
        "select group_concat(name) from pragma_table_info('" + std::string(table) + "')";
    const std::string made = Sql(columns);
    db.Execute("drop table " + std::string(table));
    db.Execute(sidedb::LaterTableStatement(table));
    EXPECT_NE(made, "") << table;
    EXPECT_EQ(made, Sql(columns)) << table;
  }
}

}  // namespace
}  // namespace kj::reconcile
