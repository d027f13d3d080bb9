#include "TarnXScannerInterface/KVXAgentWrap.h"

#include <array>
#include <chrono>
#include <cstring>

#include "ErrorUtils.h"
#include "platform/win/clock.h"

namespace tarnx {

namespace {
constexpr const char* kUnit = "KVXAgentWrap";
constexpr int kArrivalWaits = 61;
constexpr auto kArrivalStep = std::chrono::milliseconds(100);
constexpr std::size_t kPipeNameRoom = 255;

std::string LibraryFileOf(const std::string& module_name) {
  std::string stem = module_name;
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".dll") == 0) stem.resize(stem.size() - 4);
  return "lib" + stem + ".so";
}
}  // namespace

std::filesystem::path InstallLibraryPath(const std::filesystem::path& folder,
                                         const std::string& module_name) {
  if (!folder.is_absolute() || module_name.empty() ||
      module_name.find_first_of("/\\") != std::string::npos) {
    return {};
  }
  return folder / LibraryFileOf(module_name);
}

// ---- AgentLibrary ----

AgentLibrary::AgentLibrary(const std::filesystem::path& install_folder) {
  const auto path = InstallLibraryPath(install_folder, "KVXSorl_AgentDll.dll");
  if (path.empty()) return;  // SharedLibrary refuses anything but an absolute path as well
  auto r = platform::win::SharedLibrary::Load(path);
  if (r.ok()) lib_ = r.value();
}

AgentLibrary::~AgentLibrary() {
  if (window_ != 0 && !platform::win::DestroyWindow(window_)) {
    ErrorUtils::Trace("DestroyWindow of the agent window failed");
  }
  lib_.reset();
}

template <class F>
F* AgentLibrary::Entry(F*& slot, const char* name) {
  if (slot == nullptr && lib_ != nullptr) {
    auto f = lib_->Function<F>(name);
    if (f.ok()) slot = f.value();
  }
  return slot;
}

kj::base::Status AgentLibrary::Fail(std::int32_t code, const char* what) {
  last_result_ = code;
  ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(code));
  return kj::base::Status(code, kUnit, what);
}

kj::base::StatusOr<std::string> AgentLibrary::Connect(std::int32_t device_index) {
  using namespace agent_code;
  if (!Entry(init_, "KVXSORLAGENT_Init")) return Fail(kNoInit, "KVXSORLAGENT_Init not found");
  if (!Entry(device_init_, "KVXSORLAGENT_DeviceInit")) {
    return Fail(kNoDeviceInit, "KVXSORLAGENT_DeviceInit not found");
  }
  if (!Entry(get_pipe_id_, "KVXSORLAGENT_GetPipeID")) {
    return Fail(kNoGetPipeId, "KVXSORLAGENT_GetPipeID not found");
  }
  device_index_ = device_index;
  if (window_ == 0 || !platform::win::IsWindow(window_)) {
    // The window only receives the agent's posted messages; its procedure answers each with 0
    // and its user data names this wrapper.
    window_ = platform::win::CreateHiddenWindow(nullptr);
    if (window_ == 0) {
      ErrorUtils::TraceAssertionFailed("Create Agent window FAILED!", kUnit, 0);
    } else {
      platform::win::SetWindowUserData(window_, reinterpret_cast<platform::win::LONG_PTR>(this));
    }
  }
  last_result_ = init_(window_);
  if (last_result_ != 0) return Fail(last_result_, "the agent did not start");

  // The agent posts its arrival message once the scanner is up.
  platform::win::Clock& clock = platform::win::CurrentClock();
  bool arrived = false;
  for (int i = 0; i < kArrivalWaits && !arrived; ++i) {
    clock.SleepFor(kArrivalStep);
    while (auto msg = platform::win::PeekWindowMessage(window_)) {
      ++message_count_;
      platform::win::DispatchMessage(*msg);
      if (msg->message == kAgentDeviceArrived) arrived = true;
    }
  }
  if (!arrived) {
    ErrorUtils::TraceAssertionFailed("Device not detected!", kUnit, 0);
    last_result_ = 0;
    return kj::base::Status(kZeroCount, kUnit, "Device not detected!");
  }
  const std::int32_t rc = device_init_(device_index_);
  if (rc < 0) return Fail(rc, "KVXSORLAGENT_DeviceInit failed");
  std::array<char, kPipeNameRoom> name{};
  const std::int32_t n = get_pipe_id_(device_index_, name.data(), static_cast<std::int32_t>(name.size()));
  if (n == 0) return Fail(kZeroCount, "the agent gave no pipe name");
  if (n < 0) return Fail(n, "KVXSORLAGENT_GetPipeID failed");
  last_result_ = 0;
  // The name is cut to the room less its terminator.
  return std::string(name.data(), ::strnlen(name.data(), name.size() - 1));
}

bool AgentLibrary::PumpMessages() {
  if (window_ == 0) return true;
  while (auto msg = platform::win::PeekWindowMessage(window_)) {
    platform::win::DispatchMessage(*msg);
    if (msg->message == kAgentDeviceRemoved) return false;
  }
  return true;
}

kj::base::Status AgentLibrary::DeviceClose() {
  if (!Entry(device_close_, "KVXSORLAGENT_DeviceClose")) {
    return Fail(agent_code::kNoDeviceClose, "KVXSORLAGENT_DeviceClose not found");
  }
  last_result_ = device_close_(device_index_);
  return kj::base::Status::Ok();
}

kj::base::Status AgentLibrary::Close() {
  if (!Entry(close_, "KVXSORLAGENT_Close")) {
    return Fail(agent_code::kNoClose, "KVXSORLAGENT_Close not found");
  }
  device_index_ = 0;
  last_result_ = close_();
  if (last_result_ != 0) return Fail(last_result_, "KVXSORLAGENT_Close failed");
  return kj::base::Status::Ok();
}

// ---- RecogLibrary ----

RecogLibrary::RecogLibrary(const std::filesystem::path& install_folder) {
  const auto path = InstallLibraryPath(install_folder, "KVXRecog.dll");
  if (!path.empty()) {
    auto r = platform::win::SharedLibrary::Load(path);
    if (r.ok()) lib_ = r.value();
  }
  if (lib_ == nullptr) last_result_ = agent_code::kNoRecogLibrary;
}

kj::base::StatusOr<RecogLibrary::MicrEntry*> RecogLibrary::Micr() {
  if (micr_ == nullptr && lib_ != nullptr) {
    auto f = lib_->Function<MicrEntry>("Recog_MICR");
    if (f.ok()) micr_ = f.value();
  }
  if (micr_ == nullptr) {
    last_result_ = lib_ ? agent_code::kNoRecogMicr : agent_code::kNoRecogLibrary;
    return kj::base::Status(last_result_, "KVXRecog", "Recog_MICR not available");
  }
  return micr_;
}

kj::base::StatusOr<RecogLibrary::OmniFontEntry*> RecogLibrary::OmniFont() {
  if (omni_ == nullptr && lib_ != nullptr) {
    auto f = lib_->Function<OmniFontEntry>("Recog_OmniFont");
    if (f.ok()) omni_ = f.value();
  }
  if (omni_ == nullptr) {
    last_result_ = lib_ ? agent_code::kNoRecogOmniFont : agent_code::kNoRecogLibrary;
    return kj::base::Status(last_result_, "KVXRecog", "Recog_OmniFont not available");
  }
  return omni_;
}

void RecogLibrary::Unload() {
  micr_ = nullptr;
  omni_ = nullptr;
  lib_.reset();
}

}  // namespace tarnx
