// kj_gateway_sim: the simulated payment gateway as a program, for the demo and for trying the
// main program by hand. It serves until SIGINT/SIGTERM, a line "quit" on its input, or the end of
// --max-seconds, whichever comes first.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "sim/gateway/simulator.h"

namespace {

std::atomic<bool> g_stop{false};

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
            << "         [--decline-over A] [--decline-card NUMBER]... [--decline-account N]...\n"
            << "         [--card-fetch-key KEY] [--ready-file FILE]\n"
            << "         [--stored-card ID:NUMBER:MMYY]... [--stored-check ID:ABA:ACCOUNT:NAME]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::gateway::Options options;
  sim::gateway::Rules rules;
  long max_seconds = 3600;
  std::vector<sim::gateway::StoredRecord> stored;
  std::string ready_file;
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
    std::thread input([] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line == "quit") {
          g_stop = true;
          return;
        }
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
    gateway.Stop();
    std::cout << "gateway simulator stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "kj_gateway_sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
