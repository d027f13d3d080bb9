/*
 * Builds a database under a private name beside its target and gives it the final name only after
 * its content is filled in, so that other programs meet no half-made file there. MakeWhole clears
 * leftovers, creates and fills the private file in one transaction, lets the connection go, then
 * hard-links the result into place. A hard link fails when the name is taken, so the first maker
 * wins and the return value tells a caller whether it was this one.
 */
#include "platform/db/whole_file.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/db/transaction.h"

namespace platform::db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFresh = ".new-";

// Fresh files (and their journals) beside `file` left by makers that no longer run.
void RemoveLeftovers(const fs::path& file) {
  const std::string prefix = file.filename().string() + std::string(kFresh);
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::string pid_text = name.substr(prefix.size());
    // The text of a journal, such as "4711-journal", is cut to "4711" and so goes by the same
    // process number as its database.
    if (const auto dash = pid_text.find('-'); dash != std::string::npos) pid_text.resize(dash);
    // Nine digits give at most 999999999, so neither stol nor the cast to pid_t can overflow.
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos ||
        pid_text.size() > 9) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    // A process that still runs (or one we may not signal) may be making it now.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace

bool MakeWhole(const fs::path& file, const std::function<void(Database&)>& make,
               std::optional<std::chrono::milliseconds> busy_timeout,
               const std::function<void(std::string_view step)>& step) {
  const auto tell = [&](std::string_view what) {
    if (step) step(what);
  };
  RemoveLeftovers(file);
  const fs::path fresh =
      file.parent_path() / (file.filename().string() + std::string(kFresh) +
                            std::to_string(::getpid()));
  std::error_code ignored;
  // RemoveLeftovers skips this process's own number, and Database::Create keeps the contents of an
  // existing file, so an old file of that name must go here.
  fs::remove(fresh, ignored);
  fs::remove(fs::path(fresh.string() + "-journal"), ignored);
  {
    Database db = busy_timeout ? Database::Create(fresh, *busy_timeout) : Database::Create(fresh);
    tell("made");
    InImmediateTransaction(db, [&] { make(db); });
    tell("filled");
  }
  std::error_code linked;
  fs::create_hard_link(fresh, file, linked);
  // The exists test matters because a rename would replace a file that another maker has already
  // put there.
  if (linked && !fs::exists(file)) {
    // A file system without links: put in place unless another program was first.
    std::error_code renamed;
    fs::rename(fresh, file, renamed);
    if (!renamed) linked.clear();
  }
  fs::remove(fresh, ignored);
  // The outcome is judged by the file, not by the link error: losing to another maker is no
  // failure.
  if (!fs::exists(file)) {
    throw std::runtime_error("the database file " + file.string() + " could not be made (" +
                             linked.message() + ")");
  }
  tell("linked");
  return !linked;
}

}  // namespace platform::db
