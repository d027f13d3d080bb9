// vorla-hopper: puts a check into the simulated first-family scanner's hopper folder, as a
// person puts one into the scanner by hand. Every simulated device core watching the folder
// (KJ_VORLA_HOPPER) feeds it at its next scan.
//
//   vorla-hopper put FOLDER [ROUTING ACCOUNT SERIAL]
//
// Without the numbers the check is the demo's (routing 021000021, account 4455667788, check
// number 2044). Answers 0 when the check is in the folder, 2 for a bad command line.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <string_view>

#include "sim/vorla/hopper.h"

namespace {

bool Digits(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

int Usage() {
  std::cerr << "usage: vorla-hopper put FOLDER [ROUTING ACCOUNT SERIAL]\n"
               "  ROUTING: 9 digits; ACCOUNT: 4 to 17 digits; SERIAL: 1 to 10 digits\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "put" || (argc != 3 && argc != 6)) return Usage();
  std::string routing = "021000021", account = "4455667788", serial = "2044";
  if (argc == 6) {
    routing = argv[3];
    account = argv[4];
    serial = argv[5];
  }
  if (!Digits(routing, 9, 9) || !Digits(account, 4, 17) || !Digits(serial, 1, 10)) {
    return Usage();
  }
  const std::string error = sim::vorla::PutCheck(argv[2], sim::vorla::MakeCheck(routing, account, serial));
  if (!error.empty()) {
    std::cerr << "vorla-hopper: " << error << "\n";
    return 1;
  }
  std::cout << "a check (number " << serial << ") is in the scanner's hopper\n";
  return 0;
}
