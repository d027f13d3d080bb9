/*
 * Owns the process-wide table of open handles and the trace log. The constructor reads the trace
 * settings through a separately loaded module and releases it again before returning. Sessions are
 * held by shared pointer: Add lists them, Find hands out a further reference, and Remove and
 * CloseAll take them off the list under the lock but close them after releasing it.
 */
#include "library.h"

#include "chequeapi/result_codes.h"
#include "hivestore/settings_store.h"
#include "device_session.h"
#include "parthub/module.h"
#include "platform/win/global_memory.h"

namespace chequeapi {

namespace {

// Still null while the ChequeApiLibrary constructor runs, so nothing reached from there may call
// Library().
ChequeApiLibrary* g_library = nullptr;

// Made and destroyed with the library file itself, before any export can run and after the
// last one has returned.
__attribute__((constructor)) void LoadLibraryObject() { g_library = new ChequeApiLibrary; }
__attribute__((destructor)) void UnloadLibraryObject() {
  delete g_library;
  g_library = nullptr;
}

constexpr std::size_t kMaxSettingText = 259;

}  // namespace

ChequeApiLibrary& Library() { return *g_library; }

ChequeApiLibrary::ChequeApiLibrary() { ReadTraceSettings(); }

ChequeApiLibrary::~ChequeApiLibrary() {
  CloseAll();
  // The trace log goes last, so it still exists while the sessions close.
  trace_.reset();
}

// Any failure on the way leaves trace_ null, which means no tracing. The version text is read only
// when tracing is enabled, so libraryVersion_ is otherwise empty.
void ChequeApiLibrary::ReadTraceSettings() {
  const ModuleLocation where{"HiveAccess.dll", ""};
  const ModuleHandle module = MV_LoadModule(&where);
  if (module == 0) return;
  auto* store = reinterpret_cast<HiveAccessStore*>(MV_CreateInstance(module, 0));
  if (store != nullptr) {
    const HiveAccessStoreOperations* ops = store->operations;
    if (ops->OpenRoot(store) == 0 && ops->OpenSubKey(store, "LogInfo", 1) == 0) {
      HiveValue value{};
      ops->ResetValue(store, &value);
      // A missing value, one of another kind and the number 0 all mean disabled.
      const bool enabled = ops->ReadValue(store, "LogEnabled", &value) == 0 &&
                           value.kind == HIVE_VALUE_NUMBER && value.value != 0;
      if (enabled) {
        // Texts from the store are bounded before use: a name or version longer than a path
        // is not taken.
        auto read_text = [&](const char* name) -> std::string {
          // The one value is reused for each read, so what the previous read left in it is freed
          // first.
          ops->FreeValue(store, &value);
          if (ops->ReadValue(store, name, &value) != 0 || value.kind != HIVE_VALUE_TEXT) return {};
          std::string text = platform::win::GlobalReadText(value.value).value_or("");
          return text.size() > kMaxSettingText ? std::string() : text;
        };
        const std::string file_name = read_text("LogFileName");
        libraryVersion_ = read_text("Version");
        if (libraryVersion_.empty()) libraryVersion_ = "UNKNOWN";
        ops->FreeValue(store, &value);
        std::uint32_t size_mb = 0;
        if (ops->ReadValue(store, "LogFileSize", &value) == 0 && value.kind == HIVE_VALUE_NUMBER) {
          size_mb = value.value;
        }
        // The limit in bytes must fit 64 bits and mean something: above 1 TiB is taken as 0.
        if (size_mb > (1u << 20)) size_mb = 0;
        trace_ = TraceLog::Open(file_name, size_mb);
      }
      ops->FreeValue(store, &value);
      ops->CloseSubKey(store);
    }
    MV_DeleteInstance(module, reinterpret_cast<ModuleInstance*>(store), 0);
  }
  MV_FreeModule(module);
}

// Reserves nothing; the number counts as used once Add records it. After handles 1 and 2, closing
// 2 still makes the next one 3, because highestHandle_ never goes down.
std::int32_t ChequeApiLibrary::NextHandle() const {
  std::lock_guard guard(tableLock_);
  return highestHandle_ + 1;
}

std::int32_t ChequeApiLibrary::Add(std::int32_t handle, std::shared_ptr<DeviceSession> session) {
  if (!session) return ERR_HANDLE;
  std::lock_guard guard(tableLock_);
  if (handle > highestHandle_) highestHandle_ = handle;
  handles_.push_back({handle, std::move(session)});
  return 0;
}

// The returned pointer keeps the session object alive even if Remove takes the handle off the list
// meanwhile.
std::shared_ptr<DeviceSession> ChequeApiLibrary::Find(std::int32_t handle) const {
  if (handle <= 0) return nullptr;
  std::lock_guard guard(tableLock_);
  for (const HandleEntry& e : handles_) {
    if (e.handle == handle) return e.session;
  }
  return nullptr;
}

std::int32_t ChequeApiLibrary::Remove(std::int32_t handle) {
  std::shared_ptr<DeviceSession> session;
  {
    std::lock_guard guard(tableLock_);
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
      if (it->handle == handle && handle > 0) {
        // Once the entry is gone, a second Remove of the same handle gets ERR_HANDLE, so only one
        // caller closes the session.
        session = std::move(it->session);
        handles_.erase(it);
        break;
      }
    }
  }
  // Closed outside the table lock: close waits for the session's threads, which may call other
  // exports of other handles meanwhile.
  if (!session) return ERR_HANDLE;
  session->Close();
  return 0;
}

std::int32_t ChequeApiLibrary::EnableImageStore(int mode) {
  std::lock_guard guard(tableLock_);
  // The mode can change only while no session is listed.
  if (!handles_.empty()) return ERR_ENABLE;
  imageStoreMode_ = mode;
  return 0;
}

int ChequeApiLibrary::imageStoreMode() const {
  std::lock_guard guard(tableLock_);
  return imageStoreMode_;
}

bool ChequeApiLibrary::AnyOpen() const {
  std::lock_guard guard(tableLock_);
  return !handles_.empty();
}

void ChequeApiLibrary::CloseAll() {
  std::list<HandleEntry> open;
  {
    std::lock_guard guard(tableLock_);
    // Emptying the table first means Find no longer returns these sessions while they are being
    // closed.
    open.swap(handles_);
  }
  for (HandleEntry& e : open) e.session->Close();
}

}  // namespace chequeapi
