// A list filled a row at a time, as the manual-review list fills from its query: the row count
// raised by one for each row, then its 16 cells written. The time per row should not grow with
// the rows already there (20,000 / 50,000 / 100,000 rows: rows per second steady).
#include <benchmark/benchmark.h>

#include <string>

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
BENCHMARK(FillRowByRow)->Arg(20000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
