// Writes the E-13B decision tables and, when more paths are given, the second look's profile
// templates and the image band reader's point templates:
//   kvxrecog_build_tables src/E13BTables.h [src/E13BProfiles.h [src/E13BImageTemplates.h
//                         [src/OmniTemplates.h]]]
// (the profiles are learnt by reading with the tables built in, so rebuild between the two when
// the tables changed).
#include <cstdio>
#include <string>

#include "E13BImageTemplateBuilder.h"
#include "E13BProfileBuilder.h"
#include "E13BTableBuilder.h"
#include "OmniTemplateBuilder.h"

namespace {

bool Write(const char* path, const std::string& text) {
  std::FILE* f = std::fopen(path, "w");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::perror(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: %s <E13BTables.h> [<E13BProfiles.h> [<E13BImageTemplates.h> [<OmniTemplates.h>]]]\n",
                 argv[0]);
    return 2;
  }
  if (!Write(argv[1], kvxrecog::e13b::BuildTablesSource())) return 1;
  if (argc >= 3 && !Write(argv[2], kvxrecog::e13b::BuildProfilesSource())) return 1;
  if (argc >= 4 && !Write(argv[3], kvxrecog::band::BuildImageTemplatesSource())) return 1;
  if (argc >= 5 && !Write(argv[4], kvxrecog::omni::BuildOmniTemplatesSource())) return 1;
  return 0;
}
