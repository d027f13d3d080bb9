// kj_gateway_sim: the simulated payment gateway as a program, for the demo and for trying the
// main program by hand. It serves until SIGINT/SIGTERM, a line "quit" on its input, or the end of
// --max-seconds, whichever comes first. While it runs, lines on its input settle a batch
// ("settle [PROCESSOR_BATCH_ID]"), return a check ("return TRANSACTION_ID"), seed a history file
// ("seed FILE") or dump the history ("dump FILE").
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ledger.h"
#include "sim/gateway/simulator.h"

namespace {

std::atomic<bool> g_stop{false};
// The running gateway for the input thread, which is detached and may outlive it: cleared, under
// the lock, before the gateway goes.
std::mutex g_gateway_mu;
sim::gateway::GatewaySimulator* g_gateway = nullptr;

void OnSignal(int) { g_stop = true; }

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t p; (p = text.find(separator, start)) != std::string::npos; start = p + 1) {
    parts.push_back(text.substr(start, p - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

int Usage(const char* why) {
  std::cerr << "kj_gateway_sim: " << why << "\n"
            << "usage: kj_gateway_sim [--port N] [--cert-dir DIR] [--max-seconds S]\n"
            << "         [--account USER:PASSWORD[:APIKEY:ACCOUNT]]... [--decline-amount A]...\n"
            << "         [--store-account STORE:MERCHANT:LOCATION:KEY]...\n"
            << "         [--decline-over A] [--decline-card NUMBER]... [--decline-account N]...\n"
            << "         [--card-fetch-key KEY] [--ready-file FILE]\n"
            << "         [--stored-card ID:NUMBER:MMYY]... [--stored-check ID:ABA:ACCOUNT:NAME]...\n"
            << "         [--max-amount A] [--duplicate-window SECONDS] [--list-twice ID]...\n"
            << "         [--fault OPERATION:ITEM,...]... [--history FILE]... [--dump-on-exit FILE]\n"
            << "         [--time YYYYMMDDhhmmss] [--settle PROCESSOR_BATCH_ID]... [--return-check ID]...\n";
  return 2;
}

}  // namespace

// One command of the input (or of the command line's start-up steps); a line saying what it did.
std::string RunCommand(sim::gateway::GatewaySimulator& gateway, const std::string& line) {
  const std::size_t blank = line.find(' ');
  const std::string verb = line.substr(0, blank);
  const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
  try {
    if (verb == "settle") return "settled batch " + gateway.Settle(arg);
    if (verb == "return") {
      return gateway.ReturnCheck(arg) ? "returned check " + arg : "no check transaction " + arg;
    }
    if (verb == "seed") {
      gateway.SeedHistoryFile(arg);
      return "seeded " + arg;
    }
    if (verb == "dump") {
      // Written aside and renamed, so a reader never sees half a dump.
      const std::string aside = arg + ".tmp";
      {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << gateway.DumpHistory();
        if (!out.flush()) return "cannot write " + aside;
      }
      return std::rename(aside.c_str(), arg.c_str()) == 0 ? "dumped to " + arg
                                                          : "cannot write " + arg;
    }
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
  return "unknown command " + verb;
}

int main(int argc, char** argv) {
  sim::gateway::Options options;
  sim::gateway::Rules rules;
  // The merchants are the --account options: with none, no credentials pass.
  rules.any_credentials = false;
  long max_seconds = 3600;
  std::vector<sim::gateway::StoredRecord> stored;
  std::string ready_file;
  std::string dump_on_exit;
  std::optional<sim::gateway::CivilTime> fixed_time;
  // Start-up steps in the order given: seeding, settling, returning checks.
  std::vector<std::string> steps;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    try {
      if (arg == "--port") {
        options.port = std::stoi(value());
      } else if (arg == "--cert-dir") {
        options.cert_dir = value();
      } else if (arg == "--max-seconds") {
        max_seconds = std::stol(value());
      } else if (arg == "--ready-file") {
        ready_file = value();
      } else if (arg == "--account") {
        const std::string v = value();
        sim::gateway::Account a;
        std::size_t p1 = v.find(':');
        if (p1 == std::string::npos) return Usage("--account needs USER:PASSWORD");
        a.username = v.substr(0, p1);
        std::size_t p2 = v.find(':', p1 + 1);
        a.password = v.substr(p1 + 1, p2 == std::string::npos ? std::string::npos : p2 - p1 - 1);
        if (p2 != std::string::npos) {
          const std::size_t p3 = v.find(':', p2 + 1);
          a.api_key = v.substr(p2 + 1, p3 == std::string::npos ? std::string::npos : p3 - p2 - 1);
          if (p3 != std::string::npos) a.account_number = v.substr(p3 + 1);
        }
        rules.accounts.push_back(a);
      } else if (arg == "--store-account") {
        // A store signs in as "STORE:MERCHANT:LOCATION" with its store key as the password.
        const std::string v = value();
        std::size_t third = std::string::npos;
        for (int i = 0; i < 3; ++i) {
          third = v.find(':', third == std::string::npos ? 0 : third + 1);
          if (third == std::string::npos) return Usage("--store-account needs STORE:MERCHANT:LOCATION:KEY");
        }
        sim::gateway::Account a;
        a.username = v.substr(0, third);
        a.password = v.substr(third + 1);
        rules.accounts.push_back(a);
      } else if (arg == "--decline-amount") {
        rules.decline_amounts.insert(value());
      } else if (arg == "--decline-over") {
        rules.decline_amounts_over = value();
      } else if (arg == "--decline-card") {
        rules.decline_card_numbers.insert(value());
      } else if (arg == "--decline-account") {
        rules.decline_check_accounts.insert(value());
      } else if (arg == "--card-fetch-key") {
        rules.card_fetch_key = value();
      } else if (arg == "--max-amount") {
        rules.max_amount = value();
      } else if (arg == "--duplicate-window") {
        rules.duplicate_window_seconds = std::stol(value());
        if (rules.duplicate_window_seconds < 0) return Usage("--duplicate-window is >= 0");
      } else if (arg == "--list-twice") {
        rules.list_twice.insert(value());
      } else if (arg == "--fault") {
        auto [operation, fault] = sim::gateway::ParseFaultSpec(value());
        rules.faults[operation] = fault;
      } else if (arg == "--history") {
        steps.push_back("seed " + value());
      } else if (arg == "--settle") {
        steps.push_back("settle " + value());
      } else if (arg == "--return-check") {
        steps.push_back("return " + value());
      } else if (arg == "--dump-on-exit") {
        dump_on_exit = value();
      } else if (arg == "--time") {
        fixed_time = sim::gateway::ParseStamp(value());
        if (!fixed_time) return Usage("--time is YYYYMMDDhhmmss");
      } else if (arg == "--stored-card" || arg == "--stored-check") {
        // Records the merchant kept before the demo: the company's stored-record ids.
        const std::vector<std::string> parts = Split(value(), ':');
        sim::gateway::StoredRecord r;
        if (arg == "--stored-card" && parts.size() == 3) {
          r = {parts[0], "creditcard", parts[1], parts[2], "", "", "", {}};
        } else if (arg == "--stored-check" && parts.size() == 4) {
          r = {parts[0], "check", "", "", parts[3], parts[1], parts[2], {}};
        } else {
          return Usage((arg + " has the wrong number of parts").c_str());
        }
        stored.push_back(r);
      } else {
        return Usage(("unknown argument " + arg).c_str());
      }
    } catch (const std::exception& e) {
      return Usage(e.what());
    }
  }
  // Bounded: a forgotten simulator does not outlive a day.
  if (max_seconds <= 0 || max_seconds > 86400) return Usage("--max-seconds must be 1..86400");

  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  try {
    sim::gateway::GatewaySimulator gateway(options);
    gateway.SetRules(rules);
    for (const sim::gateway::StoredRecord& r : stored) gateway.AddStoredRecord(r);
    if (fixed_time) gateway.SetTime(*fixed_time);
    for (const std::string& step : steps) {
      const std::string done = RunCommand(gateway, step);
      std::cout << done << std::endl;
      if (done.rfind("failed: ", 0) == 0 || done.rfind("no check", 0) == 0) {
        std::cerr << "kj_gateway_sim: " << done << "\n";
        return 1;
      }
    }
    std::cout << "gateway simulator on https://" << gateway.host() << " (until "
              << max_seconds << " s, SIGINT/SIGTERM or \"quit\")\n"
              << "export KJ_HTTPS_CA_FILE=" << gateway.ca_file().string() << "\n"
              << "export KJ_QVZ_SOAP_HOST=" << gateway.host() << "\n"
              << "export KJ_OTHER_SOAP_HOST=" << gateway.host() << "\n"
              << "export KJ_FORM_POST_HOST=" << gateway.host() << "\n"
              << "export KJ_QUERY_HOST=" << gateway.host() << std::endl;
    if (!ready_file.empty()) {
      std::ofstream(ready_file + ".tmp") << gateway.host() << "\n" << gateway.ca_file().string() << "\n";
      std::rename((ready_file + ".tmp").c_str(), ready_file.c_str());
    }
    // "quit" on the input stops it too; end of input does not (it may run in the background).
    {
      std::lock_guard lock(g_gateway_mu);
      g_gateway = &gateway;
    }
    std::thread input([] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line == "quit") {
          g_stop = true;
          return;
        }
        std::lock_guard lock(g_gateway_mu);
        if (g_gateway == nullptr) return;
        if (!line.empty()) std::cout << RunCommand(*g_gateway, line) << std::endl;
      }
    });
    input.detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
    std::uint64_t shown = 0;
    while (!g_stop && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // One line per new request: path and operation, never the body.
      for (const auto& r : gateway.RequestsAfter(shown)) {
        std::cout << r.method << " " << r.path << " " << (r.operation.empty() ? "-" : r.operation)
                  << std::endl;
        shown = r.sequence;
      }
    }
    {
      std::lock_guard lock(g_gateway_mu);
      g_gateway = nullptr;
    }
    gateway.Stop();
    if (!dump_on_exit.empty()) std::cout << RunCommand(gateway, "dump " + dump_on_exit) << std::endl;
    std::cout << "gateway simulator stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "kj_gateway_sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
