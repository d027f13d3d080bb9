// Registration and unregistration of a type library over whatever a user left in the registry:
// the library's list of files, an interface's list of libraries and its TypeLib default come
// from the input (parts separated by 0xFF bytes), then the rest of the input is a sequence of
// steps, each byte registering (even) or unregistering (odd) one of two files that carry the
// library. A registration that succeeds leaves the library named by a file whose list reads
// back and holds it, and each interface naming the library; nothing may crash or grow without
// bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/testing/memory_store.h"

namespace {

namespace pc = platform::com;
namespace win = platform::win;

std::shared_ptr<const pc::LibraryDescription> Library() {
  static const std::shared_ptr<const pc::LibraryDescription> library = [] {
    auto l = std::make_shared<pc::LibraryDescription>(pc::LibraryDescription{
        pc::MakeGuid("{5C4B0D31-0000-4000-8000-0000000000F0}"), "FuzzLib", "Fuzz 1.0 Type Library", 1, 0});
    for (const char* iid : {"{5C4B0D31-0000-4000-8000-0000000000F1}", "{5C4B0D31-0000-4000-8000-0000000000F2}"}) {
      auto t = std::make_shared<pc::TypeDescription>();
      t->iid = *pc::Guid::Parse(iid);
      t->name = "IFuzz";
      l->types.push_back(t);
    }
    return l;
  }();
  return library;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 3) {
    const std::size_t end = input.find('\xFF', start);
    if (end == std::string::npos) break;
    parts.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const std::string steps = input.substr(std::min(start, input.size()));
  parts.resize(3);

  pc::testing::MemoryStore store;
  const win::Hive hkcr = win::Hive::kClassesRoot;
  const std::string key = "TypeLib\\{5C4B0D31-0000-4000-8000-0000000000F0}\\1.0";
  const std::string iface = "Interface\\{5C4B0D31-0000-4000-8000-0000000000F1}";
  (void)store.SetValue(hkcr, key, "Files", win::RegType::kMultiString, parts[0]);
  (void)store.SetValue(hkcr, iface + "\\TypeLib", "Libraries", win::RegType::kMultiString, parts[1]);
  (void)store.SetString(hkcr, iface + "\\TypeLib", "", parts[2]);

  const char* files[] = {"/opt/kj/a.so", "/opt/kj/b/b.so"};
  for (std::size_t i = 0; i < steps.size() && i < 64; ++i) {
    const pc::TypeLibRegistration r{Library(), files[(steps[i] >> 1) & 1], 1};
    if ((steps[i] & 1) == 0) {
      if (!pc::RegisterTypeLib(r, store).ok()) continue;
      const std::string named = store.GetString(hkcr, key + "\\0\\win32", "").value;
      const auto files_value = store.QueryValue(hkcr, key, "Files");
      if (named != r.file || !files_value.ok() || files_value.value.data.find(r.file + '\0') == std::string::npos) {
        std::abort();
      }
      for (const auto& t : Library()->types) {
        const std::string lib = store.GetString(hkcr, "Interface\\" + t->iid.ToString() + "\\TypeLib", "").value;
        if (lib != Library()->libid.ToString()) std::abort();
      }
    } else {
      (void)pc::UnregisterTypeLib(r, store);
    }
  }
  return 0;
}
