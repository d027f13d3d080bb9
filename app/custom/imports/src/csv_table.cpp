#include "app/custom/imports/csv_table.h"

#include <csv.h>

#include <fstream>
#include <iterator>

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

// libcsv hands over cells and row ends through C callbacks; this collects them with the bounds.
struct Collector {
  std::vector<std::vector<CsvCell>> rows;
  std::vector<CsvCell> current;
  bool over_bound = false;

  static void OnCell(void* data, std::size_t len, void* self) {
    auto* c = static_cast<Collector*>(self);
    if (c->over_bound) return;
    if (c->current.size() >= kCsvMaxColumns) {
      c->over_bound = true;
      return;
    }
    if (data == nullptr) {
      c->current.emplace_back(std::nullopt);
    } else {
      c->current.emplace_back(std::string(static_cast<const char*>(data), len));
    }
  }
  static void OnRowEnd(int, void* self) {
    auto* c = static_cast<Collector*>(self);
    if (c->over_bound) return;
    if (c->rows.size() >= kCsvMaxRows + 1) {
      c->over_bound = true;
      return;
    }
    c->rows.push_back(std::move(c->current));
    c->current.clear();
  }
};

}  // namespace

CsvTable CsvTable::Parse(std::string_view text) {
  if (text.size() > kCsvMaxBytes) Fail(kErrBadFile, "The file is larger than an export can be.");
  csv_parser parser;
  if (csv_init(&parser, CSV_EMPTY_IS_NULL) != 0) Fail(kj::kErrInternal, "csv_init failed");
  Collector collector;
  const std::size_t used = csv_parse(&parser, text.data(), text.size(), Collector::OnCell,
                                     Collector::OnRowEnd, &collector);
  const bool parsed = used == text.size() &&
                      csv_fini(&parser, Collector::OnCell, Collector::OnRowEnd, &collector) == 0;
  const std::string why = parsed ? std::string() : csv_strerror(csv_error(&parser));
  csv_free(&parser);
  if (!parsed) Fail(kErrBadFile, "The file is not comma-separated text: " + why);
  if (collector.over_bound) Fail(kErrBadFile, "The file has more rows or columns than allowed.");

  CsvTable table;
  if (collector.rows.empty()) return table;
  for (CsvCell& name : collector.rows.front()) table.columns_.push_back(name.value_or(""));
  table.rows_.assign(std::make_move_iterator(collector.rows.begin() + 1),
                     std::make_move_iterator(collector.rows.end()));
  return table;
}

CsvTable CsvTable::ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(kErrFileNotFound, "File not found: " + path.filename().string());
  std::string text;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (text.size() + static_cast<std::size_t>(in.gcount()) > kCsvMaxBytes) {
      Fail(kErrBadFile, "The file is larger than an export can be.");
    }
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return Parse(text);
}

std::size_t CsvTable::Column(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (SameWithoutCase(columns_[i], name)) return i;
  }
  Fail(kErrBadFile, "The file has no column " + std::string(name) + ".");
}

const CsvCell& CsvTable::Cell(std::size_t row, std::size_t column) const {
  static const CsvCell kNoValue;
  const auto& cells = rows_.at(row);
  return column < cells.size() ? cells[column] : kNoValue;
}

}  // namespace a_CustomerSpecific
