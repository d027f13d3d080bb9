// Reading a response (a CustomerQueryRs of customer records as the application returns them)
// into message sets, against a bare Xerces SAX pass over the same text, configured as the
// library configures its parser (no validation, no external DTD or entity resolution, no
// namespaces, the same entity-expansion limit) with handlers that do nothing. Three sizes: a
// small reply (2 KB, a few records), a middling one (256 KB) and a large one (10 MB, about
// 40,000 records). Goal at every size: ours at most 1.3 times the bare pass in the steady
// state and 1.5 times on the first read of a process.
//
// BM_SteadyState/<bytes>: the steady state of a process that reads replies (one untimed pass
// of each kind first, then the two kinds alternate; small replies are read many times per
// iteration, so that each iteration reads about 10 MB). Counters: both times per reply,
// `ratio` = bare / ours as in the project's other comparisons, `x_bare` = ours / bare (goal: at
// most 1.3), and the size of the parsed tree (`tree_MB` reserved, `tree_used_MB` in use).
//
// BM_FirstRead/<bytes>: the first read of a process also pays for the memory its tree is built
// in (fresh pages; later reads reuse it), which a bare pass that builds nothing never does.
// Each iteration starts this program three times more (`--first-read bare|ours <bytes>`), one
// fresh process each: bare, ours, bare. The bare child ours is compared with is the first in
// one iteration and the last in the next, so neither side always follows the other; each child
// builds the text, initialises Xerces, and times its one read. Counters: the medians of both
// (`bare_first_ms`, `first_ms`), `x_bare_first` = their ratio (goal: at most 1.5), the spread of
// the per-pair ratios ours / bare (`x_first_q1` and `x_first_q3`, the quartiles: a single first
// read is one sample, and a neighbour's burst moves it), the same spread for the other bare
// child over the one compared with (`x_self_q1`, `x_self_q3`: the bare pass against itself,
// the noise of a first read on this machine), and the page faults of the read on each side.
//
// Times are the process's CPU time (the library may fault a large tree's memory in on a helper
// thread, which counts); on a machine shared with other builds, wall time measures the
// neighbours. The bare pass keeps its parser between passes and configures it as the library
// does (bare_xerces.h).
//
// The same two benchmarks read a 10 MB reply of mixed records (argument 1 of the second pair):
// the responses to Query requests of every kind in turn, twenty all-field records each (the
// documents the tests make from the rows), read into the built-in record classes. Goal: at
// most 1.5 times the bare pass, and the memory the first read adds to its process at its peak
// (`peak_x_doc`: the child's peak resident size during the read over its resident size before
// it, the reply text already in memory, both from /proc/self/status) at most 3 times the
// document's size.
#include <benchmark/benchmark.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bare_xerces.h"
#include "fresh_process.h"
#include "posfc/core/msg_set.h"
#include "response_fixtures.h"

namespace {

namespace xc = XERCES_CPP_NAMESPACE;
using posfc::core::CMsgSetResponse;
using posfc::bench::BareSaxPass;
using posfc::bench::Median;
using posfc::bench::Now;
using posfc::bench::Quantile;
using posfc::bench::ResetPeak;
using posfc::bench::RunSelf;
using posfc::bench::StatusBytes;

// The replies read: customer records (kCustomers) or the records of every Query kind (kMixed).
enum ReplyKind : std::int64_t { kCustomers = 0, kMixed = 1 };

std::string MakeCustomerResponse(std::size_t bytes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n"
      "<KJPOSXML>\r\n<KJPOSXMLMsgsRs>\r\n<CustomerQueryRs requestID=\"0\" statusCode=\"0\" "
      "statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n";
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "<CustomerRet>\r\n<ListID>" + n + "-1700000000</ListID>\r\n"
            "<TimeCreated>2026-01-02T09:00:00</TimeCreated>\r\n"
            "<FirstName>First" + n + "</FirstName>\r\n<LastName>Last &amp; Co " + n +
            "</LastName>\r\n<EMail>customer" + n + "@example.com</EMail>\r\n"
            "<AccountLimit>1500.00</AccountLimit>\r\n"
            "<BillAddress>\r\n<City>Troms&#248;</City>\r\n<Street>" + n +
            " Long Road</Street>\r\n</BillAddress>\r\n</CustomerRet>\r\n";
  }
  text += "</CustomerQueryRs>\r\n</KJPOSXMLMsgsRs>\r\n</KJPOSXML>\r\n";
  return text;
}

std::string MakeResponse(std::size_t bytes, std::int64_t kind) {
  return kind == kMixed ? posfc::core::testing::MixedQueryReply(bytes)
                        : MakeCustomerResponse(bytes);
}

// Both kinds are read into the library's own record classes (the customer replies into the
// built-in customer record, as a client's reply is).
posfc::core::DetailCatalog CatalogFor(std::int64_t /*kind*/) {
  return posfc::core::BuiltInDetailCatalog();
}

// The replies every benchmark here reads: customer records of 2 KB, 256 KB and 10 MB, and
// 10 MB of mixed records.
void Replies(benchmark::internal::Benchmark* b) {
  b->Args({2 << 10, kCustomers})
      ->Args({256 << 10, kCustomers})
      ->Args({10 << 20, kCustomers})
      ->Args({10 << 20, kMixed});
}

// Each steady-state iteration reads about this much text, whatever the reply's size.
constexpr std::size_t kBytesPerIteration = 10u << 20;

long Faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

struct Read {
  double seconds = -1;  // negative when the reply did not parse
  long faults = 0;
  double tree_bytes = 0;
  double tree_used_bytes = 0;
};

// Our read of the reply, freeing the tree included.
Read OurRead(const std::string& text, std::int64_t kind) {
  // The reply is handed over as the session manager hands over the processor's reply; the set
  // keeps it for ToXMLString.
  std::string reply = text;
  Read read;
  const long f0 = Faults();
  const double t0 = Now();
  std::unique_ptr<CMsgSetResponse> set;
  if (posfc::core::ParseResponseText(std::move(reply), {2, 0}, set, CatalogFor(kind)) != 0) {
    return read;
  }
  benchmark::DoNotOptimize(set);
  read.tree_bytes = static_cast<double>(set->arena().bytes_reserved());
  read.tree_used_bytes = static_cast<double>(set->arena().bytes_used());
  set.reset();  // freeing the tree is part of reading it
  read.seconds = Now() - t0;
  read.faults = Faults() - f0;
  return read;
}

void BM_SteadyState(benchmark::State& state) {
  const std::int64_t kind = state.range(1);
  const std::string text = MakeResponse(static_cast<std::size_t>(state.range(0)), kind);
  const std::size_t reps = std::max<std::size_t>(1, kBytesPerIteration / text.size());
  xc::XMLPlatformUtils::Initialize();
  BareSaxPass(text);
  Read read = OurRead(text, kind);
  if (read.seconds < 0) state.SkipWithError("the response did not parse");
  double bare = 0, ours = 0;
  for (auto _ : state) {
    for (std::size_t r = 0; r < reps; ++r) {
      bare += BareSaxPass(text);
      read = OurRead(text, kind);
      if (read.seconds < 0) {
        state.SkipWithError("the response did not parse");
        break;
      }
      ours += read.seconds;
    }
  }
  posfc::bench::ReleaseBareParser();
  xc::XMLPlatformUtils::Terminate();
  const double n = static_cast<double>(state.iterations() * reps);
  state.counters["KB"] = static_cast<double>(text.size()) / 1024;
  state.counters["bare_ms"] = bare / n * 1e3;
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["ratio"] = bare / ours;
  state.counters["x_bare"] = ours / bare;
  state.counters["tree_MB"] = read.tree_bytes / (1 << 20);
  state.counters["tree_used_MB"] = read.tree_used_bytes / (1 << 20);
}
BENCHMARK(BM_SteadyState)
    ->Unit(benchmark::kMillisecond)
    // One pass when CI runs the benchmark once (scripts/bench-smoke sets KJ_BENCH_SMOKE).
    ->Iterations(std::getenv("KJ_BENCH_SMOKE") != nullptr ? 1 : 10)
    ->Apply(Replies);

// ---- first read, one fresh process per side ----

// The child: one read by `side` of a reply of `bytes` of `kind` in this fresh process; prints
// "<seconds> <faults> <bytes the read added to the process's peak>".
int FirstReadChild(const char* side, const char* bytes, const char* kind_text) {
  const std::int64_t kind = std::strtol(kind_text, nullptr, 10);
  const std::string text = MakeResponse(std::strtoul(bytes, nullptr, 10), kind);
  xc::XMLPlatformUtils::Initialize();  // done once per process by the library as well
  double seconds = -1;
  long faults = 0;
  // The reply as the session manager hands it over, in memory before the read starts.
  std::string copy = text;
  benchmark::DoNotOptimize(copy);
  ResetPeak();
  const double resident0 = StatusBytes("VmRSS:");
  if (std::strcmp(side, "bare") == 0) {
    const long f0 = Faults();
    seconds = BareSaxPass(text);
    faults = Faults() - f0;
  } else if (std::strcmp(side, "ours") == 0 || std::strcmp(side, "ours-warm") == 0 ||
             std::strcmp(side, "ours-again") == 0) {
    copy.clear();
    copy.shrink_to_fit();  // OurRead makes the copy it hands over itself
    // BM_FirstReadParts: an untimed read first, of a small reply (the code and the parser
    // warm, the tree's memory fresh) or of this one (everything warm).
    if (std::strcmp(side, "ours-warm") == 0) {
      (void)OurRead(MakeResponse(2 << 10, kind), kind);
    } else if (std::strcmp(side, "ours-again") == 0) {
      (void)OurRead(text, kind);
    }
    const Read read = OurRead(text, kind);
    seconds = read.seconds;
    faults = read.faults;
  }
  const double added = StatusBytes("VmHWM:") - resident0;
  posfc::bench::ReleaseBareParser();
  xc::XMLPlatformUtils::Terminate();
  if (seconds < 0) return 1;
  std::printf("%.9f %ld %.0f\n", seconds, faults, added);
  return 0;
}

struct ChildResult {
  double seconds = -1;
  long faults = 0;
  double peak_added = 0;
};

// Runs this program as a first-read child of `kind`; seconds < 0 on any failure.
ChildResult SpawnFirstRead(const char* kind, std::int64_t bytes, std::int64_t reply) {
  ChildResult result;
  const auto line =
      RunSelf({"--first-read", kind, std::to_string(bytes), std::to_string(reply)});
  if (!line || std::sscanf(line->c_str(), "%lf %ld %lf", &result.seconds, &result.faults,
                           &result.peak_added) != 3) {
    result.seconds = -1;
  }
  return result;
}

void BM_FirstRead(benchmark::State& state) {
  std::vector<double> bare, ours, ratios, peaks;
  long bare_faults = 0, our_faults = 0;
  const std::int64_t reply = state.range(1);
  const double doc_bytes = static_cast<double>(MakeResponse(state.range(0), reply).size());
  std::vector<double> self_ratios;
  for (auto _ : state) {
    // Alternate which side starts, so neither always follows the other. A second bare child
    // stands at the other end, so that the bare pass is also compared with itself: the spread
    // of that ratio, which should be 1, is what a fresh process's first read varies by here.
    const bool bare_first = state.iterations() % 2 == 0;
    ChildResult a = SpawnFirstRead("bare", state.range(0), reply);
    ChildResult o = SpawnFirstRead("ours", state.range(0), reply);
    ChildResult c = SpawnFirstRead("bare", state.range(0), reply);
    const ChildResult& b_res = bare_first ? a : c;
    const ChildResult& again = bare_first ? c : a;
    const ChildResult& o_res = o;
    if (b_res.seconds <= 0 || again.seconds <= 0 || o_res.seconds < 0) {
      state.SkipWithError("a first-read child failed");
      return;
    }
    bare.push_back(b_res.seconds);
    ours.push_back(o_res.seconds);
    ratios.push_back(o_res.seconds / b_res.seconds);
    self_ratios.push_back(again.seconds / b_res.seconds);
    peaks.push_back(o_res.peak_added);
    bare_faults = b_res.faults;
    our_faults = o_res.faults;
  }
  state.counters["bare_first_ms"] = Median(bare) * 1e3;
  state.counters["first_ms"] = Median(ours) * 1e3;
  state.counters["x_bare_first"] = Median(ours) / Median(bare);
  state.counters["x_first_q1"] = Quantile(ratios, 0.25);
  state.counters["x_first_q3"] = Quantile(ratios, 0.75);
  state.counters["x_self_q1"] = Quantile(self_ratios, 0.25);
  state.counters["x_self_q3"] = Quantile(self_ratios, 0.75);
  state.counters["bare_faults"] = static_cast<double>(bare_faults);
  state.counters["our_faults"] = static_cast<double>(our_faults);
  state.counters["peak_MB"] = Median(peaks) / (1 << 20);
  state.counters["peak_x_doc"] = Median(peaks) / doc_bytes;
}
BENCHMARK(BM_FirstRead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->Apply(Replies);

// BM_FirstReadParts/<bytes>: where our first read's time goes, one fresh process per figure
// (order rotated): the first read (`first_ms`), the same after an untimed read of a 2 KB reply
// (`warm_ms`: code, data tables and the kept parser warm, the tree's memory still fresh), and a
// second read of the same reply (`again_ms`: everything warm, the tree's memory from the
// cache), beside the bare pass's first read (`bare_first_ms`). So `code_ms` = first - warm is
// what first-time code and the parser's set-up cost, and `memory_ms` = warm - again what the
// tree's fresh memory costs. Medians (of the differences within each round for the parts).
void BM_FirstReadParts(benchmark::State& state) {
  const char* sides[] = {"bare", "ours", "ours-warm", "ours-again"};
  std::vector<double> times[4];
  const std::int64_t reply = state.range(1);
  for (auto _ : state) {
    const auto start = static_cast<std::size_t>(state.iterations() % 4);
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t i = (start + k) % 4;
      const ChildResult r = SpawnFirstRead(sides[i], state.range(0), reply);
      if (r.seconds <= 0) {
        state.SkipWithError("a first-read child failed");
        return;
      }
      times[i].push_back(r.seconds);
    }
  }
  // The parts are taken within each round, whose four processes ran close together, then the
  // median over the rounds: a neighbour's burst moves one round, not the parts of all.
  std::vector<double> code, memory;
  for (std::size_t r = 0; r < times[0].size(); ++r) {
    code.push_back(times[1][r] - times[2][r]);
    memory.push_back(times[2][r] - times[3][r]);
  }
  state.counters["bare_first_ms"] = Median(times[0]) * 1e3;
  state.counters["first_ms"] = Median(times[1]) * 1e3;
  state.counters["warm_ms"] = Median(times[2]) * 1e3;
  state.counters["again_ms"] = Median(times[3]) * 1e3;
  state.counters["code_ms"] = Median(code) * 1e3;
  state.counters["memory_ms"] = Median(memory) * 1e3;
}
BENCHMARK(BM_FirstReadParts)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->Apply(Replies);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--first-read") == 0) {
    return FirstReadChild(argv[2], argv[3], argv[4]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
