#include "app/custom/imports/xls_sheet.h"

#include <freexl.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/shell/app_error.h"
#include "stored_cells.h"

namespace a_CustomerSpecific {

namespace {

constexpr char kSource[] = "XlsSheet";
constexpr std::int32_t kErrBadWorkbook = 3274;  // the external table is not in the expected format
constexpr std::int32_t kErrNoSheet = 3011;      // the object could not be found
// The most of a workbook file the search for stored cells reads; past it, every declared cell is
// asked for.
constexpr std::size_t kMaxWorkbookBytes = std::size_t{256} << 20;

struct Closer {
  void operator()(const void* handle) const { freexl_close(handle); }
};
using Workbook = std::unique_ptr<const void, Closer>;

[[noreturn]] void Fail(std::int32_t number, const std::string& why) {
  throw kj::AppError(number, kSource, why);
}

std::string Seconds(std::chrono::milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(time.count()) / 1000.0);
  return text;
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

namespace {

// The child's answer on the pipe, a run of records, each a kind byte and its fields (numbers as
// their bytes, texts length-prefixed): 'H' a column title, 'T' the next distinct text, 'N' a cell
// holding a number (data row, column, value), 'X' a cell holding a text (data row, column, text
// index), 'E' a failure (error number, text); 'Z' ends an answer.
void Put(std::string& out, const void* data, std::size_t size) {
  out.append(static_cast<const char*>(data), size);
}
void PutText(std::string& out, std::string_view text) {
  const std::uint32_t size = static_cast<std::uint32_t>(text.size());
  Put(out, &size, sizeof size);
  out += text;
}

// The records of one sheet as the child reads it, texts numbered as first met.
class AnswerWriter {
 public:
  void Title(const std::string& text) {
    out_ += 'H';
    PutText(out_, text);
  }
  void Cell(std::uint32_t row, std::uint16_t column, const SheetCell& cell) {
    if (const auto* number = std::get_if<double>(&cell)) {
      out_ += 'N';
      Put(out_, &row, sizeof row);
      Put(out_, &column, sizeof column);
      Put(out_, number, sizeof *number);
    } else if (const auto* text = std::get_if<std::string>(&cell)) {
      auto [known, fresh] = texts_.try_emplace(*text, static_cast<std::uint32_t>(texts_.size()));
      if (fresh) {
        out_ += 'T';
        PutText(out_, *text);
      }
      out_ += 'X';
      Put(out_, &row, sizeof row);
      Put(out_, &column, sizeof column);
      Put(out_, &known->second, sizeof known->second);
    }
  }
  std::string Finish() {
    out_ += 'Z';
    return std::move(out_);
  }

 private:
  std::string out_;
  std::unordered_map<std::string, std::uint32_t> texts_;
};

}  // namespace


namespace {

// The workbook's bytes, when it is a file of at most kMaxWorkbookBytes.
std::optional<std::string> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string file;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (file.size() + static_cast<std::size_t>(in.gcount()) > kMaxWorkbookBytes) return std::nullopt;
    file.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return file;
}

// FreeXL allocates and clears every declared cell of every sheet as it opens a workbook: it is
// handed a copy in which the sheet read declares the cells it stores and the other sheets none,
// in an anonymous memory file, when that copy differs and opens; otherwise the workbook itself.
const void* OpenStoredSize(const std::string& bytes, std::string_view sheet_name) {
  const std::optional<std::string> smaller = WithStoredDimensions(bytes, sheet_name);
  if (!smaller) return nullptr;
  const int memory = ::memfd_create("workbook", MFD_CLOEXEC);
  if (memory < 0) return nullptr;
  const void* raw = nullptr;
  if (WriteAll(memory, *smaller)) {
    const std::string path = "/proc/self/fd/" + std::to_string(memory);
    if (freexl_open(path.c_str(), &raw) != FREEXL_OK) {
      if (raw) freexl_close(raw);
      raw = nullptr;
    }
  }
  ::close(memory);
  return raw;
}

}  // namespace

std::string XlsSheet::ReadHere(const std::filesystem::path& workbook, std::string_view sheet_name) {
  const std::optional<std::string> bytes = FileBytes(workbook);
  const void* raw = bytes ? OpenStoredSize(*bytes, sheet_name) : nullptr;
  const int opened = raw != nullptr ? FREEXL_OK : freexl_open(workbook.c_str(), &raw);
  if (opened != FREEXL_OK) {
    if (raw) freexl_close(raw);
    // FreeXL allocates the declared size of every sheet as it opens the file.
    if (opened == FREEXL_INSUFFICIENT_MEMORY) throw std::bad_alloc();
    Fail(kErrBadWorkbook, "The file is not a readable workbook: " + workbook.filename().string());
  }
  Workbook book(raw);
  unsigned int sheets = 0;
  // A count that cannot be had is a workbook that cannot be read, not one without the sheet.
  if (freexl_get_info(book.get(), FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK) {
    Fail(kErrBadWorkbook, "The sheets of the workbook cannot be listed.");
  }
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
  // format): the cells asked for are those the file stores. Should its layout be one the search
  // does not follow, every declared cell is asked for. Each row is kept up to its last value,
  // and the rows after the last value are not kept at all.
  const std::optional<StoredRows> stored =
      bytes ? FindStoredCells(*bytes, sheet_name, rows, columns) : std::nullopt;
  AnswerWriter answer;
  std::vector<std::pair<std::uint16_t, SheetCell>> cells;
  std::size_t kept = 0;
  auto read_row = [&](std::uint32_t r, const std::bitset<256>& wanted) {
    cells.clear();
    for (unsigned short c = 0; c < columns; ++c) {
      if (!wanted.test(c)) continue;
      FreeXL_CellValue value{};
      if (freexl_get_cell_value(book.get(), r, c, &value) != FREEXL_OK) {
        Fail(kErrBadWorkbook, "A cell of the sheet cannot be read.");
      }
      if (value.type == FREEXL_CELL_NULL) continue;
      SheetCell cell = ToCell(value);
      if (std::holds_alternative<std::monostate>(cell)) continue;
      cells.emplace_back(c, std::move(cell));
    }
    if (r == 0) {
      std::vector<std::string> titles;
      for (const auto& [c, cell] : cells) {
        titles.resize(c);
        titles.push_back(SheetCellText(cell));
      }
      for (const std::string& title : titles) answer.Title(title);
      return;
    }
    if (cells.empty()) return;
    kept += cells.back().first + std::size_t{1};
    if (kept > kSheetMaxCells) Fail(kErrBadWorkbook, "The sheet has more cells than allowed.");
    for (const auto& [c, cell] : cells) answer.Cell(r - 1, c, cell);
  };
  if (stored) {
    for (const auto& [r, wanted] : *stored) read_row(r, wanted);
  } else {
    const std::bitset<256> all = ~std::bitset<256>();
    for (unsigned int r = 0; r < rows; ++r) read_row(r, all);
  }
  return answer.Finish();
}

// Takes the child's answer as it arrives: each record is decoded into the sheet as soon as it is
// whole, so only a record's worth of the answer is held, beside the cells kept.
class SheetAnswerReader {
 public:
  // False once the answer cannot be a sheet's; `Finish` then says why.
  bool Take(std::string_view chunk) {
    if (failed_ || ended_) return false;
    pending_.append(chunk);
    std::size_t at = 0;
    try {
      while (!ended_) {
        const std::size_t used = Record(std::string_view(pending_).substr(at));
        if (used == 0) break;
        at += used;
      }
    } catch (const kj::AppError& e) {
      failed_ = true;
      number_ = e.number();
      why_ = e.description();
      return false;
    }
    pending_.erase(0, at);
    return !(ended_ && !pending_.empty());
  }

  bool Failed() const { return failed_; }
  XlsSheet Finish() {
    if (failed_) Fail(number_, why_);
    if (!ended_ || !pending_.empty()) Fail(kErrBadWorkbook, "The workbook reader's answer is cut short.");
    return std::move(sheet_);
  }

 private:
  // Decodes the record at the start of `data`: the bytes it took, or 0 when it is not whole yet.
  std::size_t Record(std::string_view data) {
    std::size_t at = 1;
    auto have = [&](std::size_t size) { return data.size() - at >= size; };
    auto get = [&](auto* value) {
      std::memcpy(value, data.data() + at, sizeof *value);
      at += sizeof *value;
    };
    std::uint32_t size = 0;
    auto text = [&]() -> std::optional<std::string_view> {
      if (!have(sizeof size)) return std::nullopt;
      get(&size);
      if (!have(size)) return std::nullopt;
      at += size;
      return data.substr(at - size, size);
    };
    if (data.empty()) return 0;
    switch (data[0]) {
      case 'H': {
        const auto title = text();
        if (!title) return 0;
        if (sheet_.titles_.size() >= kSheetMaxColumns || !sheet_.rows_.empty())
          Fail(kErrBadWorkbook, "Too many columns.");
        sheet_.titles_.emplace_back(*title);
        return at;
      }
      case 'T': {
        const auto value = text();
        if (!value) return 0;
        if (sheet_.texts_.size() >= kSheetMaxCells) Fail(kErrBadWorkbook, "Too many texts.");
        sheet_.texts_.emplace_back(*value);
        return at;
      }
      case 'N':
      case 'X': {
        std::uint32_t row = 0;
        std::uint16_t column = 0;
        if (!have(sizeof row + sizeof column + (data[0] == 'N' ? sizeof(double) : sizeof(std::uint32_t))))
          return 0;
        get(&row);
        get(&column);
        XlsSheet::Slot slot;
        if (data[0] == 'N') {
          double number = 0;
          get(&number);
          slot = number;
        } else {
          std::uint32_t index = 0;
          get(&index);
          if (index >= sheet_.texts_.size()) Fail(kErrBadWorkbook, "A cell names no text.");
          slot = index;
        }
        Place(row, column, slot);
        return at;
      }
      case 'E': {
        std::int32_t number = 0;
        if (!have(sizeof number)) return 0;
        get(&number);
        const auto why = text();
        if (!why) return 0;
        Fail(number, std::string(*why));
      }
      case 'Z':
        ended_ = true;
        return at;
      default:
        Fail(kErrBadWorkbook, "The workbook reader gave no answer.");
    }
  }

  // Cells come row after row, each row's in rising columns.
  void Place(std::uint32_t row, std::uint16_t column, const XlsSheet::Slot& slot) {
    if (row >= kSheetMaxRows || column >= kSheetMaxColumns) Fail(kErrBadWorkbook, "Too many rows.");
    auto& rows = sheet_.rows_;
    if (row + std::size_t{1} < rows.size() ||
        (row + std::size_t{1} == rows.size() && column < rows.back().size())) {
      Fail(kErrBadWorkbook, "The workbook reader's cells are out of order.");
    }
    rows.resize(row + std::size_t{1});
    std::vector<XlsSheet::Slot>& cells = rows.back();
    kept_ += column + std::size_t{1} - cells.size();
    if (kept_ > kSheetMaxCells) Fail(kErrBadWorkbook, "Too many cells.");
    cells.resize(column);
    cells.push_back(slot);
  }

  XlsSheet sheet_;
  std::string pending_;
  std::size_t kept_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::int32_t number_ = 0;
  std::string why_;
};


// FreeXL is not safe against every crafted file, so it reads in a child process: whatever the
// file does to it stays there, and a child that dies is a workbook that cannot be read.
XlsSheet XlsSheet::Read(const std::filesystem::path& workbook, std::string_view sheet_name,
                        const ChildLimits& limits) {
  SheetAnswerReader answer;
  const ChildResult child = RunInSealedChild(
      [&] {
        try {
          return ReadHere(workbook, sheet_name);
        } catch (const kj::AppError& e) {
          std::string failure = "E";
          const std::int32_t number = e.number();
          Put(failure, &number, sizeof number);
          PutText(failure, e.description());
          return failure;
        }
      },
      limits, [&answer](std::string_view chunk) { return answer.Take(chunk); });
  const std::string file = workbook.filename().string();
  switch (child.end) {
    case ChildEnd::kAnswered:
      return answer.Finish();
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
      // An answer refused part way says why.
      if (answer.Failed()) (void)answer.Finish();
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

SheetCell XlsSheet::Cell(std::size_t row, std::size_t column) const {
  const auto& cells = rows_.at(row);
  if (column >= cells.size()) return std::monostate{};
  const Slot& slot = cells[column];
  if (const auto* number = std::get_if<double>(&slot)) return *number;
  if (const auto* text = std::get_if<std::uint32_t>(&slot)) return texts_[*text];
  return std::monostate{};
}

}  // namespace a_CustomerSpecific
