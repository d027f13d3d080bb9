// Speed and memory of the gateway import: a query reply of n transactions (one sale each, as the
// gateway simulator writes them) into a side database whose kjcustomers holds 1,000 customers.
// Reports rows per second and the peak memory the import itself took (C++ allocations plus
// SQLite's own), beside the reply's size: the goal is rows/s steady from 1,000 to 100,000
// transactions (time linear in n), at least 20,000 rows/s, and peak memory that does not grow
// with n. Rates are by the wall clock.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "app/reconcile/customer_directory.h"
#include "app/reconcile/gateway_import.h"
#include "app/shell/settings.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace {

std::atomic<std::size_t> g_live{0}, g_peak{0};

void Count(std::size_t n) {
  const std::size_t now = g_live.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Every C++ allocation is counted with its size kept in front of the block.
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (p == nullptr) throw std::bad_alloc();
  *p = n;
  Count(n);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  g_live.fetch_sub(*base);
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

class NoMessages : public kj::reconcile::SyncMessages {
 public:
  void Show(const std::string&) override { ++lines; }
  void Replace(const std::string&) override { ++lines; }
  std::size_t lines = 0;
};

std::string Element(const char* name, const std::string& value) {
  return std::string("\t\t<") + name + ">" + value + "</" + name + ">\n";
}

std::string Reply(std::size_t n) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nm_response>\n";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i % 1000);
    out += "\t<transaction>\n";
    out += Element("transaction_id", std::to_string(9000000 + i));
    for (const char* e : {"platform_id", "ponumber", "order_description", "address_2"}) {
      out += Element(e, "");
    }
    out += Element("transaction_type", "cc") + Element("condition", "complete") +
           Element("order_id", "INV-" + std::to_string(i)) +
           Element("authorization_code", "123456") + Element("first_name", "First" + k) +
           Element("last_name", "Last" + k) + Element("address_1", k + " Main St") +
           Element("company", i % 2 == 0 ? "Company " + k : "") + Element("city", "Springfield") +
           Element("state", "IL") + Element("postal_code", "62701") + Element("country", "US") +
           Element("email", "c" + k + "@example.test") + Element("phone", "555-" + k);
    for (const char* e :
         {"shipping_first_name", "shipping_last_name", "shipping_address_1", "shipping_address_2",
          "shipping_company", "shipping_city", "shipping_state", "shipping_postal_code",
          "shipping_country", "shipping_email"}) {
      out += Element(e, "");
    }
    out += Element("cc_number", "xxxxxxxxxxxx1111") + Element("cc_exp", "1228") +
           Element("avs_response", "Y") + Element("csc_response", "M") + Element("currency", "USD");
    out += "\t\t<action>\n" + Element("amount", "12.34") + Element("action_type", "sale") +
           Element("date", "20261201093000") + Element("success", "1") +
           Element("ip_address", "127.0.0.1") + Element("source", "api") +
           Element("username", "demo") + Element("response_text", "SUCCESS") +
           Element("batch_id", "0") + Element("processor_batch_id", "") + "\t\t</action>\n";
    out += "\t</transaction>\n";
  }
  return out + "</nm_response>\n";
}

void BM_QueryReplyImport(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  platform::win::ScopedTempDataRoot root;
  const std::filesystem::path logs = root.path() / "logs";
  std::filesystem::create_directories(logs);
  a_GlobalFunctions::SaveCompanySetting("BenchBooks", "LogDir", logs.string());
  const kj::reconcile::SideDatabase side(true);
  NoMessages messages;
  {
    kj::reconcile::CustomerCopy copy(side, messages, "BenchBooks", false);
    for (std::size_t i = 0; i < 1000; ++i) {
      kj::reconcile::DirectoryCustomer c;
      const std::string k = std::to_string(i);
      c.full_name = "Customer " + k;
      c.company_name = "Company " + k;
      c.first_name = "First" + k;
      c.last_name = "Last" + k;
      c.phone = "555-" + k;
      copy.Add(i, 1000, c);
    }
  }
  const std::string reply = Reply(n);
  const kj::reconcile::GatewayImport import(side, messages);
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    platform::db::Database::Open(logs / "benchbooks_kj.db").Execute("delete from gatewaydata");
    const std::size_t base = g_live.load();
    g_peak.store(base);
    sqlite3_memory_highwater(1);
    state.ResumeTiming();
    import.WriteDataSetTOSQLite(reply, "BenchBooks");
    state.PauseTiming();
    peak = std::max(peak,
                    (g_peak.load() - base) + static_cast<std::size_t>(sqlite3_memory_highwater(0)));
    state.ResumeTiming();
  }
  const auto rows = platform::db::Database::Open(logs / "benchbooks_kj.db")
                        .OpenRecordset("select count(*) as n from gatewaydata")
                        .Text("n");
  if (rows != std::to_string(n)) state.SkipWithError(("rows written: " + rows).c_str());
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_import_bytes"] = static_cast<double>(peak);
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}

BENCHMARK(BM_QueryReplyImport)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
