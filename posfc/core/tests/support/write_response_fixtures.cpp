// Writes the all-field response documents (response_fixtures.h) into a folder, one file per
// detail class (an Add and a Mod reply carry the same record, so one of them): the seeds of the
// response fuzz target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "response_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::set<std::string> classes;
  for (const auto& f : posfc::core::testing::AllFieldResponseFixtures()) {
    if (!classes.insert(f.detail_class).second) continue;
    std::ofstream out(folder / (f.envelope + ".xml"), std::ios::binary | std::ios::trunc);
    out << f.text;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", f.envelope.c_str());
      return 1;
    }
  }
  return 0;
}
