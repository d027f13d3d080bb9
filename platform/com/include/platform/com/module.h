// What a server library knows of itself: the absolute path it was loaded from, for the
// InprocServer32 value its DllRegisterServer writes.
#pragma once

#include <string>

namespace platform::com {

// The absolute path of the loaded module (shared library or program) that holds `symbol`;
// empty when it cannot be told.
std::string ModulePathOf(const void* symbol);

}  // namespace platform::com
