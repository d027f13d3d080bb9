#include "app/batch/batch_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/shell/ansi.h"
#include "app/shell/app_error.h"
#include "platform/win/known_folders.h"

namespace kj::batch {
namespace {

std::string Two(int value) {
  std::string s = std::to_string(value);
  return s.size() < 2 ? "0" + s : s;
}

// Drops every character of `drop` and the line breaks: a field must stay one field of one line.
std::string Clean(std::string_view value, std::string_view drop = "") {
  std::string out;
  for (char c : value) {
    if (c == ',' || c == '\r' || c == '\n') continue;
    if (drop.find(c) != std::string_view::npos) continue;
    out += c;
  }
  return out;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// The open log file; synced and closed with the last copy of the log.
class BatchLogCSV::File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    ::fdatasync(fd_);
    ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string BatchLogFileName(const std::string& company, const LogDateTime& t) {
  return company + "_" + std::to_string(t.year) + Two(t.month) + Two(t.day) + "_" + Two(t.hour) +
         Two(t.minute) + Two(t.second) + ".csv";
}

std::string FormatBatchLogLine(const BatchLogLine& l, const BatchLogFormat& format) {
  std::string out;
  for (const std::string& field :
       {Clean(l.customer, format.name_drop), Clean(l.method), Clean(l.amount, "$#"), Clean(l.vault_id),
        Clean(l.status_code), Clean(l.status_msg), Clean(l.trans_id), Clean(l.auth_code),
        Clean(l.avs_code), Clean(l.avs_msg), Clean(l.cvv2_code), Clean(l.cvv2_msg)}) {
    out += field;
    out += ',';
  }
  return out;
}

BatchLogCSV BatchLogCSV::Create(const std::string& folder, const std::string& company,
                                const LogDateTime& started, const BatchLogFormat& format) {
  const std::string name = BatchLogFileName(company, started);
  const std::string stem = name.substr(0, name.size() - 4);
  // A run in the same second as an earlier one gets the next free suffix; the earlier log stays.
  for (int n = 1; n < 1000; ++n) {
    const std::string file = n == 1 ? name : stem + "_" + std::to_string(n) + ".csv";
    const std::string path = folder + "\\" + file;
    const std::filesystem::path native = platform::win::ToNativePath(path);
    const int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw AppError(75, format.source,
                     "Path/File access error: " + path + " (" + std::strerror(errno) + ")");
    }
    auto open_file = std::make_shared<const File>(fd);
    if (!WriteAll(fd, ToAnsi(std::string(format.header) + "\r\n"))) {
      throw AppError(75, format.source, "Path/File access error: " + path);
    }
    return BatchLogCSV(path, file, std::move(open_file), format);
  }
  throw AppError(58, format.source, "File already exists: " + folder + "\\" + name);
}

bool BatchLogCSV::Append(const BatchLogLine& line) const {
  return WriteAll(file_->fd(), ToAnsi(FormatBatchLogLine(line, format_) + "\r\n"));
}

}  // namespace kj::batch
