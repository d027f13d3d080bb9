// Writes the template check's E-13B templates: revavu_build_templates src/E13BTemplates.h
#include <cstdio>
#include <string>

#include "TemplateBuilder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <E13BTemplates.h>\n", argv[0]);
    return 2;
  }
  const std::string text = revavu::BuildTemplatesSource();
  std::FILE* f = std::fopen(argv[1], "w");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
