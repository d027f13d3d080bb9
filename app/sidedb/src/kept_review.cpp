/*
 * Keeps one manual review at a time in the side database, its run in reviewrun and its records in
 * reviewrecords. Reading, noting and ending a review each make both tables first, so a file that
 * lacks them still works. Records are only cleared here, when the review ends.
 */
#include "app/sidedb/kept_review.h"

#include <string>
#include <string_view>

#include "app/sidedb/side_database.h"
#include "platform/db/database.h"

namespace kj::sidedb {
namespace {

// A review's row names its run. A row without one is not the program's (a table of other columns
// made whole keeps the rows it had): it is no review, and it is left as it is.
constexpr std::string_view kKeptReviewRow = "typeof(batchid)='integer' and batchid>0";

}  // namespace

// Reuses the schema's own statements, so the columns cannot differ from it; each runs as "create
// table if not exists reviewrun(...)", which leaves an existing table and its rows alone.
void MakeReviewTables(platform::db::Database& side) {
  constexpr std::string_view kCreate = "create table ";
  constexpr std::string_view kIfNotExists = "if not exists ";
  for (std::string_view name : {std::string_view(kReviewRun), std::string_view(kReviewRecords)}) {
    for (std::string_view statement : kCreateStatements) {
      if (!statement.starts_with(kCreate)) continue;
      std::string_view rest = statement.substr(kCreate.size());
      if (rest.starts_with(kIfNotExists)) rest.remove_prefix(kIfNotExists.size());
      // The "(" must follow the name at once, so a longer table name with the same beginning does
      // not match.
      if (!rest.starts_with(name) || rest.substr(name.size()).find('(') != 0) continue;
      side.Execute(std::string(kCreate) + std::string(kIfNotExists) + std::string(rest));
    }
  }
}

std::optional<KeptReviewRun> ReadKeptReview(platform::db::Database& side) {
  MakeReviewTables(side);
  platform::db::RecordSet r = side.OpenRecordset(
      "select batchid, ifnull(startdate,'') as startdate, ifnull(listeddate,'') as listeddate "
      "from reviewrun where " + std::string(kKeptReviewRow) + " order by rowid desc limit 1");
  if (r.Eof()) return std::nullopt;
  r.MoveFirst();
  const platform::db::Value& batch = r.Field("batchid");
  return KeptReviewRun{batch.IsInteger() ? batch.Integer() : 0, r.Text("startdate"),
                       r.Text("listeddate")};
}

void NoteKeptReview(platform::db::Database& side, const KeptReviewRun& run) {
  // The earlier review's row is replaced; a batch id of 0 or less would be stored but not found by
  // ReadKeptReview.
  MakeReviewTables(side);
  side.Execute("delete from reviewrun where " + std::string(kKeptReviewRow));
  side.Execute("insert into reviewrun(batchid, startdate, listeddate) values(?,?,?)",
               {run.batch_id, run.start_date, run.listed});
}

void EndKeptReview(platform::db::Database& side) {
  MakeReviewTables(side);
  side.Execute("delete from reviewrun where " + std::string(kKeptReviewRow));
  // Every record goes, while reviewrun keeps rows without a valid batch id.
  side.Execute("delete from reviewrecords");
}

}  // namespace kj::sidedb
