// The batch grid sorted on a heading click: 10,000 customer rows of 8 columns, on a text column
// and on the amount column (numeric), from shuffled rows each time.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "app/shell/forms/modFlexGridSort.h"
#include "platform/ui/ui.h"

namespace {

class BatchForm : public platform::ui::Form {
 public:
  explicit BatchForm(platform::ui::Runtime& rt) : Form(rt, "BatchForm") {}
  platform::ui::Grid CustomerGrid{this, "CustomerGrid"};
};

void FillShuffled(platform::ui::Grid& g, int rows, std::mt19937& rng) {
  constexpr int kCols = 8;
  g.SetCols(kCols);
  g.SetFixedRows(1);
  g.SetRows(rows + 1);
  for (int r = 1; r <= rows; ++r) {
    const unsigned k = rng();
    g.SetTextMatrix(r, 0, (k % 3) ? "X" : "");
    g.SetTextMatrix(r, 1, "Customer " + std::to_string(k % 100000));
    g.SetTextMatrix(r, 2, "$" + std::to_string(k % 50000) + "." + std::to_string(10 + k % 90));
    for (int c = 3; c < kCols; ++c) g.SetTextMatrix(r, c, "cell " + std::to_string(k % (c * 97)));
  }
}

void SortGrid(benchmark::State& state, int column, bool numeric) {
  platform::ui::ScriptedHost host;
  platform::ui::Runtime rt{host};
  platform::ui::Grid& g = rt.Get<BatchForm>().CustomerGrid;
  std::mt19937 rng(1);
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FillShuffled(g, rows, rng);
    state.ResumeTiming();
    modFlexGridSort::SortGrid(g, {column}, {false}, {numeric});
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_SortGridText(benchmark::State& state) { SortGrid(state, 1, false); }
void BM_SortGridAmount(benchmark::State& state) { SortGrid(state, 2, true); }

BENCHMARK(BM_SortGridText)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortGridAmount)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
