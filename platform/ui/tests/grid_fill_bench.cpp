// A list filled a row at a time, as the manual-review list fills from its query: the row count
// raised by one for each row, then its 16 cells written. The time per row should not grow with
// the rows already there (20,000 to 200,000 rows: rows per second steady). The reference writes
// the same cells into a plain vector of strings grown a row at a time: the floor of the work.
// Each fill starts from nothing (one iteration, repeated), so every size pays for its memory
// alike, first run included.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace {

class ListForm : public platform::ui::Form {
 public:
  explicit ListForm(platform::ui::Runtime& rt) : Form(rt, "ListForm") {}
  platform::ui::Grid BatchGrid{this, "BatchGrid"};
};

void FillRowByRow(benchmark::State& state) {
  platform::ui::ScriptedHost host;
  platform::ui::Runtime rt{host};
  platform::ui::Grid& g = rt.Get<ListForm>().BatchGrid;
  constexpr int kCols = 16;
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    g.SetCols(kCols);
    g.SetRows(1);
    g.SetFixedRows(1);
    for (int r = 1; r <= rows; ++r) {
      g.SetRows(r + 1);
      for (int c = 0; c < kCols; ++c) g.SetTextMatrix(r, c, "cell " + std::to_string(r));
    }
    benchmark::DoNotOptimize(g.Rows());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(FillRowByRow)
    ->Arg(20000)->Arg(50000)->Arg(100000)->Arg(200000)
    ->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void ReferencePlainVector(benchmark::State& state) {
  constexpr int kCols = 16;
  const int rows = static_cast<int>(state.range(0));
  std::vector<std::string> cells;
  for (auto _ : state) {
    cells.resize(kCols);
    for (int r = 1; r <= rows; ++r) {
      cells.resize(static_cast<std::size_t>(r + 1) * kCols);
      for (int c = 0; c < kCols; ++c) {
        cells[static_cast<std::size_t>(r) * kCols + c] = "cell " + std::to_string(r);
      }
    }
    benchmark::DoNotOptimize(cells.data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(ReferencePlainVector)
    ->Arg(20000)->Arg(50000)->Arg(100000)->Arg(200000)
    ->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
