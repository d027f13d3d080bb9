// Cost of writing a large request tree: one record Add with N line items of three values each,
// built once and written as kjposXML per iteration. Reports the time per written element.
#include <benchmark/benchmark.h>

#include <string>

#include "posfc/core/core_base.h"
#include "posfc/core/tags.h"
#include "posfc/core/test_family.gen.h"

namespace posfc::core {
namespace {

template <typename T>
T* Child(KJCoreBase& parent, std::int32_t tag) {
  T* out = nullptr;
  (void)parent.GetAs(tag, out);
  return out;
}

void BM_BuildLargeAggregate(benchmark::State& state) {
  static const Version version{2, 0};
  KJCoreBase add(testing::kTestCustomerAdd, true, &version);
  (void)Child<CKJStringType>(add, tag::FirstName)->SetValue("Ann");
  (void)Child<CKJStringType>(*Child<KJCoreBase>(add, tag::BillAddress), tag::City)->SetValue("Oslo");
  auto* items = Child<AggregateList>(add, tag::SalesReceiptItemAdd);
  const auto n = state.range(0);
  for (std::int64_t i = 0; i < n; ++i) {
    KJCoreBase* item = nullptr;
    (void)items->Append(item);
    (void)Child<CKJIDType>(*item, tag::ListID)->SetValue("80000" + std::to_string(i) + "-1");
    (void)Child<CKJQuanType>(*item, tag::Qty)->SetValue(static_cast<double>(i % 100) + 0.5);
    (void)Child<CKJAmountType>(*item, tag::Price)->SetAsString("19.99");
  }
  // Elements written: CustomerAdd, FirstName, BillAddress, City, and per item the item and its
  // three values.
  const std::int64_t elements = 4 + 4 * n;
  std::size_t bytes = 0;
  for (auto _ : state) {
    XMLBuilder builder(2, 0);
    if (add.BuildXML("", builder) != 0) state.SkipWithError("write failed");
    std::string xml;
    if (builder.GetXML(xml) != 0) state.SkipWithError("write failed");
    bytes = xml.size();
    benchmark::DoNotOptimize(xml.data());
  }
  state.SetItemsProcessed(state.iterations() * elements);  // items/s = elements per second
  state.counters["ns_per_element"] = benchmark::Counter(
      static_cast<double>(state.iterations() * elements),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildLargeAggregate)->Arg(1000)->Arg(100000);

void BM_VerifyLargeAggregate(benchmark::State& state) {
  static const Version version{2, 0};
  KJCoreBase add(testing::kTestCustomerAdd, true, &version);
  (void)Child<CKJStringType>(add, tag::FirstName)->SetValue("Ann");
  auto* items = Child<AggregateList>(add, tag::SalesReceiptItemAdd);
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    KJCoreBase* item = nullptr;
    (void)items->Append(item);
    (void)Child<CKJIDType>(*item, tag::ListID)->SetValue("1");
  }
  for (auto _ : state) {
    std::string text;
    benchmark::DoNotOptimize(add.Verify(true, text));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VerifyLargeAggregate)->Arg(100000);

}  // namespace
}  // namespace posfc::core
