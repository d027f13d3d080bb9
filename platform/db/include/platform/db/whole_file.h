// A new database file made whole or not at all.
//
// The file is made under a name of its own beside its place ("<name>.new-<pid>"), its tables
// made there, and only then linked into place; a program stopped at any moment (a kill, a power
// cut) therefore leaves either no file at its place or the whole one, never a file with some of
// its tables. A file another program put in place first is kept (the link fails; ours goes).
//
//   platform::db::MakeWhole(path, [](platform::db::Database& db) {
//     db.Execute("create table t(a)");
//   });
//
// `make` runs inside one transaction of the fresh file; `step`, when given, is told each step
// ("made", after `make`'s transaction "filled", "linked"), so a test can stop the program there.
// Leftovers of makers that were stopped (fresh files of processes that no longer run) are removed
// on the way.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/db/database.h"

namespace platform::db {

// True when this call put the file in place, false when one was there already (made by another
// program meanwhile). `busy_timeout`: the fresh file's connection's (Database::Create's default
// when not given). Throws Error (the fresh file could not be made or filled) or
// std::runtime_error (neither link nor rename put a file in place).
bool MakeWhole(const std::filesystem::path& file, const std::function<void(Database&)>& make,
               std::optional<std::chrono::milliseconds> busy_timeout = std::nullopt,
               const std::function<void(std::string_view step)>& step = {});

}  // namespace platform::db
