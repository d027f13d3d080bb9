// Writes the E-13B decision tables: kvxrecog_build_tables <path of src/E13BTables.h>
#include <cstdio>

#include "E13BTableBuilder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <E13BTables.h>\n", argv[0]);
    return 2;
  }
  const std::string text = kvxrecog::e13b::BuildTablesSource();
  std::FILE* f = std::fopen(argv[1], "w");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
