#include "app/custom/imports/csv_table.h"

#include <csv.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/shell/app_error.h"

namespace a_CustomerSpecific {

namespace {

constexpr char kSource[] = "CsvTable";
constexpr std::int32_t kErrFileNotFound = 53;
constexpr std::int32_t kErrBadFile = 3004;

[[noreturn]] void Fail(std::int32_t number, const std::string& why) {
  throw kj::AppError(number, kSource, why);
}

bool SameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// libcsv grows a cell's buffer by a fixed step each time it fills; this grows it geometrically
// (so a long cell costs linear time) and never far past the cell bound, where libcsv stops with
// CSV_ENOMEM.
// libcsv asks for its fixed step (128 bytes) more each time, and for room before every byte it
// reads, so the buffer may pass the bound by a step; a cell that does is refused as it ends.
constexpr std::size_t kCellBufferBytes = kCsvMaxCellBytes + 256;

void* GrowCell(void* block, std::size_t size) {
  if (size > kCellBufferBytes) return nullptr;
  const std::size_t usable = block == nullptr ? 0 : ::malloc_usable_size(block);
  if (size <= usable) return block;
  return std::realloc(block, std::min(std::max(size, 2 * usable), kCellBufferBytes));
}

void PutNumber(std::string& out, std::size_t value) {
  while (value >= 0x80) {
    out += static_cast<char>(0x80 | (value & 0x7F));
    value >>= 7;
  }
  out += static_cast<char>(value);
}

std::size_t GetNumber(const std::string& in, std::size_t* at) {
  std::size_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[(*at)++]);
    value |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

}  // namespace

// libcsv hands over cells and row ends through C callbacks; this packs them into a table with
// the bounds, chunk after chunk.
class CsvBuilder {
 public:
  // `expected` is the file's size: the cells rarely take more, so they are given that much room
  // at once (only the pages written are taken), not copied block after block as they grow.
  explicit CsvBuilder(std::size_t expected) {
    if (csv_init(&parser_, CSV_EMPTY_IS_NULL) != 0) Fail(kj::kErrInternal, "csv_init failed");
    csv_set_realloc_func(&parser_, GrowCell);
    table_.cells_.reserve(std::min(expected, kCsvMaxKeptBytes));
  }
  ~CsvBuilder() { csv_free(&parser_); }
  CsvBuilder(const CsvBuilder&) = delete;
  CsvBuilder& operator=(const CsvBuilder&) = delete;

  void Feed(const char* data, std::size_t size) {
    if (csv_parse(&parser_, data, size, OnCell, OnRowEnd, this) != size) Refuse();
    if (over_ != nullptr) Fail(kErrBadFile, over_);
  }
  CsvTable Finish() {
    if (csv_fini(&parser_, OnCell, OnRowEnd, this) != 0) Refuse();
    if (over_ != nullptr) Fail(kErrBadFile, over_);
    return std::move(table_);
  }

 private:
  [[noreturn]] void Refuse() {
    if (csv_error(&parser_) == CSV_ENOMEM) Fail(kErrBadFile, kCellTooLong);
    Fail(kErrBadFile, std::string("The file is not comma-separated text: ") +
                          csv_strerror(csv_error(&parser_)));
  }
  std::size_t Kept() const { return table_.KeptBytes() + header_bytes_; }

  static void OnCell(void* data, std::size_t len, void* self) {
    auto* b = static_cast<CsvBuilder*>(self);
    if (b->over_ != nullptr) return;
    if (b->row_cells_ >= kCsvMaxColumns) {
      b->over_ = kTooManyCells;
      return;
    }
    ++b->row_cells_;
    if (len > kCsvMaxCellBytes) {
      b->over_ = kCellTooLong;
      return;
    }
    if (!b->header_done_) {
      b->table_.columns_.emplace_back(data == nullptr ? "" : std::string(static_cast<const char*>(data), len));
      b->header_bytes_ += len;
    } else if (data == nullptr) {
      ++b->gap_;
      return;
    } else {
      PutNumber(b->table_.cells_, b->gap_);
      PutNumber(b->table_.cells_, len);
      b->table_.cells_.append(static_cast<const char*>(data), len);
      b->gap_ = 0;
    }
    if (b->Kept() > kCsvMaxKeptBytes) b->over_ = kTooMuch;
  }
  static void OnRowEnd(int, void* self) {
    auto* b = static_cast<CsvBuilder*>(self);
    if (b->over_ != nullptr) return;
    b->row_cells_ = 0;
    b->gap_ = 0;
    if (!b->header_done_) {
      b->header_done_ = true;
      return;
    }
    if (b->table_.row_starts_.size() >= kCsvMaxRows) {
      b->over_ = kTooManyCells;
      return;
    }
    b->table_.row_starts_.push_back(b->row_start_);
    b->row_start_ = static_cast<std::uint32_t>(b->table_.cells_.size());
    if (b->Kept() > kCsvMaxKeptBytes) b->over_ = kTooMuch;
  }

  static constexpr const char* kCellTooLong = "A cell of the file is longer than allowed.";
  static constexpr const char* kTooManyCells = "The file has more rows or columns than allowed.";
  static constexpr const char* kTooMuch = "The file holds more than an export can.";

  csv_parser parser_{};
  CsvTable table_;
  bool header_done_ = false;
  std::size_t header_bytes_ = 0;
  std::size_t row_cells_ = 0;   // cells of the current row so far, with or without a value
  std::size_t gap_ = 0;         // cells without a value since the row's last kept one
  std::uint32_t row_start_ = 0;  // where the current row's cells begin
  const char* over_ = nullptr;  // the bound passed, once one is
};

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

}  // namespace

CsvTable CsvTable::Parse(std::string_view text) {
  if (text.size() > kCsvMaxBytes) Fail(kErrBadFile, "The file is larger than an export can be.");
  CsvBuilder builder(text.size());
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    builder.Feed(text.data() + at, std::min(kChunk, text.size() - at));
  }
  return builder.Finish();
}

CsvTable CsvTable::ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(kErrFileNotFound, "File not found: " + path.filename().string());
  std::error_code unknown;
  const std::uintmax_t size = std::filesystem::file_size(path, unknown);
  CsvBuilder builder(unknown ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, kCsvMaxBytes)));
  std::vector<char> chunk(kChunk);
  std::size_t total = 0;
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    total += got;
    if (total > kCsvMaxBytes) Fail(kErrBadFile, "The file is larger than an export can be.");
    builder.Feed(chunk.data(), got);
  }
  return builder.Finish();
}

std::size_t CsvTable::Column(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (SameWithoutCase(columns_[i], name)) return i;
  }
  Fail(kErrBadFile, "The file has no column " + std::string(name) + ".");
}

CsvCell CsvTable::Cell(std::size_t row, std::size_t column) const {
  std::size_t at = row_starts_.at(row);
  const std::size_t end = row + 1 < row_starts_.size() ? row_starts_[row + 1] : cells_.size();
  std::size_t next = 0;  // the column of the next kept cell's run
  while (at < end) {
    next += GetNumber(cells_, &at);
    const std::size_t length = GetNumber(cells_, &at);
    if (next == column) return std::string_view(cells_).substr(at, length);
    if (next > column) break;
    at += length;
    ++next;
  }
  return std::nullopt;
}

}  // namespace a_CustomerSpecific
