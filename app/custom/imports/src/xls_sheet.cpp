#include "app/custom/imports/xls_sheet.h"

#include <freexl.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/shell/app_error.h"

namespace a_CustomerSpecific {

namespace {

constexpr char kSource[] = "XlsSheet";
constexpr std::int32_t kErrBadWorkbook = 3274;  // the external table is not in the expected format
constexpr std::int32_t kErrNoSheet = 3011;      // the object could not be found

struct Closer {
  void operator()(const void* handle) const { freexl_close(handle); }
};
using Workbook = std::unique_ptr<const void, Closer>;

[[noreturn]] void Fail(std::int32_t number, const std::string& why) {
  throw kj::AppError(number, kSource, why);
}

SheetCell ToCell(const FreeXL_CellValue& value) {
  switch (value.type) {
    case FREEXL_CELL_INT:
      return static_cast<double>(value.value.int_value);
    case FREEXL_CELL_DOUBLE:
      return value.value.double_value;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      return value.value.text_value ? std::string(value.value.text_value) : std::string();
    default:
      return std::monostate{};
  }
}

}  // namespace

std::string SheetCellText(const SheetCell& cell) {
  if (const auto* text = std::get_if<std::string>(&cell)) return *text;
  if (const auto* number = std::get_if<double>(&cell)) {
    char buffer[40];
    if (std::nearbyint(*number) == *number && std::fabs(*number) < 1e15) {
      std::snprintf(buffer, sizeof buffer, "%.0f", *number);
    } else {
      std::snprintf(buffer, sizeof buffer, "%.15g", *number);
    }
    return buffer;
  }
  return {};
}

XlsSheet XlsSheet::ReadHere(const std::filesystem::path& workbook, std::string_view sheet_name) {
  const void* raw = nullptr;
  const int opened = freexl_open(workbook.c_str(), &raw);
  if (opened != FREEXL_OK) {
    if (raw) freexl_close(raw);
    // FreeXL allocates the declared size of every sheet as it opens the file.
    if (opened == FREEXL_INSUFFICIENT_MEMORY) throw std::bad_alloc();
    Fail(kErrBadWorkbook, "The file is not a readable workbook: " + workbook.filename().string());
  }
  Workbook book(raw);
  unsigned int sheets = 0;
  if (freexl_get_info(book.get(), FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK) sheets = 0;
  std::optional<unsigned short> index;
  for (unsigned int i = 0; i < sheets && i < 0xFFFF && !index; ++i) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(book.get(), static_cast<unsigned short>(i), &name) ==
            FREEXL_OK &&
        name != nullptr && sheet_name == name) {
      index = static_cast<unsigned short>(i);
    }
  }
  if (!index) Fail(kErrNoSheet, "The workbook has no sheet " + std::string(sheet_name) + ".");
  unsigned int rows = 0;
  unsigned short columns = 0;
  if (freexl_select_active_worksheet(book.get(), *index) != FREEXL_OK ||
      freexl_worksheet_dimensions(book.get(), &rows, &columns) != FREEXL_OK) {
    Fail(kErrBadWorkbook, "The sheet cannot be read.");
  }
  if (rows == 0) Fail(kErrBadWorkbook, "The sheet has no header row.");
  if (rows > kSheetMaxRows + 1 || columns > kSheetMaxColumns) {
    Fail(kErrBadWorkbook, "The sheet has more rows or columns than allowed.");
  }
  // The declared size is only the file's claim (a few kilobytes can declare every cell of the
  // format): each row is kept up to its last value, and the rows after the last value are not
  // kept at all.
  XlsSheet sheet;
  std::vector<SheetCell> cells;
  std::size_t kept = 0;
  std::size_t empty_rows = 0;  // rows without a value since the last kept one
  for (unsigned int r = 0; r < rows; ++r) {
    cells.clear();
    for (unsigned short c = 0; c < columns; ++c) {
      FreeXL_CellValue value{};
      if (freexl_get_cell_value(book.get(), r, c, &value) != FREEXL_OK) {
        Fail(kErrBadWorkbook, "A cell of the sheet cannot be read.");
      }
      if (value.type == FREEXL_CELL_NULL) continue;
      SheetCell cell = ToCell(value);
      if (std::holds_alternative<std::monostate>(cell)) continue;
      cells.resize(c);
      cells.push_back(std::move(cell));
    }
    if (r == 0) {
      for (const SheetCell& cell : cells) sheet.titles_.push_back(SheetCellText(cell));
      continue;
    }
    if (cells.empty()) {
      ++empty_rows;
      continue;
    }
    kept += cells.size();
    if (kept > kSheetMaxCells) Fail(kErrBadWorkbook, "The sheet has more cells than allowed.");
    sheet.rows_.resize(sheet.rows_.size() + empty_rows);
    empty_rows = 0;
    sheet.rows_.push_back(cells);
  }
  return sheet;
}

namespace {

// The child's answer on the pipe: a status byte ('E' error number and text, 'S' sheet), then
// counts and length-prefixed texts; numbers as their 8 bytes.
void Put(std::string& out, const void* data, std::size_t size) {
  out.append(static_cast<const char*>(data), size);
}
void PutText(std::string& out, const std::string& text) {
  const std::uint32_t size = static_cast<std::uint32_t>(text.size());
  Put(out, &size, sizeof size);
  out += text;
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  template <typename T>
  T Get() {
    T value{};
    Need(sizeof value);
    std::memcpy(&value, data_.data() + pos_, sizeof value);
    pos_ += sizeof value;
    return value;
  }
  std::string Text() {
    const auto size = Get<std::uint32_t>();
    Need(size);
    std::string text(data_.substr(pos_, size));
    pos_ += size;
    return text;
  }

 private:
  void Need(std::size_t size) const {
    if (data_.size() - pos_ < size) Fail(kErrBadWorkbook, "The workbook reader's answer is cut short.");
  }
  std::string_view data_;
  std::size_t pos_ = 0;
};

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string XlsSheet::Serialize() const {
  std::string out = "S";
  const std::uint32_t titles = static_cast<std::uint32_t>(titles_.size());
  const std::uint32_t rows = static_cast<std::uint32_t>(rows_.size());
  Put(out, &titles, sizeof titles);
  for (const std::string& t : titles_) PutText(out, t);
  Put(out, &rows, sizeof rows);
  for (const auto& row : rows_) {
    const std::uint32_t cells = static_cast<std::uint32_t>(row.size());
    Put(out, &cells, sizeof cells);
    for (const SheetCell& cell : row) {
      const char kind = static_cast<char>(cell.index());
      out += kind;
      if (const auto* number = std::get_if<double>(&cell)) Put(out, number, sizeof *number);
      if (const auto* text = std::get_if<std::string>(&cell)) PutText(out, *text);
    }
  }
  return out;
}

XlsSheet XlsSheet::Deserialize(std::string_view data) {
  Reader in(data);
  const char status = in.Get<char>();
  if (status == 'E') {
    const auto number = in.Get<std::int32_t>();
    Fail(number, in.Text());
  }
  if (status != 'S') Fail(kErrBadWorkbook, "The workbook reader gave no answer.");
  XlsSheet sheet;
  const auto titles = in.Get<std::uint32_t>();
  if (titles > kSheetMaxColumns) Fail(kErrBadWorkbook, "Too many columns.");
  for (std::uint32_t i = 0; i < titles; ++i) sheet.titles_.push_back(in.Text());
  const auto rows = in.Get<std::uint32_t>();
  if (rows > kSheetMaxRows) Fail(kErrBadWorkbook, "Too many rows.");
  std::size_t kept = 0;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const auto cells = in.Get<std::uint32_t>();
    kept += cells;
    if (cells > kSheetMaxColumns || kept > kSheetMaxCells) {
      Fail(kErrBadWorkbook, "Too many cells.");
    }
    std::vector<SheetCell> row;
    for (std::uint32_t c = 0; c < cells; ++c) {
      const char kind = in.Get<char>();
      if (kind == 1) {
        row.emplace_back(in.Get<double>());
      } else if (kind == 2) {
        row.emplace_back(in.Text());
      } else {
        row.emplace_back(std::monostate{});
      }
    }
    sheet.rows_.push_back(std::move(row));
  }
  return sheet;
}

namespace {

// Closes every descriptor from 3 up but `keep`.
void CloseInheritedDescriptors(int keep) {
  auto close_from_to = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    // A kernel without close_range: close one by one, up to the descriptor limit.
    const long most = ::sysconf(_SC_OPEN_MAX);
    const unsigned end = std::min<unsigned>(last, most > 0 ? static_cast<unsigned>(most) : 65536u);
    for (unsigned fd = first; fd <= end && fd != ~0u; ++fd) ::close(static_cast<int>(fd));
  };
  const unsigned k = static_cast<unsigned>(keep);
  if (k > 3) close_from_to(3, k - 1);
  close_from_to(k + 1, ~0u);
}

// Lowers a resource limit of this process to `soft` (and `hard`), never above what it has.
bool Lower(int resource, rlim_t soft, rlim_t hard) {
  rlimit now{};
  if (::getrlimit(resource, &now) != 0) return false;
  const rlimit to{std::min(soft, now.rlim_max), std::min(hard, now.rlim_max)};
  return ::setrlimit(resource, &to) == 0;
}

// Bounds the child: no core file, processor time (the kernel signals at the soft limit and kills
// at the hard one), and address space beyond what the child already maps, so the same limit
// means the same in a build whose sanitizer reserves terabytes up front.
void LimitChild(const ChildLimits& limits) {
  const rlim_t cpu = std::max<rlim_t>(limits.cpu_seconds, 1);
  if (!Lower(RLIMIT_CORE, 0, 0) || !Lower(RLIMIT_CPU, cpu, cpu + 1)) _exit(3);
  char text[64] = {};
  const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (statm < 0) _exit(3);
  const ssize_t n = ::read(statm, text, sizeof text - 1);
  ::close(statm);
  if (n <= 0) _exit(3);
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  if (!Lower(RLIMIT_AS, mapped + limits.memory, mapped + limits.memory)) _exit(3);
}

std::string Seconds(std::chrono::milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(time.count()) / 1000.0);
  return text;
}

}  // namespace

ChildResult RunInSealedChild(const std::function<std::string()>& work, const ChildLimits& limits) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail(kj::kErrInternal, "pipe failed");
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    Fail(kj::kErrInternal, "fork failed");
  }
  if (child == 0) {
    // A child left behind by a parent that died would hold its file for ever.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(3);
    // Nothing of the program's (its files, its sockets, the link to the accounting
    // application) is the child's to read, write or hold open.
    CloseInheritedDescriptors(fds[1]);
    LimitChild(limits);
    std::string answer;
    try {
      answer = work();
    } catch (const std::bad_alloc&) {
      _exit(4);
    } catch (...) {
      _exit(3);
    }
    _exit(WriteAll(fds[1], answer) ? 0 : 2);
  }
  close(fds[1]);
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  bool ended = false;  // killed here, for time or size
  char chunk[1 << 16];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.end = ChildEnd::kOutOfTime;
      ended = true;
      break;
    }
    pollfd ready{fds[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.answer.size() + static_cast<std::size_t>(n) > limits.answer) {
      result.end = ChildEnd::kAnswerTooLong;
      ended = true;
      break;
    }
    result.answer.append(chunk, static_cast<std::size_t>(n));
  }
  if (ended) ::kill(child, SIGKILL);
  close(fds[0]);
  int status = 0;
  rusage used{};
  while (::wait4(child, &status, 0, &used) < 0 && errno == EINTR) {
  }
  if (!ended) {
    const long long cpu_ms = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000LL +
                             (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      result.end = ChildEnd::kAnswered;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
      result.end = ChildEnd::kOverMemory;
    } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU ||
                                       cpu_ms >= 1000LL * std::max(limits.cpu_seconds, 1u))) {
      result.end = ChildEnd::kOverProcessorTime;
    } else {
      result.end = ChildEnd::kFailed;
    }
  }
  if (result.end != ChildEnd::kAnswered) result.answer.clear();
  return result;
}

// FreeXL is not safe against every crafted file, so it reads in a child process: whatever the
// file does to it stays there, and a child that dies is a workbook that cannot be read.
XlsSheet XlsSheet::Read(const std::filesystem::path& workbook, std::string_view sheet_name,
                        const ChildLimits& limits) {
  const ChildResult child = RunInSealedChild(
      [&] {
        try {
          return ReadHere(workbook, sheet_name).Serialize();
        } catch (const kj::AppError& e) {
          std::string failure = "E";
          const std::int32_t number = e.number();
          Put(failure, &number, sizeof number);
          PutText(failure, e.description());
          return failure;
        }
      },
      limits);
  const std::string file = workbook.filename().string();
  switch (child.end) {
    case ChildEnd::kAnswered:
      return Deserialize(child.answer);
    case ChildEnd::kOutOfTime:
      Fail(kErrBadWorkbook, "The workbook was not read within " + Seconds(limits.deadline) +
                                " seconds and its reader was ended: " + file);
    case ChildEnd::kOverMemory:
      Fail(kErrBadWorkbook, "Reading the workbook needed more than " +
                                std::to_string(limits.memory >> 20) +
                                " MB of memory and its reader was ended: " + file);
    case ChildEnd::kOverProcessorTime:
      Fail(kErrBadWorkbook, "Reading the workbook took more than " +
                                std::to_string(limits.cpu_seconds) +
                                " seconds of processor time and its reader was ended: " + file);
    case ChildEnd::kAnswerTooLong:
      Fail(kErrBadWorkbook, "The workbook holds more than the reader may hand over: " + file);
    case ChildEnd::kFailed:
      break;
  }
  Fail(kErrBadWorkbook, "The file is not a readable workbook: " + file);
}

std::size_t XlsSheet::Column(std::string_view title) const {
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    if (titles_[i] == title) return i;
  }
  Fail(kErrBadWorkbook, "The sheet has no column " + std::string(title) + ".");
}

const SheetCell& XlsSheet::Cell(std::size_t row, std::size_t column) const {
  static const SheetCell kNoValue;
  const auto& cells = rows_.at(row);
  return column < cells.size() ? cells[column] : kNoValue;
}

}  // namespace a_CustomerSpecific
