// The company key: the per-company key of the whole program (registry subkey and cipher key of
// the settings, content of every window's CompanyName box, company argument of every log line,
// stem of the side-database file names). Changing these rules moves every stored setting.
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kj {

// The company file's name less its last four characters (its extension with the dot). The name
// starts after the last "\" or "/" of the path, so paths of either platform give the same name;
// a name of four characters or fewer gives the empty text.
std::string CompanyNameFromPath(std::string_view path);

// Removes every " ", "&", ",", "-", "/", "\" and ":". Also applied to a company key that comes
// from outside (the command line), so that it cannot reach outside its registry key or folder.
std::string StripCompanyKeyCharacters(std::string_view text);

// CompanyNameFromPath followed by StripCompanyKeyCharacters.
std::string CompanyKeyFromPath(std::string_view path);

}  // namespace kj
