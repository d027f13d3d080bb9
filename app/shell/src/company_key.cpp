#include "app/shell/company_key.h"

#include "app/shell/text_util.h"

namespace kj {

std::string CompanyNameFromPath(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return DropLastCharacters(name, 4);
}

std::string StripCompanyKeyCharacters(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case ' ': case '&': case ',': case '-': case '/': case '\\': case ':':
        break;
      default:
        key.push_back(c);
    }
  }
  return key;
}

std::string CompanyKeyFromPath(std::string_view path) {
  return StripCompanyKeyCharacters(CompanyNameFromPath(path));
}

}  // namespace kj
