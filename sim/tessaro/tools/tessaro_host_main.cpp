// tessaro-host: the simulated accounting application as a command-line tool.
//
//   tessaro-host serve --company FILE [--create-demo] [--fixture XML]... [--socket DIR]
//                      [--reported-path PATH]
//       Opens (or creates) the company file, loads fixtures, answers programs on the local
//       socket and delivers their events. Prints "ready <socket>" when listening. Commands on
//       standard input: "menu TAG", "close" (company-file event 0), "dump", "quit".
//       SIGINT or SIGTERM ends it.
//   tessaro-host trigger [--socket DIR] menu TAG | close
//       Asks a running host to deliver an event; prints how many listeners took it.
//   tessaro-host dump --company FILE          every record, card numbers masked
//   tessaro-host load --company FILE XML...   loads fixtures (message sets of adds)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdk/socket_processor.h"
#include "platform/sdk/wire.h"
#include "sim/tessaro/company.h"
#include "sim/tessaro/host.h"

namespace {

using sim::tessaro::Company;

struct Options {
  std::string command;
  std::string company;
  std::string socket_dir = platform::sdk::wire::DefaultSocketDir();
  std::string reported_path;
  bool create_demo = false;
  std::vector<std::string> fixtures;
  std::vector<std::string> rest;
};

int Usage() {
  std::cerr << "usage: tessaro-host serve --company FILE [--create-demo] [--fixture XML]... "
               "[--socket DIR] [--reported-path PATH]\n"
               "       tessaro-host trigger [--socket DIR] menu TAG | close\n"
               "       tessaro-host dump --company FILE\n"
               "       tessaro-host load --company FILE XML...\n";
  return 2;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Parse(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--company") o.company = value();
    else if (a == "--socket") o.socket_dir = value();
    else if (a == "--reported-path") o.reported_path = value();
    else if (a == "--fixture") o.fixtures.push_back(value());
    else if (a == "--create-demo") o.create_demo = true;
    else o.rest.push_back(a);
  }
  return true;
}

std::shared_ptr<Company> OpenCompany(const Options& o) {
  if (o.company.empty()) throw std::runtime_error("--company FILE is required");
  const bool is_new = access(o.company.c_str(), F_OK) != 0;
  auto company = Company::Open(o.company, o.reported_path);
  if (o.create_demo && is_new) company->LoadFixture(ReadFile(KJ_TESSARO_DEMO_FIXTURE));
  for (const auto& f : o.fixtures) company->LoadFixture(ReadFile(f));
  return company;
}

int Serve(const Options& o) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // threads started below inherit the mask

  auto company = OpenCompany(o);
  sim::tessaro::Host host(company, o.socket_dir);
  host.Start();
  std::cout << "ready " << platform::sdk::wire::SocketPath(o.socket_dir) << std::endl;

  std::thread commands([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::string verb, arg;
      words >> verb >> arg;
      if (verb == "menu" && !arg.empty()) {
        std::cout << "delivered " << host.DeliverMenuEvent(arg) << std::endl;
      } else if (verb == "close") {
        std::cout << "delivered " << host.DeliverCompanyFileEvent(0) << std::endl;
      } else if (verb == "dump") {
        std::cout << company->Dump() << std::flush;
      } else if (verb == "quit") {
        kill(getpid(), SIGTERM);
        return;
      } else if (!verb.empty()) {
        std::cout << "unknown command " << verb << std::endl;
      }
    }
  });
  commands.detach();  // standard input may stay open; the signal ends the process

  int sig = 0;
  sigwait(&signals, &sig);
  host.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    if (!Parse(argc, argv, o)) return Usage();
    if (o.command == "serve") return Serve(o);
    if (o.command == "dump") {
      std::cout << OpenCompany(o)->Dump();
      return 0;
    }
    if (o.command == "load") {
      auto company = OpenCompany(o);
      for (const auto& f : o.rest) company->LoadFixture(ReadFile(f));
      return 0;
    }
    if (o.command == "trigger") {
      std::string tag;
      if (o.rest.size() == 2 && o.rest[0] == "menu") {
        tag = o.rest[1];
      } else if (!(o.rest.size() == 1 && o.rest[0] == "close")) {
        return Usage();
      }
      std::cout << platform::sdk::TriggerEvent(o.socket_dir, tag) << std::endl;
      return 0;
    }
    return Usage();
  } catch (const std::exception& e) {
    std::cerr << "tessaro-host: " << e.what() << std::endl;
    return 1;
  }
}
