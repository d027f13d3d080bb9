// A run of checks through the agent, as the driver drives it: status requests on the command
// pipe until the streams are ready, then the data exports. Reports checks per second, the peak
// resident memory and how much the resident memory grew between the 20th check and the last
// (the streams' buffers are allocated once per opening, so it should not grow with the run).
//
// The scanner is simulated; the run pays the calibration captures' real pulse times.
#include <cstdlib>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "KVXSorl_AgentDll/Agent.h"
#include "platform/win/message_queue.h"
#include "platform/win/window.h"
#include "sim/usbscanner/check_documents.h"
#include "sim/usbscanner/pipe_client.h"
#include "sim/usbscanner/sim_scanner.h"
#include "sim/usbscanner/synthetic_images.h"

namespace {

namespace win = platform::win;
namespace su = sim::usbscanner;

// A field of /proc/self/status in kB.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

void BM_ChecksThroughTheAgent(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  // A short run when CI runs the benchmark once (scripts/bench-smoke sets KJ_BENCH_SMOKE): past
  // the 20th check, where the resident size is first read.
  const int checks =
      std::getenv("KJ_BENCH_SMOKE") != nullptr ? 25 : static_cast<int>(state.range(1));
  const auto images = su::WriteSyntheticImages(
      std::filesystem::temp_directory_path() / ("kvxsorl-bench-" + std::to_string(::getpid())),
      static_cast<std::uint8_t>(model));
  su::SimUsbBus bus;
  su::Identity id;
  id.model = static_cast<std::uint8_t>(model);
  auto scanner = std::make_shared<su::SimScanner>(id);
  scanner->set_keep_log(false);
  su::InstallOptics(*scanner, model);
  scanner->Script(0x22, [](const std::vector<std::uint8_t>&, std::uint8_t*) {
    return std::vector<std::uint8_t>(24, 0);
  });
  bus.Plug(scanner);
  const auto g = su::GeometryOf(model);
  auto check = su::MakeCheck(g, 6 * g.resolution, 1);  // a six-inch check
  check.option = model == 2 ? 0x08 : 0x09;
  const su::SimDocument timeline = su::TimelineFor(g, check);
  const std::vector<int> streams =
      model == 2 ? std::vector<int>{0, 2, 3} : std::vector<int>{0, 1, 2};

  kvxsorl::Agent agent(&bus);
  agent.set_image_folder(images.folder);
  bool arrived = false;
  const win::HWND client = win::CreateHiddenWindow([&](win::HWND, win::UINT m, win::WPARAM, win::LPARAM) {
    if (m == kvxsorl::kAgentDeviceArrived) arrived = true;
    return 0;
  });
  if (agent.Init(client) != 0 ||
      !win::MessageQueue::ForCurrentThread()->PumpUntil([&] { return arrived; },
                                                        std::chrono::seconds(10)) ||
      agent.DeviceInit(0) != 0) {
    state.SkipWithError("the agent did not open the simulated scanner");
    return;
  }
  char name[512];
  agent.GetPipeID(0, name, sizeof name);
  const auto path = kvxsorl::PipeSocketPath(name);
  const int fd = path ? su::ConnectPipe(*path) : -1;
  if (fd < 0) {
    state.SkipWithError("no pipe");
    return;
  }
  std::vector<std::uint8_t> buffer(g.line_bytes() * 12 * static_cast<std::size_t>(g.resolution));
  long rss_early = 0;
  std::uint8_t id_byte = 0;
  int done = 0;
  for (auto _ : state) {
    for (int k = 0; k < checks; ++k) {
      scanner->QueueDocument(timeline);
      for (;;) {
        su::AskPipe(fd, 0x22, static_cast<std::uint8_t>(id_byte++ & 0x7F), {});
        // As the driver does: the next check is fed once this one has ended.
        bool all = agent.context()->scanner->module_state() == kvxsorl::kModuleIdle;
        for (int s : streams) {
          std::uint8_t st = 0;
          if (agent.GetDataStatus(0, s, &st) <= 0 || st != 5) all = false;
        }
        if (all) break;
      }
      for (int s : streams) {
        benchmark::DoNotOptimize(
            agent.GetData(0, s, buffer.data(), static_cast<int>(buffer.size())));
      }
      ++done;
      if (done == 20) rss_early = StatusKb("VmRSS");
    }
  }
  const long rss_late = StatusKb("VmRSS");
  ::close(fd);
  agent.Close();
  win::DestroyWindow(client);
  std::filesystem::remove_all(images.folder);
  state.counters["checks_per_second"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
  state.counters["peak_rss_kb"] = static_cast<double>(StatusKb("VmHWM"));
  state.counters["rss_growth_after_20_kb"] =
      static_cast<double>(rss_late - rss_early);
}

// Model 2: one grey side with code line and transport; model 5: both sides at once.
BENCHMARK(BM_ChecksThroughTheAgent)
    ->Args({2, 200})
    ->Args({5, 200})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
