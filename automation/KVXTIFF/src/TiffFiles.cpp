#include "TiffFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "TiffDocument.h"
#include "platform/win/known_folders.h"

namespace kvxtiff {
namespace {

using F = TiffFailure;
namespace fs = std::filesystem;

constexpr std::uint32_t kMaxNameCharacters = 1023;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Where the last part of a path is opened: a folder and a name in it (AT_FDCWD and the whole
// path under the open policy).
struct Place {
  Fd folder;
  std::string name;
  int at() const { return folder.ok() ? folder.get() : AT_FDCWD; }
};

// A failed step: either the path was refused or the system said no (errno).
struct Walk {
  bool refused = false;
  int error = 0;
  Place place;
};

bool IsLink(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The parts of `file_name` below `base`; empty when the file name is refused.
std::vector<std::string> PartsUnder(const fs::path& base, std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // Drive letters and network names never lie under the base.
  if ((text.size() >= 2 && text[1] == ':') || text.starts_with("//")) return {};
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t to = std::min(text.find('/', from), text.size());
    std::string part = text.substr(from, to - from);
    from = to + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    parts.push_back(std::move(part));
  }
  if (!text.empty() && text.front() == '/') {
    // An absolute path must start with the base's own parts.
    std::vector<std::string> base_parts;
    for (const fs::path& p : base.relative_path()) base_parts.push_back(p.string());
    if (parts.size() <= base_parts.size()) return {};
    for (std::size_t i = 0; i < base_parts.size(); ++i) {
      if (parts[i] != base_parts[i]) return {};
    }
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(base_parts.size()));
  }
  return parts;
}

// Walks from the base to the folder of the last part, one folder at a time, following no link;
// with `create`, missing folders are made on the way.
Walk WalkConfined(const fs::path& base, const std::string& file_name, bool create) {
  Walk w;
  const std::vector<std::string> parts = base.empty() ? std::vector<std::string>{}
                                                      : PartsUnder(base, file_name);
  if (parts.empty()) {
    w.refused = true;
    return w;
  }
  Fd folder(::open(base.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!folder.ok()) {
    w.error = errno;
    return w;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    constexpr int kFlags = O_DIRECTORY | O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    Fd next(::openat(folder.get(), name, kFlags));
    if (!next.ok() && errno == ENOENT && create) {
      (void)::mkdirat(folder.get(), name, 0777);
      next = Fd(::openat(folder.get(), name, kFlags));
    }
    if (!next.ok()) {
      const int error = errno;
      if (IsLink(folder.get(), parts[i])) {
        w.refused = true;
      } else {
        w.error = error;
      }
      return w;
    }
    folder = std::move(next);
  }
  w.place.folder = std::move(folder);
  w.place.name = parts.back();
  return w;
}

// Creates each folder of a native path from the left, failures ignored.
void CreateFoldersOf(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    (void)::mkdir(path.substr(0, at).c_str(), 0777);
  }
}

// Opens the last part of a walk; a link there is refused under the confined policy.
StatusOr<Fd> OpenLast(const Place& place, int flags, bool confined, F failure) {
  Fd fd(::openat(place.at(), place.name.c_str(), flags | (confined ? O_NOFOLLOW : 0), 0666));
  if (!fd.ok()) {
    const int error = errno;
    if (confined && IsLink(place.at(), place.name)) return Fail(F::kPathRefused);
    return Fail(failure, SystemErrorText(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(failure, SystemErrorText(EINVAL));
  }
  return fd;
}

bool IsRefusal(const Status& s) { return s.code() == Fail(F::kPathRefused).code(); }

std::string NativeText(const std::string& ansi) {
  // The ANSI text names the file; the native file system names it in UTF-8.
  return platform::com::Bstr::FromAnsi(ansi).ToUtf8();
}

}  // namespace

FilePolicy FilePolicy::Confined(fs::path base) {
  FilePolicy p;
  p.confined_ = true;
  std::error_code ec;
  fs::path canonical = fs::canonical(base, ec);
  if (!ec && fs::is_directory(canonical, ec)) p.base_ = std::move(canonical);
  return p;
}

StatusOr<std::vector<std::uint8_t>> FilePolicy::ReadImage(const std::string& file_name) const {
  static constexpr std::string_view kPrefix = "File_ReadImage - ";
  const std::string text = NativeText(file_name);
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  Place place;
  if (confined_) {
    Walk w = WalkConfined(base_, text, false);
    if (w.refused) return Nested(kPrefix, Fail(F::kPathRefused));
    if (w.error != 0) return Nested(kPrefix, Fail(F::kOpenFailed, SystemErrorText(w.error)));
    place = std::move(w.place);
  } else {
    place.name = platform::win::ToNativePath(text).string();
  }
  StatusOr<Fd> fd = OpenLast(place, kFlags, confined_, F::kOpenFailed);
  if (!fd.ok()) return Nested(kPrefix, fd.status());

  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) {
    return Nested(kPrefix, Fail(F::kNoMemory));
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return Nested(kPrefix, Fail(F::kNoMemory));
  }
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd->get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Nested(kPrefix, Fail(F::kReadFailed));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

Status FilePolicy::WriteImage(const std::string& file_name, std::span<const std::uint8_t> bytes) const {
  static constexpr std::string_view kPrefix = "File_WriteImage - ";
  static constexpr std::string_view kCreate = "File_Create - ";
  const std::string text = NativeText(file_name);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_DSYNC;

  // Open (append, write-through); when that fails, make the path's folders and try once more.
  StatusOr<Fd> fd = Fail(F::kCreateFailed);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Place place;
    if (confined_) {
      Walk w = WalkConfined(base_, text, attempt == 1);
      if (w.refused) return Nested(kPrefix, Fail(F::kPathRefused));
      if (w.error != 0) {
        fd = Fail(F::kCreateFailed, SystemErrorText(w.error));
        continue;
      }
      place = std::move(w.place);
    } else {
      place.name = platform::win::ToNativePath(text).string();
      if (attempt == 1) CreateFoldersOf(place.name);
    }
    fd = OpenLast(place, kFlags, confined_, F::kCreateFailed);
    if (fd.ok() || IsRefusal(fd.status())) break;
  }
  if (!fd.ok()) {
    if (IsRefusal(fd.status())) return Nested(kPrefix, fd.status());
    return Nested(kPrefix, Nested(kCreate, fd.status()));
  }

  if (::lseek(fd->get(), 0, SEEK_END) < 0) {
    return Nested(kPrefix, Fail(F::kSeekFailed, SystemErrorText(errno)));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return Nested(kPrefix, Fail(F::kWriteFailed, SystemErrorText(n < 0 ? errno : ENOSPC)));
    }
    done += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

StatusOr<std::string> FileNameOf(const platform::com::Bstr& file_name) {
  std::u16string_view text = file_name.view();
  // The text ends at its first NUL, as the wide copy always did.
  text = text.substr(0, text.find(u'\0'));
  if (text.size() > kMaxNameCharacters) return Fail(F::kNameTooLong);
  return platform::com::Bstr(text).ToAnsi();
}

}  // namespace kvxtiff
