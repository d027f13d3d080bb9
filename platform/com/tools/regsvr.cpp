// kj_regsvr: registers or unregisters an in-process server, as regsvr32 does.
//   kj_regsvr [/u] <absolute path of the server library>
// Exit status 0 on success; the server's HRESULT is printed on failure.
#include <cstdio>
#include <cstring>

#include "platform/com/class_factory.h"
#include "platform/win/shared_library.h"

int main(int argc, char** argv) {
  bool unregister = false;
  int i = 1;
  if (i < argc && (std::strcmp(argv[i], "/u") == 0 || std::strcmp(argv[i], "-u") == 0)) {
    unregister = true;
    ++i;
  }
  if (i + 1 != argc) {
    std::fprintf(stderr, "usage: kj_regsvr [/u] <absolute path of the server library>\n");
    return 2;
  }
  auto lib = platform::win::SharedLibrary::Load(argv[i]);
  if (!lib.ok()) {
    std::fprintf(stderr, "kj_regsvr: cannot load %s (error %d)\n", argv[i], lib.status().code());
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = lib.value()->Function<platform::com::DllRegisterServerFn>(entry);
  if (!fn.ok()) {
    std::fprintf(stderr, "kj_regsvr: %s has no %s\n", argv[i], entry);
    return 1;
  }
  const platform::com::HRESULT hr = (*fn)();
  if (platform::com::FAILED(hr)) {
    std::fprintf(stderr, "kj_regsvr: %s failed: 0x%08X\n", entry, static_cast<unsigned>(hr));
    return 1;
  }
  return 0;
}
