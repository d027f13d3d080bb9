// A manual review kept as the person makes it.
//
// The review of a manual run (the records listed, each one's customer, posting kind, payment
// method, item or skip) is written into two tables of the side database as it is made: at
// listing, and at every Done, Previous or Next of the review window. gatewaydata, where the
// windows work, is emptied by every run; these tables are emptied only when the review is posted
// (Continue Sync takes it over, in the transaction that holds it for posting) or discarded by the
// person. So a program stopped in the middle of a review reopens it as it was, and no automatic
// run posts a record the review listed (it leaves them out while the review is kept).
//
//   reviewrun      one row: the manual run the review belongs to (its batch id, the start date
//                  typed, when it was listed)
//   reviewrecords  the records of the run's read with their review columns, in the shape of the
//                  reconciliation's held-record lists (kj::reconcile::HeldRecords reads and
//                  writes it)
//
// Both are made with the file (kCreateStatements); a file made before them gets them when first
// needed (MakeReviewTables). Every call throws what the database throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::db {
class Database;
}

namespace kj::sidedb {

inline constexpr char kReviewRun[] = "reviewrun";
inline constexpr char kReviewRecords[] = "reviewrecords";

// Over a row of reviewrecords: the customer its posting pays. A row linked to an existing
// customer pays that one; a row linked to a new customer pays the customer of the name the
// posting gives it (the company, else first and last name when both are there; apostrophes
// taken out), made when the company file does not hold it and the one that holds it otherwise.
inline constexpr char kReviewedPayeeSql[] =
    "(case when ifnull(newcustomer,'')='X' then replace(case when ifnull(company,'')<>'' then "
    "company when ifnull(first_name,'')<>'' and ifnull(last_name,'')<>'' then "
    "first_name||' '||last_name else '' end, '''', '') else ifnull(customername,'') end)";

struct KeptReviewRun {
  std::int64_t batch_id = 0;
  std::string start_date;  // as typed in the window
  std::string listed;      // the local date and time of the listing, "MM/DD/YYYY hh:mm:ss"
};

// Makes the two tables, from the file's create statements, where they are missing.
void MakeReviewTables(platform::db::Database& side);

// The kept review's run; nothing when no review is kept.
std::optional<KeptReviewRun> ReadKeptReview(platform::db::Database& side);

// Notes `run` as the kept review's, in place of any other.
void NoteKeptReview(platform::db::Database& side, const KeptReviewRun& run);

// Ends the kept review: both tables emptied.
void EndKeptReview(platform::db::Database& side);

}  // namespace kj::sidedb
