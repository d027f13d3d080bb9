// Speed and memory of the gateway import as a run reads it: n transactions (one sale each) held
// by the gateway simulator, fetched over HTTPS from the query endpoint in date windows within the
// reply bound, imported into a side database whose kjcustomers holds 1,000 customers, with every
// progress line put on top of the program's message window. Reports rows per second and the
// peak memory the run itself took (C++ allocations plus SQLite's own; the simulator's replies
// count too, as they are made in this process), beside the total size of the replies: the goal
// is rows/s steady from 1,000 to 100,000 transactions (time linear in n), at least 20,000
// rows/s. Rates are by the wall clock.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <ctime>

#include "app/payments/gateway_query.h"
#include "app/payments/program_environment.h"
#include "app/ledger/charge_ledger.h"
#include "app/reconcile/customer_directory.h"
#include "app/reconcile/gateway_import.h"
#include "app/reconcile/history_writer.h"
#include "app/reconcile/sync_messages.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/ui/web_host.h"
#include "sim/gateway/simulator.h"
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

// The simulator's history: n sales of the merchant, 2,000 a day from 1 January 2026 on.
// The company file's 1,000 customers, as the directory copy holds them.
void AddDirectoryCustomers(kj::reconcile::CustomerCopy& copy) {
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

std::string History(std::size_t n, std::size_t first) {
  std::string out;
  char date[32];
  for (std::size_t i = first; i < first + n; ++i) {
    const std::size_t k = i % 1000;
    const std::chrono::sys_days day =
        std::chrono::sys_days{std::chrono::year(2026) / 1 / 1} + std::chrono::days(i / 2000);
    const std::chrono::year_month_day ymd{day};
    const std::size_t second = (i % 2000) * 43;
    std::snprintf(date, sizeof date, "%04d%02u%02u%02zu%02zu%02zu", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  second / 3600, second / 60 % 60, second % 60);
    out += "transaction transaction_id=" + std::to_string(9000000 + i) +
           "&type=sale&condition=complete&payment=creditcard&merchant=bench&order_id=INV-" +
           std::to_string(i) +
           "&authorization_code=123456&avs_response=Y&csc_response=M"
           "&cc_number=4111111111111111&cc_exp=1228&contact.first_name=First" +
           std::to_string(k) + "&contact.last_name=Last" + std::to_string(k) +
           "&contact.address_1=" + std::to_string(k) + "%20Main%20St" +
           (i % 2 == 0 ? "&contact.company=Company%20" + std::to_string(k) : std::string()) +
           "&contact.city=Springfield&contact.state=IL&contact.postal_code=62701"
           "&contact.country=US&contact.email=c" +
           std::to_string(k) + "%40example.test&contact.phone=555-" + std::to_string(k) + "\n";
    out += std::string("action action_type=sale&amount=12.34&date=") + date +
           "&success=1&response_text=SUCCESS&username=bench\n";
  }
  return out;
}

// The program's environment under the query endpoint's kind, counting requests.
class QueryKind final : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
  kj::GatewayKind GatewayKind() override { return kj::GatewayKind::kOl; }
  a_PaymentFunctions::HttpPostReply HttpPost(
      const a_PaymentFunctions::HttpPostRequest& r) override {
    ++requests;
    auto reply = GatewayEnvironmentWrapper::HttpPost(r);
    reply_bytes += reply.text.size();
    return reply;
  }
  std::size_t requests = 0, reply_bytes = 0;
};

class Services final : public a_PaymentFunctions::HistoryServices {
 public:
  std::string LookupQVZAcctNum(const std::string&) override { return ""; }
  std::string LookupQVZSecretKey(const std::string&) override { return ""; }
  std::string CustomerBuildCode() override { return ""; }
  std::string HarnowAccessKey() override { return ""; }
  void ShowSyncMessage(const std::string& line) override { a_GlobalFunctions::ShowSyncMessage(line); }
};

std::string Element(const char* name, const std::string& value) {
  return std::string("\t\t<") + name + ">" + value + "</" + name + ">\n";
}

// A query reply of n transactions as the simulator writes them, one sale each.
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


// The settings and customers of a benchmark company; the side database in `root`.
std::filesystem::path BenchCompany(const platform::win::ScopedTempDataRoot& root,
                                   const kj::sidedb::SideDatabase& side,
                                   kj::reconcile::SyncMessages& messages) {
  const std::filesystem::path logs = root.path() / "logs";
  std::filesystem::create_directories(logs);
  a_GlobalFunctions::SaveCompanySetting("BenchBooks", "LogDir", logs.string());
  a_GlobalFunctions::SaveCompanySetting("BenchBooks", "Username", "bench");
  a_GlobalFunctions::SaveCompanySetting("BenchBooks", "Password", "bench-pw");
  kj::reconcile::CustomerCopy copy(side, messages, "BenchBooks", false);
  AddDirectoryCustomers(copy);
  return logs;
}

// The import alone, from a reply in memory, every line into the message window: the window's
// cost per line must not grow with the lines above it. With the second argument 1 the windows
// are also served to a page (the web host on, publishing at each line's repaint).
void BM_ImportIntoTheMessageWindow(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  platform::win::ScopedTempDataRoot root;
  platform::ui::WebHostOptions web_options;
  web_options.log = [](const std::string&) {};
  platform::ui::ScriptedHost scripted;
  platform::ui::WebHost web(web_options);
  platform::ui::Host& host = state.range(1) != 0 ? static_cast<platform::ui::Host&>(web) : scripted;
  platform::ui::Runtime runtime(host);
  if (state.range(1) != 0) web.Start(runtime);
  kj::ScopedProgramUi program_ui(runtime);
  const kj::sidedb::SideDatabase side(true);
  kj::reconcile::SyncMessages& messages = kj::reconcile::ProgramSyncMessages();
  const std::filesystem::path logs = BenchCompany(root, side, messages);
  const std::string reply = Reply(n);
  kj::ledger::ChargeLedger ledger(root.path() / "charges.db");
  const kj::reconcile::GatewayImport import(side, messages, ledger);
  for (auto _ : state) {
    state.PauseTiming();
    platform::db::Database::Open(logs / "benchbooks_kj.db").Execute("delete from gatewaydata");
    runtime.Get<MessageForm>().MessageArea.SetText("");
    state.ResumeTiming();
    import.WriteDataSetTOSQLite(reply, "BenchBooks");
  }
  web.Stop();  // before the runtime it serves goes
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ImportIntoTheMessageWindow)
    ->ArgNames({"n", "web"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The gateway simulator with the merchant "bench" and the given rules, the program pointed at it,
// its message window (served to a page too with `web_host`), and a side database whose
// kjcustomers holds 1,000 customers.
struct BenchGateway {
  explicit BenchGateway(sim::gateway::Rules rules, bool web_host = false)
      : logs(root.path() / "logs"), with_web(web_host) {
    if (with_web) web.Start(runtime);
    BenchCompany(root, side, messages);
    rules.accounts = {{"bench", "bench-pw", "", ""}};
    gateway.SetRules(rules);
    gateway.SetTime({2026, 12, 31, 12, 0, 0});
  }
  ~BenchGateway() { web.Stop(); }  // before the runtime it serves goes

  // False (and the error skips the benchmark) when the fetch failed.
  bool Fetched(benchmark::State& state, bool fetched) {
    if (fetched) return true;
    const auto& shown = host.Shown();  // the page's boxes are not recorded
    state.SkipWithError(("the fetch failed: " + (shown.empty() ? "" : shown.back().text)).c_str());
    return false;
  }

  // Before a timed import: no rows, no lines, the memory peaks measured from here.
  std::size_t StartImport() {
    platform::db::Database::Open(logs / "benchbooks_kj.db").Execute("delete from gatewaydata");
    runtime.Get<MessageForm>().MessageArea.SetText("");
    const std::size_t base = g_live.load();
    g_peak.store(base);
    sqlite3_memory_highwater(1);
    return base;
  }
  // Everything this process took at its peak since StartImport (the simulator's chunks and the
  // message window's lines included).
  static std::size_t PeakSince(std::size_t base) {
    return (g_peak.load() - base) + static_cast<std::size_t>(sqlite3_memory_highwater(0));
  }
  // The import's rows per second; the benchmark is skipped when not every row was written.
  void ReportRows(benchmark::State& state, std::size_t n) {
    const auto rows = platform::db::Database::Open(logs / "benchbooks_kj.db")
                          .OpenRecordset("select count(*) as n from gatewaydata")
                          .Text("n");
    if (rows != std::to_string(n)) state.SkipWithError(("rows written: " + rows).c_str());
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  }

  platform::win::ScopedTempDataRoot root;
  kj::ledger::ChargeLedger ledger{root.path() / "charges.db"};
  std::filesystem::path logs;
  sim::gateway::GatewaySimulator gateway;
  // The program's environment reads the hosts when it is made.
  bool hosts_set = [this] {
    for (const char* v : {"KJ_QVZ_SOAP_HOST", "KJ_OTHER_SOAP_HOST", "KJ_FORM_POST_HOST",
                          "KJ_QUERY_HOST"}) {
      ::setenv(v, gateway.host().c_str(), 1);
    }
    ::setenv("KJ_HTTPS_CA_FILE", gateway.ca_file().c_str(), 1);
    return true;
  }();
  platform::ui::ScriptedHost host;
  platform::ui::WebHost web{[] {
    platform::ui::WebHostOptions o;
    o.log = [](const std::string&) {};
    return o;
  }()};
  bool with_web;
  platform::ui::Runtime runtime{with_web ? static_cast<platform::ui::Host&>(web) : host};
  kj::ScopedProgramUi program_ui{runtime};
  const kj::sidedb::SideDatabase side{true};
  kj::reconcile::SyncMessages& messages = kj::reconcile::ProgramSyncMessages();
  a_PaymentFunctions::ProgramGatewayEnvironment program_env{
      a_PaymentFunctions::GatewayTimeouts{std::chrono::seconds(10), std::chrono::seconds(300)}};
  Services services;
};

// n sales of the merchant held by the simulator, read under the query endpoint's kind.
struct QueryBench : BenchGateway {
  explicit QueryBench(std::size_t n) : BenchGateway({}) {
    for (std::size_t first = 0; first < n; first += 20000) {
      gateway.SeedHistory(History(std::min<std::size_t>(20000, n - first), first));
    }
  }
  bool Fetch(benchmark::State& state, a_PaymentFunctions::GatewayHistoryWriter& writer) {
    return Fetched(state, a_PaymentFunctions::BuildSyncArray(env, services, writer, "BenchBooks",
                                                             "1/1/2026"));
  }
  QueryKind env{program_env};
};

// Seconds of CPU this thread used (the simulator serves on threads of its own).
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A writer that keeps nothing: the fetch-only references hand every reply or list to it.
class DiscardingWriter final : public a_PaymentFunctions::GatewayHistoryWriter {
 public:
  std::unique_ptr<a_PaymentFunctions::QvzListSink> BeginQvz(const std::string&) override {
    class Sink final : public a_PaymentFunctions::QvzListSink {
     public:
      bool Piece(std::string_view) override { return true; }
      kj::base::Status Finish() override { return {}; }
      void Abandon() override {}
    };
    return std::make_unique<Sink>();
  }
  kj::base::Status WriteQvz(std::string_view, const std::string&) override { return {}; }
  kj::base::Status Write(std::string_view, const std::string&) override { return {}; }
  kj::base::Status WriteAuthOnly(std::string_view, const std::string&, bool,
                                 const std::string&) override {
    return {};
  }
};

// The reference: the same requests and replies, each reply checked as the fetch checks it, and
// handed to a writer that keeps nothing.
void BM_QueryReplyFetchOnly(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  QueryBench bench(n);
  DiscardingWriter discard;
  for (auto _ : state) {
    if (!bench.Fetch(state, discard)) break;
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["requests"] = static_cast<double>(bench.env.requests);
}

BENCHMARK(BM_QueryReplyFetchOnly)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_QueryReplyImport(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  QueryBench bench(n);
  std::size_t peak = 0;
  double program_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t base = bench.StartImport();
    const double cpu_before = ThreadSeconds();
    state.ResumeTiming();
    kj::reconcile::ReconcileHistoryWriter writer(bench.side, bench.messages, bench.ledger);
    if (!bench.Fetch(state, writer)) break;
    state.PauseTiming();
    program_cpu += ThreadSeconds() - cpu_before;
    peak = std::max(peak, BenchGateway::PeakSince(base));
    state.ResumeTiming();
  }
  bench.ReportRows(state, n);
  // Rows per second of the program's own thread (the simulator's work left out).
  if (program_cpu > 0) state.counters["rows/cpu_s"] = static_cast<double>(n) / program_cpu;
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["reply_bytes"] = static_cast<double>(bench.env.reply_bytes);
  state.counters["requests"] = static_cast<double>(bench.env.requests);
}

BENCHMARK(BM_QueryReplyImport)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// This build's kind: the simulator's TransactionAPI list of n made-up sales (about 1.8 KB each as
// sent, in chunks as it is written), read by the program's own environment as it arrives and
// imported transaction by transaction, every line into the program's message window.
struct QvzBench : BenchGateway {
  QvzBench(std::size_t n, bool web_host) : BenchGateway(Generated(n), web_host) {}
  static sim::gateway::Rules Generated(std::size_t n) {
    sim::gateway::Rules rules;
    rules.generated_list_transactions = n;
    return rules;
  }
  bool Fetch(benchmark::State& state, a_PaymentFunctions::GatewayHistoryWriter& writer) {
    return Fetched(state, a_PaymentFunctions::BuildSyncArrayQVZ(program_env, services, writer,
                                                                "BenchBooks", "1/1/2026"));
  }
};

// The reference: the same request and reply, the envelope read as it arrives, the list's text
// handed to a sink that keeps nothing.
void BM_QvzListFetchOnly(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  QvzBench bench(n, false);
  DiscardingWriter discard;
  for (auto _ : state) {
    if (!bench.Fetch(state, discard)) break;
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_QvzListFetchOnly)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// With the second argument 1 the message window is also served to a page (the web host on).
void BM_QvzListImport(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  QvzBench bench(n, state.range(1) != 0);
  std::size_t peak = 0, held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t base = bench.StartImport();
    state.ResumeTiming();
    kj::reconcile::ReconcileHistoryWriter writer(bench.side, bench.messages, bench.ledger);
    if (!bench.Fetch(state, writer)) break;
    state.PauseTiming();
    peak = std::max(peak, BenchGateway::PeakSince(base));
    held = std::max(held, writer.largest_list_held());
    state.ResumeTiming();
  }
  bench.ReportRows(state, n);
  // The process's peak, and the most the list reading itself held.
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["list_held_bytes"] = static_cast<double>(held);
}

BENCHMARK(BM_QvzListImport)
    ->ArgNames({"n", "web"})
    ->ArgsProduct({{25000, 50000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
