// The export (CSV) and workbook readers on hostile and ordinary files: time and peak memory.
//
// CSV: each read runs in a forked child, whose peak resident size (less that of a child that
// reads nothing) is the reader's peak memory; `peak_per_file` is that over the file's size (goal:
// at most 4). The reference is libcsv alone over the same file, in chunks, keeping nothing.
// Workbooks: the whole read (child and answer), its wall time, and this process's peak resident
// growth while it reads.
#include <benchmark/benchmark.h>
#include <csv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/custom/imports/csv_table.h"
#include "app/custom/imports/xls_sheet.h"
#include "app/shell/app_error.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Export {
  const char* name;
  std::string (*make)();
};

// 66 MB of commas, 511 to a line: every cell empty.
std::string Commas() {
  std::string line(511, ',');
  line += '\n';
  std::string out;
  while (out.size() + line.size() <= 66'000'000) out += line;
  return out;
}

// A header and a quoted field that never ends: 63 MB.
std::string Unterminated() {
  std::string out = "OrderID,Note\n1,\"";
  out.append(63'000'000, 'x');
  return out;
}

// An ordinary order export of 40 MB: 20 columns, numbers, names, quoted texts, some empty.
std::string Orders() {
  std::string out =
      "OrderID,OrderDate,CustomerID,FirstName,LastName,Company,Address1,Address2,City,State,"
      "PostalCode,Country,Phone,Email,ShipMethod,PONum,Status,Total,Tax,Note\n";
  char line[512];
  for (int i = 0; out.size() < 40'000'000; ++i) {
    std::snprintf(line, sizeof line,
                  "%d,2026-12-%02d,%d,Anne%d,Smith,\"Acme, Inc.\",%d Main St,,Springfield,IL,"
                  "627%02d,US,555-01%02d,anne%d@example.com,Ground,%s,Shipped,%d.%02d,%d.%02d,"
                  "\"Leave at the \"\"back\"\" door\"\n",
                  100000 + i, i % 28 + 1, i % 5000, i % 97, i % 900 + 1, i % 100, i % 100, i,
                  i % 3 == 0 ? "" : "PO-7", i % 900, i % 100, i % 70, i % 100);
    out += line;
  }
  return out;
}

const Export kExports[] = {{"commas", Commas}, {"unterminated", Unterminated}, {"orders", Orders}};

fs::path ExportFile(int which) {
  const fs::path path = fs::temp_directory_path() / (std::string("kj-bench-") + kExports[which].name + ".csv");
  if (!fs::exists(path)) std::ofstream(path, std::ios::binary) << kExports[which].make();
  return path;
}

// Runs `work` in a child; its peak resident size in bytes and its wall time in seconds.
template <typename Work>
std::pair<long, double> InChild(Work work) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  rusage used{};
  wait4(child, &status, 0, &used);
  return {used.ru_maxrss * 1024L, std::chrono::duration<double>(Clock::now() - start).count()};
}

void BM_CsvRead(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const fs::path path = ExportFile(which);
  const double file = static_cast<double>(fs::file_size(path));
  const long idle = InChild([] {}).first;
  double peak = 0, ours = 0, reference = 0;
  std::string outcome;
  for (auto _ : state) {
    const auto [rss, seconds] = InChild([&] {
      try {
        const auto table = a_CustomerSpecific::CsvTable::ReadFile(path);
        benchmark::DoNotOptimize(table.RowCount());
      } catch (const kj::AppError&) {
      }
    });
    peak = std::max(peak, static_cast<double>(rss - idle));
    ours += seconds;
    const auto start = Clock::now();
    csv_parser parser;
    csv_init(&parser, CSV_EMPTY_IS_NULL);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 16);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      csv_parse(&parser, chunk.data(), static_cast<std::size_t>(in.gcount()), nullptr, nullptr, nullptr);
    }
    csv_fini(&parser, nullptr, nullptr, nullptr);
    csv_free(&parser);
    reference += std::chrono::duration<double>(Clock::now() - start).count();
  }
  try {
    const auto table = a_CustomerSpecific::CsvTable::ReadFile(path);
    outcome = std::to_string(table.RowCount()) + " rows";
  } catch (const kj::AppError& e) {
    outcome = e.description();
  }
  const double n = static_cast<double>(state.iterations());
  state.SetLabel(std::string(kExports[which].name) + ": " + outcome);
  state.counters["file_mb"] = file / 1e6;
  state.counters["peak_mb"] = peak / 1e6;
  state.counters["peak_per_file"] = peak / file;
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["libcsv_ms"] = reference / n * 1e3;
}
BENCHMARK(BM_CsvRead)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

bool ResetPeakResident() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }
long PeakResident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  }
  return 0;
}

// charges.xls (eight rows), the same cells in a sheet that declares 65,536 x 256, and 8,000 cells
// of one 8,000-character text.
void BM_WorkbookRead(benchmark::State& state) {
  static const char* const kBooks[] = {"charges.xls", "declared-max.xls", "shared-text.xls"};
  const std::string path = std::string(KJ_CUSTOM_TESTDATA) + "/" + kBooks[state.range(0)];
  long growth = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    ResetPeakResident();
    const long before = PeakResident();
    const auto sheet = a_CustomerSpecific::XlsSheet::Read(path, "Sheet1");
    growth = std::max(growth, PeakResident() - before);
    rows = sheet.RowCount();
  }
  state.SetLabel(std::string(kBooks[state.range(0)]) + ", " + std::to_string(rows) + " rows");
  state.counters["parent_peak_mb"] = static_cast<double>(growth) / 1e6;
}
BENCHMARK(BM_WorkbookRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
