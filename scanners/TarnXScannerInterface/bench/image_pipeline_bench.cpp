// The driver's image pipeline against a reference doing the same work with well-kept libraries.
//
// A simulated six-inch check goes through the simulated scanner and the real agent; once the
// agent holds its last stream byte, the timed pipeline asks the driver for the JPEG stream of
// each side and the two-page Group 4 TIFF (bilevel, 200 dpi), as an application does. The same
// check is then fed again and its raw scans taken from the agent (untimed); the timed reference
// makes every pass the pipeline makes over them (interlace, background, the moves and cuts to
// the document's edges, the quarter turn, the recognition image where the driver makes one,
// grey levels, reduction, local threshold, speck cleaning, packing) with one plain loop a step,
// then libjpeg and libtiff's Group 4 (pipeline_reference.h). Each document's outputs are compared
// (the JPEG streams byte for byte, the TIFF pages bit for bit once decoded): a difference stops
// the benchmark. Every document is timed, the first included.
//
// Reported per document: `pipeline_ms`, `reference_ms` and `ratio` (pipeline over reference;
// the goal is at most 1.0), and the same in the thread's processor time (`pipeline_cpu_ms`,
// `reference_cpu_ms`, `cpu_ratio`), which a loaded machine disturbs less; `first_cpu_ratio` is
// the first document's alone.
#include <cstdlib>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.h"
#include "pipeline_reference.h"
#include "platform/win/shared_library.h"
#include "sim/usbscanner/check_documents.h"
#include "sim/usbscanner/sim_scanner.h"
#include "sim/usbscanner/synthetic_images.h"

namespace {

namespace fs = std::filesystem;
namespace su = sim::usbscanner;
using tarnx::bench::DocumentOutputs;
using tarnx::bench::DocumentRequest;
using Seconds = std::chrono::duration<double>;

// The calling thread's processor time in seconds: the pipeline and the reference run on it
// alone, so this stays near their work on a machine that other jobs share.
double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The simulated scanner plugged into the agent's bus, and the driver connected to it through
// an install folder holding the agent and the recognition library.
class SimulatedDriver {
 public:
  explicit SimulatedDriver(int model) : model_(model) {
    // The agent's one-instance mutex and pipes live in the runtime folder: one of the
    // program's own, kept for its life (the agent stays loaded).
    static const fs::path run = [] {
      const fs::path f = fs::temp_directory_path() / ("kj-tarnx-bench-run-" + std::to_string(::getpid()));
      fs::create_directories(f);
      ::setenv("XDG_RUNTIME_DIR", f.c_str(), 1);
      return f;
    }();
    base_ = run / ("model" + std::to_string(model));
    fs::remove_all(base_);
    fs::create_directories(base_ / "install");
    fs::create_symlink(KVXSORL_AGENT_LIBRARY, base_ / "install" / "libKVXSorl_AgentDll.so");
    fs::create_symlink(KVXRECOG_LIBRARY, base_ / "install" / "libKVXRecog.so");
  }
  ~SimulatedDriver() {
    driver.reset();
    ::unsetenv("KVXSORL_IMAGE_DIR");
    fs::remove_all(base_);
  }

  // Empty when the driver is connected and initialised.
  std::string Start() {
    auto lib = platform::win::SharedLibrary::Load(base_ / "install" / "libKVXSorl_AgentDll.so");
    if (!lib.ok()) return "no agent library";
    agent_ = lib.value();
    auto set_bus = agent_->Function<std::int32_t(void*)>("KVXSORLAGENT_SetUsbBus");
    if (!set_bus.ok() || set_bus.value()(&bus_) != 0) return "the agent took no bus";
    auto status = agent_->Function<std::int32_t(std::int32_t, std::int32_t, std::uint8_t*)>(
        "KVXSORLAGENT_GetDataStatus");
    if (!status.ok()) return "no KVXSORLAGENT_GetDataStatus";
    data_status_ = status.value();
    images_ = su::WriteSyntheticImages(base_ / "images", static_cast<std::uint8_t>(model_));
    ::setenv("KVXSORL_IMAGE_DIR", images_.folder.c_str(), 1);
    su::Identity id;
    id.model = id.board = static_cast<std::uint8_t>(model_);
    id.serial = "KX0000000045";
    scanner_ = std::make_shared<su::SimScanner>(id);
    scanner_->set_keep_log(false);
    su::InstallOptics(*scanner_, model_);
    bus_.Plug(scanner_);
    driver = std::make_unique<tarnx::CTarnXScanner>(base_ / "install");
    driver->comm().set_mutex_name("kj-bench-tarnx-" + std::to_string(::getpid()));
    if (!driver->TarnX_Connect(0, 500).ok()) return "no connection";
    KVXScannerLib::stConfigOpts probe{};
    probe.lConfigItem = tarnx::config_item::kMicrFont;
    bool running = false;
    for (int i = 0; i < 500 && !running; ++i) {
      running = driver->GetConfig(probe).ok();
      if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!running || !driver->TarnX_Initialize().ok()) return "the scanner did not start";
    return {};
  }

  // Feeds `check` and waits until the agent holds its front, back and code-line streams.
  bool Feed(const su::CheckDocument& check) {
    driver->ResetDocument();
    scanner_->QueueDocument(su::TimelineFor(su::GeometryOf(model_), check));
    auto ready = [&](int stream) {
      std::uint8_t st = 0;
      return data_status_(0, stream, &st) > 0 && st == 5;
    };
    for (int i = 0; i < 5000; ++i) {
      if (ready(0) && ready(1) && ready(2)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::unique_ptr<tarnx::CTarnXScanner> driver;

 private:
  int model_;
  fs::path base_;
  std::shared_ptr<platform::win::SharedLibrary> agent_;
  std::int32_t (*data_status_)(std::int32_t, std::int32_t, std::uint8_t*) = nullptr;
  su::SimUsbBus bus_;
  su::SyntheticImages images_;
  std::shared_ptr<su::SimScanner> scanner_;
};

// Arguments: the model (5 the grey DS7100 at 200 dpi, 6 the colour DS7134 at 300 dpi), the JPEG
// sides' colour kind (2 grey, 3 colour) and resolution.
void BM_ImagePipeline(benchmark::State& state) {
  static_cast<void>(kvx::bench::kSteadyAllocator);
  const int model = static_cast<int>(state.range(0));
  namespace o = tarnx::bench::options;
  DocumentRequest request;
  request.jpeg_colour = state.range(1) == 3 ? o::kColour : o::kGrey;
  request.jpeg_dpi = state.range(2) == 100 ? o::kDpi100 : state.range(2) == 300 ? o::kDpi300 : o::kDpi200;

  SimulatedDriver sim(model);
  if (std::string e = sim.Start(); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  const su::ModelGeometry g = su::GeometryOf(model);
  double pipeline = 0, reference = 0, pipeline_cpu = 0, reference_cpu = 0, first_ratio = 0;
  unsigned seed = 1;
  for (auto _ : state) {
    const su::CheckDocument check = su::MakeCheck(g, 6 * g.resolution, seed++);  // six inches
    if (!sim.Feed(check)) {
      state.SkipWithError("the agent did not take the check");
      return;
    }
    DocumentOutputs ours;
    double c0 = ThreadSeconds();
    auto t0 = std::chrono::steady_clock::now();
    const kj::base::Status s = tarnx::bench::RunPipeline(*sim.driver, request, ours);
    const double ours_s = Seconds(std::chrono::steady_clock::now() - t0).count();
    const double ours_cpu = ThreadSeconds() - c0;
    if (!s.ok()) {
      state.SkipWithError(s.ToString().c_str());
      return;
    }
    // The code line empties the last of the document's streams, as an application reads it.
    tarnx::bench::ReferenceInput in;
    tarnx::bench::DescribeDocument(*sim.driver, in);
    static_cast<void>(sim.driver->TarnX_GetCodeline());
    if (!sim.Feed(check) || !tarnx::bench::FetchRawScans(*sim.driver, in).ok()) {
      state.SkipWithError("the raw scans could not be taken");
      return;
    }
    // Nothing is left to read: the driver reports the document's end to the scanner.
    static_cast<void>(sim.driver->TarnX_GetCodeline());
    DocumentOutputs theirs;
    c0 = ThreadSeconds();
    t0 = std::chrono::steady_clock::now();
    const bool made = tarnx::bench::RunReference(in, request, theirs);
    const double theirs_s = Seconds(std::chrono::steady_clock::now() - t0).count();
    const double theirs_cpu = ThreadSeconds() - c0;
    if (!made) {
      state.SkipWithError("the reference could not make the document");
      return;
    }
    if (const std::string d = tarnx::bench::SameImages(ours, theirs); !d.empty()) {
      state.SkipWithError(("the reference made other images: " + d).c_str());
      return;
    }
    if (pipeline == 0) first_ratio = theirs_cpu > 0 ? ours_cpu / theirs_cpu : 0;
    pipeline += ours_s;
    reference += theirs_s;
    pipeline_cpu += ours_cpu;
    reference_cpu += theirs_cpu;
    state.SetIterationTime(ours_s);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pipeline_ms"] = pipeline / n * 1e3;
  state.counters["reference_ms"] = reference / n * 1e3;
  state.counters["ratio"] = reference > 0 ? pipeline / reference : 0;
  state.counters["pipeline_cpu_ms"] = pipeline_cpu / n * 1e3;
  state.counters["reference_cpu_ms"] = reference_cpu / n * 1e3;
  state.counters["cpu_ratio"] = reference_cpu > 0 ? pipeline_cpu / reference_cpu : 0;
  state.counters["first_cpu_ratio"] = first_ratio;
}

BENCHMARK(BM_ImagePipeline)
    ->ArgNames({"model", "jpeg_colour", "jpeg_dpi"})
    ->Args({5, 2, 200})
    ->Args({5, 2, 100})
    ->Args({6, 2, 200})
    ->Args({6, 3, 200})
    ->Args({6, 3, 100})
    // One pass when CI runs the benchmark once (scripts/bench-smoke sets KJ_BENCH_SMOKE).
    ->Iterations(std::getenv("KJ_BENCH_SMOKE") != nullptr ? 1 : 30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
