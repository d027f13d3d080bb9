// Simulated ImagerPart: the scanner maker's outside scan component as the version module sees
// it. Its instance opens, closes and hands out components 1, 2 and 4, each answering a version
// record (name, version; 64 bytes each) for sub-selector 0, and component 2 also for 1 (its
// firmware). ImagerPartSim_FailOpen makes every later open fail.
#include <atomic>
#include <cstring>
#include <new>

#include <cstdint>

namespace {

// The scan component's side of its contract: the instance (open, close, hand out a component,
// deleting destructor) and its components (query a 128-byte version record).
struct ImagerPartComponent;
struct ImagerPartComponentOperations {
  int32_t (*Query)(ImagerPartComponent* self, uint32_t sub_selector, uint8_t* record);  // 1
};
struct ImagerPartComponent {
  const ImagerPartComponentOperations* operations;
};
struct ImagerPartHost;
struct ImagerPartHostOperations {
  int32_t (*Open)(ImagerPartHost* self);                                                    // 1
  int32_t (*Close)(ImagerPartHost* self);                                                   // 2
  int32_t (*GetComponent)(ImagerPartHost* self, int32_t number, ImagerPartComponent** out);  // 3
  void (*Destroy)(ImagerPartHost* self, int32_t flags);                                     // 4
};
struct ImagerPartHost {
  const ImagerPartHostOperations* operations;
};
struct ModuleInstance {
  const void* operations;
};

std::atomic<int32_t> g_fail_open{0};

struct Component {
  ImagerPartComponent base;
  int32_t number;
};

int32_t Query(ImagerPartComponent* self, uint32_t sub, uint8_t* record) {
  if (record == nullptr) return -3;
  const int32_t number = reinterpret_cast<Component*>(self)->number;
  const char* name = nullptr;
  const char* version = nullptr;
  if (sub == 0) {
    name = number == 1   ? "ImagerPart Core"
           : number == 2 ? "ImagerPart Scan Engine"
                         : "ImagerPart Recognition";
    version = number == 1 ? "2.4.1.0" : number == 2 ? "3.1.0.7" : "1.0.9.2";
  } else if (sub == 1 && number == 2) {
    name = "ImagerPart Scan Engine Firmware";
    version = "FW 1.07";
  } else {
    return -2;  // no such sub-selector
  }
  std::memset(record, 0, 128);
  std::strncpy(reinterpret_cast<char*>(record), name, 63);
  std::strncpy(reinterpret_cast<char*>(record) + 64, version, 63);
  return 0;
}

const ImagerPartComponentOperations kComponentOps = {Query};

struct Host {
  explicit Host(const ImagerPartHostOperations* ops) : base{ops} {}
  ImagerPartHost base;
  bool open = false;
  Component components[3] = {{{&kComponentOps}, 1}, {{&kComponentOps}, 2}, {{&kComponentOps}, 4}};
};

Host* Self(ImagerPartHost* h) { return reinterpret_cast<Host*>(h); }

const ImagerPartHostOperations kHostOps = {
    [](ImagerPartHost* self) -> int32_t {
      if (g_fail_open != 0) return g_fail_open;
      Self(self)->open = true;
      return 0;
    },
    [](ImagerPartHost* self) -> int32_t {
      if (!Self(self)->open) return -1;
      Self(self)->open = false;
      return 0;
    },
    [](ImagerPartHost* self, int32_t number, ImagerPartComponent** out) -> int32_t {
      Host* h = Self(self);
      if (out == nullptr || !h->open) return -1;
      *out = nullptr;
      for (Component& c : h->components) {
        if (c.number == number) *out = &c.base;
      }
      return *out != nullptr ? 0 : -1;
    },
    [](ImagerPartHost* self, int32_t flags) {
      Host* h = Self(self);
      h->~Host();
      if (flags & 1) ::operator delete(h);
    },
};

}  // namespace

extern "C" {

int32_t CreateModuleInstance(int32_t, ModuleInstance** out) {
  if (out == nullptr) return 0;
  void* memory = ::operator new(sizeof(Host), std::nothrow);
  *out =
      memory == nullptr ? nullptr : reinterpret_cast<ModuleInstance*>(new (memory) Host(&kHostOps));
  return 0;
}

int32_t DeleteModuleInstance(int32_t, ModuleInstance* instance) {
  if (instance == nullptr) return 0;
  auto* h = reinterpret_cast<ImagerPartHost*>(instance);
  h->operations->Destroy(h, 1);
  return 0;
}

void ImagerPartSim_FailOpen(int32_t code) { g_fail_open = code; }

}  // extern "C"
