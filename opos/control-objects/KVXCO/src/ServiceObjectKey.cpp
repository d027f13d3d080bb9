#include "ServiceObjectKey.h"

#include "OposCommon/OposConstants.h"
#include "platform/win/registry.h"

namespace KVXCO {

namespace win = platform::win;
using kj::base::Status;

namespace {

class RegistryReader : public DeviceKeyReader {
 public:
  bool KeyExists(std::string_view path) const override {
    return win::RegKey::Open(win::Hive::kLocalMachine, path, win::KEY_READ).ok();
  }
  std::optional<std::string> DefaultValue(std::string_view path,
                                          std::size_t capacity) const override {
    auto value = win::RegKey::ReadValue(win::Hive::kLocalMachine, path, "", capacity);
    if (!value.ok()) return std::nullopt;
    if (value.value.type != win::RegType::kString &&
        value.value.type != win::RegType::kExpandString) {
      return std::nullopt;
    }
    return std::move(value.value.data);
  }
};

Status Refused(std::int32_t open_result, std::string_view why) {
  return opos::OposFailure(open_result, std::string("KVXCO: ") + std::string(why));
}

// The text of a default value as a C buffer holds it: up to its first NUL.
kj::base::StatusOr<std::string> ReadProgId(const DeviceKeyReader& reader, std::string_view path) {
  std::optional<std::string> value = reader.DefaultValue(path, kValueBuffer);
  if (!value || value->size() > kValueBuffer) {
    return Refused(opos::OPOS_OR_REGPROGID, "no default value in the device key");
  }
  const std::size_t nul = value->find('\0');
  if (nul != std::string::npos) value->resize(nul);
  return *std::move(value);
}

}  // namespace

const DeviceKeyReader& RegistryDeviceKeyReader() {
  static const RegistryReader reader;
  return reader;
}

kj::base::StatusOr<ServiceObjectName> FindServiceObject(std::string_view device_name,
                                                        const DeviceKeyReader& reader) {
  const std::string class_key =
      std::string(opos::kOposRegistryRoot) + "\\" + std::string(opos::kMicrDeviceClass);
  if (device_name.size() > kMaxDeviceName) {
    return Refused(opos::OPOS_OR_REGBADNAME, "device name longer than 99 characters");
  }
  const std::string device_key = class_key + "\\" + std::string(device_name);
  if (device_key.size() > kMaxKeyPath) {
    return Refused(opos::OPOS_OR_REGBADNAME, "device key path longer than 255 characters");
  }
  if (!reader.KeyExists(device_key)) return Refused(opos::OPOS_OR_REGBADNAME, "no device key");
  auto first = ReadProgId(reader, device_key);
  if (!first.ok()) return first.status();

  // One level of alias: the value names another device key of the class.
  const std::string alias_key = class_key + "\\" + *first;
  if (alias_key.size() <= kMaxKeyPath && !first->empty() && reader.KeyExists(alias_key)) {
    auto prog_id = ReadProgId(reader, alias_key);
    if (!prog_id.ok()) return prog_id.status();
    return ServiceObjectName{*std::move(first), *std::move(prog_id)};
  }
  return ServiceObjectName{std::string(device_name), *std::move(first)};
}

}  // namespace KVXCO
