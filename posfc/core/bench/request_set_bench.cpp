// Writing and reading a request message set of 1,000 requests of the built-in families (customer
// adds with their addresses, customer queries with a balance and a name filter, item adds,
// department changes, employee queries with a range filter), against a bare Xerces SAX pass
// over the same text (bare_xerces.h). Goals: writing (ToXMLString of the built set) at most 2
// times the bare pass, reading (the text into a message set of the built-in families, the tree
// freed) at most 1.5 times, the first round of each side included in the averages.
//
// BM_WriteRequestSet and BM_ReadRequestSet: the first round of each side is the first write or
// read of a fresh process (fresh_process.h: `--first-round write|read ours|bare`; each child
// builds the set, and for a read or the bare pass writes its text, initialises Xerces, and
// times its one round), the median of kFirstRoundPairs children per side in alternating order;
// then the steady rounds within this process, each side first every other round. Counters: both
// times per set, `x_bare` = ours / bare over all rounds (the goal's ratio), `x_bare_first` the
// same for the first round alone, the text's size, and for writing the time the client's
// building of the set took (not part of the goal).
#include <benchmark/benchmark.h>

#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bare_xerces.h"
#include "fresh_process.h"
#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/tags.h"
#include "posfc/core/values.h"

namespace posfc::core {
namespace {

using bench::BareSaxPass;
using bench::Median;
using bench::Now;
using bench::RunSelf;

constexpr int kRequests = 1000;

template <typename T>
T* Child(KJCoreBase& parent, std::int32_t tag) {
  T* out = nullptr;
  (void)parent.GetAs(tag, out);
  return out;
}

KJCoreBase* Append(CMsgSetRequest& set, std::int32_t rq_tag) {
  ChildNode* detail = nullptr;
  (void)set.Append(rq_tag, detail);
  return dynamic_cast<KJCoreBase*>(detail);
}

void Text(KJCoreBase& parent, std::int32_t tag, const std::string& value) {
  if (auto* s = Child<CKJStringType>(parent, tag)) (void)s->SetValue(value);
}

// The set a client builds: five kinds in turn, each with a few fields set.
std::unique_ptr<CMsgSetRequest> BuildSet() {
  auto set = std::make_unique<CMsgSetRequest>(Version{2, 0});
  (void)set->Attributes().PutOnError(roeContinue);
  for (int i = 0; i < kRequests; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0: {
        KJCoreBase* add = Append(*set, tag::CustomerAddRq);
        Text(*add, tag::CompanyName, "Corner Cafe & Sons " + n);
        Text(*add, tag::EMail, "customer" + n + "@example.com");
        Text(*add, tag::FirstName, "First" + n);
        Text(*add, tag::LastName, "Last" + n);
        Text(*add, tag::Phone, "555-01" + n);
        auto* bill = Child<KJCoreBase>(*add, tag::BillAddress);
        Text(*bill, tag::City, "Troms\xc3\xb8");  // text in the tree is UTF-8
        Text(*bill, tag::Street, n + " Long Road");
        if (auto* list = Child<CBSTRList>(*add, tag::IncludeRetElement)) (void)list->Add("ListID");
        break;
      }
      case 1: {
        KJCoreBase* query = Append(*set, tag::CustomerQueryRq);
        (void)Child<CKJIntType>(*query, tag::MaxReturned)->SetValue(50);
        auto* balance = Child<KJCoreBase>(*Child<KJCoreBase>(*query, tag::ORAccountBalanceFilters),
                                          tag::AccountBalanceFilter);
        (void)Child<CKJENType>(*balance, tag::MatchNumericCriterion)->SetAsString("GreaterThan");
        (void)Child<CKJAmountType>(*balance, tag::AccountBalance)->SetValue(100.0 + i);
        auto* name = Child<KJCoreBase>(*Child<KJCoreBase>(*query, tag::ORLastNameFilters),
                                       tag::LastNameFilter);
        (void)Child<CKJENType>(*name, tag::MatchStringCriterion)->SetAsString("StartsWith");
        Text(*name, tag::LastName, "Last" + n.substr(0, 1));
        break;
      }
      case 2: {
        KJCoreBase* item = Append(*set, tag::ItemInventoryAddRq);
        (void)Child<CKJIDType>(*item, tag::DepartmentListID)->SetValue("80000001-1700000000");
        Text(*item, tag::Desc1, "Blue pen " + n);
        (void)Child<CKJAmountType>(*item, tag::Cost)->SetValue(0.75);
        (void)Child<CKJAmountType>(*item, tag::Price1)->SetValue(1.25);
        Text(*item, tag::UPC, "0001234" + n);
        break;
      }
      case 3: {
        KJCoreBase* mod = Append(*set, tag::DepartmentModRq);
        (void)Child<CKJIDType>(*mod, tag::ListID)->SetValue(n + "-1700000000");
        Text(*mod, tag::DepartmentName, "Stationery " + n);
        (void)Child<CKJIntType>(*mod, tag::DefaultMarginPercent)->SetValue(i % 90);
        break;
      }
      default: {
        KJCoreBase* query = Append(*set, tag::EmployeeQueryRq);
        auto* range = Child<KJCoreBase>(*Child<KJCoreBase>(*query, tag::ORCommissionPercentFilters),
                                        tag::CommissionPercentRangeFilter);
        (void)Child<CKJFloatType>(*range, tag::FromCommissionPercent)->SetValue(1.5f);
        (void)Child<CKJFloatType>(*range, tag::ToCommissionPercent)->SetValue(12.5f);
        break;
      }
    }
  }
  return set;
}

// Seconds, or -1 when the set did not write (a failed write is not a fast one).
double OurWrite(CMsgSetRequest& set, std::string& xml) {
  const double t0 = Now();
  const HRESULT hr = set.ToXMLString(xml);
  const double seconds = Now() - t0;
  return hr == 0 ? seconds : -1;
}

// Our read of the text, freeing the tree included.
double OurRead(const std::string& text) {
  const double t0 = Now();
  std::unique_ptr<CMsgSetRequest> set;
  if (ParseRequestText(text, {2, 0}, set) != 0 || !set) return -1;
  benchmark::DoNotOptimize(set);
  set.reset();
  return Now() - t0;
}

// The first round of a fresh process: `task` "write" or "read", `side` "ours" or "bare"; prints
// its seconds. The set is built (and for all but our write, written) before the clock starts.
int FirstRoundChild(const char* task, const char* side) {
  XERCES_CPP_NAMESPACE::XMLPlatformUtils::Initialize();
  auto set = BuildSet();
  const bool write = std::strcmp(task, "write") == 0;
  const bool ours = std::strcmp(side, "ours") == 0;
  std::string xml;
  double seconds = -1;
  if (write && ours) {
    seconds = OurWrite(*set, xml);
  } else if (set->ToXMLString(xml) == 0) {
    seconds = ours ? OurRead(xml) : BareSaxPass(xml);
  }
  if (seconds < 0) return 1;
  std::printf("%.9f\n", seconds);
  return 0;
}

constexpr int kFirstRoundPairs = 5;

struct FirstRounds {
  double ours = -1;  // medians, seconds; negative when a child failed
  double bare = -1;
};

FirstRounds MeasureFirstRounds(const char* task) {
  std::vector<double> ours, bare;
  for (int i = 0; i < kFirstRoundPairs; ++i) {
    for (const char* side : i % 2 == 0 ? std::vector{"bare", "ours"} : std::vector{"ours", "bare"}) {
      const auto out = RunSelf({"--first-round", task, side});
      double seconds = -1;
      if (!out || std::sscanf(out->c_str(), "%lf", &seconds) != 1 || seconds <= 0) return {};
      (std::strcmp(side, "ours") == 0 ? ours : bare).push_back(seconds);
    }
  }
  return {Median(ours), Median(bare)};
}

void Report(benchmark::State& state, double ours, double bare, int rounds, std::size_t bytes,
            const FirstRounds& first) {
  state.counters["x_bare_first"] = first.ours / first.bare;
  state.counters["first_ms"] = 1e3 * first.ours;
  state.counters["bare_first_ms"] = 1e3 * first.bare;
  state.counters["ms"] = 1e3 * ours / rounds;
  state.counters["bare_ms"] = 1e3 * bare / rounds;
  state.counters["x_bare"] = ours / bare;
  state.counters["text_KB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_WriteRequestSet(benchmark::State& state) {
  const FirstRounds first = MeasureFirstRounds("write");
  if (first.ours < 0) {
    state.SkipWithError("a first-round child failed");
    return;
  }
  XERCES_CPP_NAMESPACE::XMLPlatformUtils::Initialize();
  const double b0 = Now();
  auto set = BuildSet();
  const double build = Now() - b0;
  std::string xml;
  if (set->ToXMLString(xml) != 0) {
    state.SkipWithError("the set did not write");
    return;
  }
  double ours = first.ours;
  double bare = first.bare;
  int rounds = 1;
  for (auto _ : state) {
    // Each side goes first every other round, so neither always meets the caches the other
    // left.
    std::string out;
    double write = 0;
    if (rounds % 2 == 0) {
      write = OurWrite(*set, out);
      bare += BareSaxPass(xml);
    } else {
      bare += BareSaxPass(xml);
      write = OurWrite(*set, out);
    }
    if (write < 0) {
      state.SkipWithError("the set did not write");
      break;
    }
    ours += write;
    ++rounds;
  }
  Report(state, ours, bare, rounds, xml.size(), first);
  state.counters["build_ms"] = 1e3 * build;
}
BENCHMARK(BM_WriteRequestSet)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ReadRequestSet(benchmark::State& state) {
  const FirstRounds first = MeasureFirstRounds("read");
  if (first.ours < 0) {
    state.SkipWithError("a first-round child failed (or the written set did not read back)");
    return;
  }
  XERCES_CPP_NAMESPACE::XMLPlatformUtils::Initialize();
  auto set = BuildSet();
  std::string xml;
  if (set->ToXMLString(xml) != 0) {
    state.SkipWithError("the set did not write");
    return;
  }
  double ours = first.ours;
  double bare = first.bare;
  int rounds = 1;
  for (auto _ : state) {
    const bool bare_first = rounds % 2 != 0;  // each side first every other round
    if (bare_first) bare += BareSaxPass(xml);
    const double read = OurRead(xml);
    if (read < 0) {
      state.SkipWithError("the written set did not read back");
      return;
    }
    ours += read;
    if (!bare_first) bare += BareSaxPass(xml);
    ++rounds;
  }
  Report(state, ours, bare, rounds, xml.size(), first);
}
BENCHMARK(BM_ReadRequestSet)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace posfc::core

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--first-round") == 0) {
    return posfc::core::FirstRoundChild(argv[2], argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
