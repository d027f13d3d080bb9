// One immediate transaction around a piece of work on an open database.
#pragma once

#include "platform/db/database.h"

namespace platform::db {

// Runs `body` in one immediate transaction of `db`: all of its writes or none. What `body` (or
// the commit) throws is thrown on after the rollback.
template <typename Body>
void InImmediateTransaction(Database& db, Body&& body) {
  db.Execute("BEGIN IMMEDIATE");
  try {
    body();
    db.Execute("COMMIT");
  } catch (...) {
    try {
      if (db.InTransaction()) db.Execute("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

}  // namespace platform::db
