// BuildStamp: the version module (see buildstamp/build_stamp.h).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "buildstamp/build_stamp.h"
#include "hivestore/settings_store.h"
#include "platform/win/global_memory.h"
#include "platform/win/known_folders.h"
#include "version_resource.h"

namespace {

// Read at most this much of a driver file: a kernel driver is far smaller.
constexpr std::streamsize kMaxDriverFile = 16 << 20;
constexpr char kDriverName[] = "VORLA QK-R4200 Driver";
constexpr char kUsbDriverName[] = "VORLA QK-R4200 USB device driver";

struct Query {
  explicit Query(const BuildStampQueryOperations* ops) : base{ops} {}
  BuildStampQuery base;
  std::mutex lock;
  ModuleHandle imagerModule = 0;
  ImagerPartHost* imager = nullptr;
  bool open = false;

  void DropImager() {
    if (imager != nullptr)
      MV_DeleteInstance(imagerModule, reinterpret_cast<ModuleInstance*>(imager), 0);
    imager = nullptr;
    if (imagerModule != 0) MV_FreeModule(imagerModule);
    imagerModule = 0;
  }
};

Query* Self(BuildStampQuery* q) { return reinterpret_cast<Query*>(q); }

void SetText(char* field, const char* text) {
  std::memset(field, 0, 64);
  std::memcpy(field, text, strnlen(text, 63));  // the last byte stays the closing NUL
}

void DriverVersion(VersionRecord* record) {
  std::memset(record, 0, sizeof *record);
  SetText(record->name, kDriverName);
  SetText(record->version, "Error");
  const ModuleLocation where{"HiveAccess.dll", nullptr};
  const ModuleHandle module = MV_LoadModule(&where);
  auto* store = reinterpret_cast<HiveAccessStore*>(MV_CreateInstance(module, 0));
  if (store == nullptr) {
    if (module != 0) MV_FreeModule(module);
    return;
  }
  const HiveAccessStoreOperations* ops = store->operations;
  if (ops->OpenRoot(store) == 0) {
    if (ops->OpenSubKey(store, "UnitFacts\\InstalledOption\\Version1.00", 1) == 0) {
      HiveValue value{};
      ops->ResetValue(store, &value);
      if (ops->ReadValue(store, "DriverVersion", &value) == 0) {
        char text[64] = "Error";
        if (value.kind == HIVE_VALUE_NUMBER) {
          const std::uint32_t n = value.value;
          std::snprintf(text, sizeof text, "%d.%02d.%03d", static_cast<int>(n / 100000),
                        static_cast<int>(n % 100000 / 1000), static_cast<int>(n % 1000));
        } else if (value.kind == HIVE_VALUE_TEXT) {
          // The store's text block, read within its own size; longer texts are cut at 63.
          if (auto t = platform::win::GlobalReadText(value.value)) {
            std::snprintf(text, sizeof text, "%s", t->c_str());
          }
        }
        SetText(record->version, text);
      }
      ops->FreeValue(store, &value);
      ops->CloseSubKey(store);
    }
    ops->Close(store);
  }
  MV_DeleteInstance(module, reinterpret_cast<ModuleInstance*>(store), 0);
  MV_FreeModule(module);
}

void UsbDriverVersion(VersionRecord* record) {
  std::memset(record, 0, sizeof *record);
  const std::filesystem::path folder =
      platform::win::ToNativePath("C:\\Windows\\System32") / "drivers";
  std::ifstream file(folder / "QKUSB64.sys", std::ios::binary);
  if (!file && !std::filesystem::exists(folder / "QKUSB64.sys")) {
    file = std::ifstream(folder / "QKUSBXP.sys", std::ios::binary);
  }
  std::optional<buildstamp::VersionResource> resource;
  if (file) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kMaxDriverFile));
    file.read(reinterpret_cast<char*>(bytes.data()), kMaxDriverFile);
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    resource = buildstamp::ParseVersionResource(bytes);
  }
  if (!resource) {
    SetText(record->name, kUsbDriverName);
    SetText(record->version, "Error");
    return;
  }
  SetText(record->name, resource->description.value_or("").c_str());
  char text[64];
  std::snprintf(text, sizeof text, "%d.%02d.%d.%d", resource->fileVersion[0],
                resource->fileVersion[1], resource->fileVersion[2], resource->fileVersion[3]);
  SetText(record->version, text);
}

int32_t ImagerVersion(Query* q, int32_t component, uint32_t sub, VersionRecord* record) {
  if (q->imager == nullptr) return -1;
  ImagerPartComponent* c = nullptr;
  const int32_t got = q->imager->operations->GetComponent(q->imager, component, &c);
  // A component that is not handed out answers like a missing ImagerPart.
  if (got != 0 || c == nullptr) return -1;
  std::uint8_t buffer[128] = {};
  const int32_t rc = c->operations->Query(c, sub, buffer);
  std::memcpy(record->name, buffer, 64);
  std::memcpy(record->version, buffer + 64, 64);
  record->name[63] = record->version[63] = '\0';
  return rc;
}

const BuildStampQueryOperations kOperations = {
    /* 1 Open */
    [](BuildStampQuery* self) -> int32_t {
      Query* q = Self(self);
      std::lock_guard guard(q->lock);
      if (q->open) return -1;
      const ModuleLocation where{"ImagerPart.dll", nullptr};
      q->imagerModule = MV_LoadModule(&where);
      q->imager = reinterpret_cast<ImagerPartHost*>(MV_CreateInstance(q->imagerModule, 0));
      // Without a working ImagerPart the module still answers for the driver parts.
      if (q->imager == nullptr || q->imager->operations->Open(q->imager) != 0) q->DropImager();
      q->open = true;
      return 0;
    },
    /* 2 Close */
    [](BuildStampQuery* self) -> int32_t {
      Query* q = Self(self);
      std::lock_guard guard(q->lock);
      if (!q->open) return -1;
      if (q->imager != nullptr) q->imager->operations->Close(q->imager);
      q->DropImager();
      q->open = false;
      return 0;
    },
    /* 3 ReadVersion */
    [](BuildStampQuery* self, uint32_t selector, VersionRecord* record) -> int32_t {
      Query* q = Self(self);
      std::lock_guard guard(q->lock);
      if (!q->open || record == nullptr) return -1;
      const uint32_t sub = selector & 0xFFFF;
      switch (selector & 0xFFFF0000u) {
        case BUILDSTAMP_DRIVER:
          DriverVersion(record);
          return 0;
        case BUILDSTAMP_USB_DRIVER:
          UsbDriverVersion(record);
          return 0;
        case BUILDSTAMP_IMAGER_2:
          return ImagerVersion(q, 2, sub, record);
        case BUILDSTAMP_IMAGER_4:
          return ImagerVersion(q, 4, sub, record);
        case BUILDSTAMP_IMAGER_1:
          return ImagerVersion(q, 1, sub, record);
        default:
          return -1;
      }
    },
    /* 4 Destroy */
    [](BuildStampQuery* self, int32_t flags) {
      Query* q = Self(self);
      q->DropImager();
      q->~Query();
      if (flags & 1) ::operator delete(q);
    },
};

}  // namespace

extern "C" {

int32_t CreateModuleInstance(int32_t, ModuleInstance** out) {
  if (out == nullptr) return 0;
  void* memory = ::operator new(sizeof(Query), std::nothrow);
  *out = memory == nullptr ? nullptr
                           : reinterpret_cast<ModuleInstance*>(new (memory) Query(&kOperations));
  return 0;
}

int32_t DeleteModuleInstance(int32_t, ModuleInstance* instance) {
  if (instance == nullptr) return 0;
  auto* q = reinterpret_cast<BuildStampQuery*>(instance);
  q->operations->Destroy(q, 1);
  return 0;
}

}  // extern "C"
