// Writing and reading a request message set of 1,000 requests of the built-in families (customer
// adds with their addresses, customer queries with a balance and a name filter, item adds,
// department changes, employee queries with a range filter), against a bare Xerces SAX pass
// over the same text (bare_xerces.h). Goals: writing (ToXMLString of the built set) at most 2
// times the bare pass, reading (the text into a message set of the built-in families, the tree
// freed) at most 1.5 times.
//
// BM_WriteRequestSet and BM_ReadRequestSet: the two sides alternate within each iteration, the
// first round of each included (Xerces is initialised before either). Counters: both times per
// set, `x_bare` = ours / bare (the goal's ratio), `x_bare_first` the same for the first round
// alone, the text's size, and for writing the time the client's building of the set took (not
// part of the goal).
#include <benchmark/benchmark.h>

#include <xercesc/util/PlatformUtils.hpp>

#include <memory>
#include <string>

#include "bare_xerces.h"
#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/tags.h"
#include "posfc/core/values.h"

namespace posfc::core {
namespace {

using bench::BareSaxPass;
using bench::Now;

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
  (void)set->Attributes().PutOnError(rqoeContinueOnError);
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
        Text(*bill, tag::City, "Troms\xf8");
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

double OurWrite(CMsgSetRequest& set, std::string& xml) {
  const double t0 = Now();
  (void)set.ToXMLString(xml);
  return Now() - t0;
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

void Report(benchmark::State& state, double ours, double bare, int rounds, std::size_t bytes,
            double first_ratio) {
  state.counters["x_bare_first"] = first_ratio;
  state.counters["ms"] = 1e3 * ours / rounds;
  state.counters["bare_ms"] = 1e3 * bare / rounds;
  state.counters["x_bare"] = ours / bare;
  state.counters["text_KB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_WriteRequestSet(benchmark::State& state) {
  XERCES_CPP_NAMESPACE::XMLPlatformUtils::Initialize();
  const double b0 = Now();
  auto set = BuildSet();
  const double build = Now() - b0;
  std::string xml;
  double ours = OurWrite(*set, xml);
  double bare = BareSaxPass(xml);
  const double first_ratio = ours / bare;
  int rounds = 1;
  for (auto _ : state) {
    std::string out;
    ours += OurWrite(*set, out);
    bare += BareSaxPass(xml);
    ++rounds;
  }
  Report(state, ours, bare, rounds, xml.size(), first_ratio);
  state.counters["build_ms"] = 1e3 * build;
}
BENCHMARK(BM_WriteRequestSet)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ReadRequestSet(benchmark::State& state) {
  XERCES_CPP_NAMESPACE::XMLPlatformUtils::Initialize();
  auto set = BuildSet();
  std::string xml;
  (void)set->ToXMLString(xml);
  double ours = OurRead(xml);
  if (ours < 0) {
    state.SkipWithError("the written set did not read back");
    return;
  }
  double bare = BareSaxPass(xml);
  const double first_ratio = ours / bare;
  int rounds = 1;
  for (auto _ : state) {
    ours += OurRead(xml);
    bare += BareSaxPass(xml);
    ++rounds;
  }
  Report(state, ours, bare, rounds, xml.size(), first_ratio);
}
BENCHMARK(BM_ReadRequestSet)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace posfc::core
