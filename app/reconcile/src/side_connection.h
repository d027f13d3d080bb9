// What the customer directory and the importers share beyond the side database's connection
// (app/sidedb/side_connection.h): the customer matcher on an open connection and the write batch.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/sidedb/side_connection.h"
#include "platform/db/database.h"

namespace kj::reconcile {
class SyncMessages;
}

namespace kj::reconcile::internal {

// What the matcher found: the customer name (empty for none) and the line of each step that
// found a row, in order (a row with an empty name lets the next step look).
struct CustomerMatch {
  std::string name;
  std::vector<std::string_view> lines;
};

// The matcher's steps on an open connection; each step that finds a row hands its line to
// `found` at once. Throws the component's failures.
CustomerMatch MatchCustomer(platform::db::Database& db, const std::string& company_field,
                            const std::string& first_name, const std::string& last_name,
                            const std::string& email, const std::string& phone,
                            const std::function<void(std::string_view)>& found);

// The same, each line shown with the transaction id.
std::string FindCustomer(platform::db::Database& db, SyncMessages& messages,
                         const std::string& company_field, const std::string& first_name,
                         const std::string& last_name, const std::string& email,
                         const std::string& phone, const std::string& transaction_id);

// BEGIN on construction, COMMIT by Commit() or the destructor (whatever was written stays, as
// it would have with one statement at a time); a failing COMMIT is passed over.
class WriteBatch {
 public:
  explicit WriteBatch(platform::db::Database& db);
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  void Commit();

 private:
  platform::db::Database& db_;
  bool open_ = false;
};

}  // namespace kj::reconcile::internal
