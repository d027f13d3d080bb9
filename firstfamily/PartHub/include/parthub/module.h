/* The module loader PartHub and the contract every first-family module follows.
 *
 * A module is a shared library that exports CreateModuleInstance and DeleteModuleInstance. Its
 * instance is a C struct whose first member points at the module's table of operations: a struct
 * of function pointers in a fixed order, each called with the instance as its first argument,
 * and ending with the deleting destructor (one integer argument; bit 0 set frees the instance).
 * Tables are plain C, never C++ vtables, so their order and count are what the header says and
 * the static_asserts beside each table pin them.
 *
 * Calling order: MV_LoadModule, MV_CreateInstance, the instance's operations, MV_DeleteInstance,
 * MV_FreeModule; each successful load is matched by one MV_FreeModule.
 *
 * Module handles are 32-bit numbers from the process handle table (never 0 for a loaded module).
 * Instances are real pointers: their callers reach the table through them.
 *
 * Thread safety: loads are serialised by one lock (they switch the process's current folder);
 * the other calls take no lock. An instance is used under the locks its own module describes.
 */
#ifndef PARTHUB_MODULE_H
#define PARTHUB_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The argument record of MV_LoadModule; read only during the call. */
typedef struct ModuleLocation {
  /* The module's file name with its extension ("HiveAccess.dll"); required. */
  const char *fileName;
  /* NULL: PartHub's own folder. "": no folder given; the name is still taken from PartHub's own
   * folder, never from a search path. Otherwise an absolute folder, with or without a closing
   * separator; it is the current folder while the module initialises. */
  const char *folder;
} ModuleLocation;

typedef uint32_t ModuleHandle;

/* Every instance begins with the address of its table of operations. */
typedef struct ModuleInstance {
  const void *operations;
} ModuleInstance;

/* The two exports of every module. The argument is unused; every caller passes 0. */
typedef int32_t (*CreateModuleInstanceFn)(int32_t argument, ModuleInstance **out);
typedef int32_t (*DeleteModuleInstanceFn)(int32_t argument, ModuleInstance *instance);

/* The last operation of every instance table. */
typedef void (*DeletingDestructorFn)(ModuleInstance *self, int32_t flags);

/* The module handle, or 0 when the location is incomplete or the module cannot be loaded. */
ModuleHandle MV_LoadModule(const ModuleLocation *location);
/* The instance the module's factory made, or NULL (handle 0, no factory, out of memory). */
ModuleInstance *MV_CreateInstance(ModuleHandle module, int32_t argument);
/* Deletes through the module's own export; ignores a null handle or instance, or no export. */
void MV_DeleteInstance(ModuleHandle module, ModuleInstance *instance, int32_t argument);
/* Non-zero when the module was unloaded. */
int32_t MV_FreeModule(ModuleHandle module);

typedef ModuleHandle (*MV_LoadModuleFn)(const ModuleLocation *);
typedef ModuleInstance *(*MV_CreateInstanceFn)(ModuleHandle, int32_t);
typedef void (*MV_DeleteInstanceFn)(ModuleHandle, ModuleInstance *, int32_t);
typedef int32_t (*MV_FreeModuleFn)(ModuleHandle);

#ifdef __cplusplus
}

/* A table is exactly `count` function pointers with nothing between them. */
#define PARTHUB_TABLE_HAS(table, count) \
  static_assert(sizeof(table) == (count) * sizeof(void (*)()), #table " has " #count " operations")
/* The operation `member` sits at 1-based position `position` of its table. */
#define PARTHUB_OPERATION_AT(table, member, position)                        \
  static_assert(offsetof(table, member) == ((position)-1) * sizeof(void (*)()), \
                #table "::" #member " is operation " #position)
#endif

#endif /* PARTHUB_MODULE_H */
