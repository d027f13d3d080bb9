// kj_pos_sim: answers one kjposXML request set read from standard input with the simulated
// point-of-sale application's demo store, and prints the reply. Options:
//   --versions 1.0,1.1   the kjposXML versions the application accepts (default 1.0,1.1,2.0)
// A document-level fault prints its reason on standard error and exits with 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "sim/pos/pos_processor.h"

int main(int argc, char** argv) {
  std::vector<std::string> versions = {"1.0", "1.1", "2.0"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--versions" && i + 1 < argc) {
      versions.clear();
      std::stringstream list(argv[++i]);
      for (std::string v; std::getline(list, v, ',');) versions.push_back(v);
    } else {
      std::cerr << "usage: kj_pos_sim [--versions 1.0,1.1,2.0] < request.xml\n";
      return 2;
    }
  }
  std::string request((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  sim::pos::PosStore store;
  sim::pos::SeedDemoStore(store);
  std::string reply, error;
  if (sim::pos::AnswerRequestSet(store, versions, request, reply, error) != 0) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << reply;
  return 0;
}
