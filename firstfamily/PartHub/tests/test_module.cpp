// A module for the loader's tests: an instance with two operations and the deleting destructor,
// and the current folder it saw while it initialised.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "parthub/module.h"

namespace {

// A plain array: it is ready before any constructor function runs.
char g_init_folder[4096];
int g_deleted = 0;

struct TestInstance;
struct TestOperations {
  int32_t (*Add)(TestInstance* self, int32_t a, int32_t b);
  int32_t (*Calls)(TestInstance* self);
  void (*Destroy)(TestInstance* self, int32_t flags);
};
PARTHUB_TABLE_HAS(TestOperations, 3);
PARTHUB_OPERATION_AT(TestOperations, Destroy, 3);

struct TestInstance {
  const TestOperations* operations;
  int32_t calls;
};
static_assert(offsetof(TestInstance, operations) == 0);

const TestOperations kOperations = {
    [](TestInstance* self, int32_t a, int32_t b) {
      ++self->calls;
      return a + b;
    },
    [](TestInstance* self) { return self->calls; },
    [](TestInstance* self, int32_t flags) {
      ++g_deleted;
      self->~TestInstance();
      if (flags & 1) ::operator delete(self);
    },
};

__attribute__((constructor)) void RecordFolder() {
  if (::getcwd(g_init_folder, sizeof g_init_folder) == nullptr) g_init_folder[0] = '\0';
}

}  // namespace

extern "C" {

int32_t CreateModuleInstance(int32_t, ModuleInstance** out) {
  auto* instance = new (std::nothrow) TestInstance{&kOperations, 0};
  *out = reinterpret_cast<ModuleInstance*>(instance);
  return 0;
}

int32_t DeleteModuleInstance(int32_t, ModuleInstance* instance) {
  if (instance == nullptr) return 0;
  auto* self = reinterpret_cast<TestInstance*>(instance);
  self->operations->Destroy(self, 1);
  return 0;
}

const char* TestModuleInitFolder() { return g_init_folder; }
int TestModuleDeleted() { return g_deleted; }

}  // extern "C"
