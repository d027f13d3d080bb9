// glyphread_train <Tables.inc>: writes the classifiers' data learnt from generated images.
#include <cstdio>
#include <fstream>

#include "Trainer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <path of src/Tables.inc>\n", argv[0]);
    return 2;
  }
  const std::string text = glyphread::train::BuildTables();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() ? 0 : 1;
}
