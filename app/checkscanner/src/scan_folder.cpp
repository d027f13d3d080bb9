/*
 * Keeps scan files in a temporary folder of their own that lives as long as its ScanFolder object.
 * Create makes the folder, Write replaces a file and reads it back, Remove deletes one file, and
 * Discard deletes the whole folder. The discarded_ flag links them: once it is set, Write refuses
 * and Discard does nothing more.
 */
#include "app/checkscanner/scan_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/errno_status.h"
#include "platform/win/known_folders.h"

namespace kj::checkscanner {
namespace {

using kj::base::Status;

// Puts only the last part of the path into the message, not the folders above it.
Status Failed(std::string_view step, const std::filesystem::path& path, int error) {
  return kj::base::ErrnoFailure(
      error, "ScanFolder",
      std::string(step) + " " + path.filename().string() + ": " + std::strerror(error));
}

// A file name of this folder only: no folder part, no "." or "..".
bool PlainName(std::string_view name) {
  // A zero byte is refused because c_str() would end the name there and another file would be
  // touched.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

kj::base::StatusOr<std::unique_ptr<ScanFolder>> ScanFolder::Create(
    const std::filesystem::path& parent) {
  try {
    platform::win::EnsurePrivateFolder(parent);
  } catch (const std::system_error& e) {
    return Failed("Cannot make the folder of", parent, e.code().value());
  }
  std::string pattern = (parent / "checkscan-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so from here on pattern holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return Failed("Cannot make", pattern, errno);
  // mkdtemp makes it 0700 already; say so whatever the umask did.
  if (::chmod(pattern.c_str(), 0700) != 0) return Failed("Cannot protect", pattern, errno);
  return std::unique_ptr<ScanFolder>(new ScanFolder(pattern));
}

// A destructor cannot report failure; callers who need the outcome call Discard first.
ScanFolder::~ScanFolder() { Discard().IgnoreError(); }

Status ScanFolder::Remove(std::string_view name) const {
  if (!PlainName(name))
    return kj::base::ErrnoFailure(EINVAL, "ScanFolder", "Not a file name of the folder");
  const std::filesystem::path file = PathOf(name);
  // A file that is already absent counts as removed, which lets Write call this for new names.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return Failed("Cannot delete", file, errno);
  return Status::Ok();
}

Status ScanFolder::Write(std::string_view name, std::span<const std::uint8_t> bytes) const {
  if (discarded_) return kj::base::ErrnoFailure(ENOENT, "ScanFolder", "The scan folder is gone");
  // Also checks the name before anything is created.
  if (Status removed = Remove(name); !removed.ok()) return removed;
  const std::filesystem::path file = PathOf(name);
  // O_EXCL makes the call fail if the name has reappeared since the removal.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failed("Cannot create", file, errno);
  std::size_t done = 0;
  int error = 0;
  // A write may take only part: after 10 of 25 bytes, the next starts at offset 10 with 15 left.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Closing can report a late write error; an earlier error is kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(file.c_str());
    return Failed("Cannot write", file, error);
  }
  // Read back: the file must hold exactly what was handed over.
  const int check = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  bool same = check >= 0 && ::fstat(check, &st) == 0 &&
              static_cast<std::uint64_t>(st.st_size) == bytes.size();
  if (same) {
    std::vector<std::uint8_t> back(bytes.size());
    std::size_t got = 0;
    while (got < back.size()) {
      const ssize_t n = ::read(check, back.data() + got, back.size() - got);
      // End of file and a read error both leave got short, so the comparison fails.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    same = got == back.size() && std::memcmp(back.data(), bytes.data(), back.size()) == 0;
  }
  if (check >= 0) ::close(check);
  if (!same) {
    ::unlink(file.c_str());
    return Status(kj::base::StatusKind::kDataLoss, EIO, "ScanFolder",
                  "The file " + std::string(name) + " does not hold the image");
  }
  return Status::Ok();
}

Status ScanFolder::Discard() {
  if (discarded_) return Status::Ok();
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) return Failed("Cannot delete", path_, ec.value());
  // Set only after success, so a failed Discard can be repeated.
  discarded_ = true;
  return Status::Ok();
}

}  // namespace kj::checkscanner
