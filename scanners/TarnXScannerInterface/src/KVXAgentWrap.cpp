#include "TarnXScannerInterface/KVXAgentWrap.h"

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"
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
  return KVXScannerLib::KvxFailure(code, kUnit, what);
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

  // The agent posts its arrival message once the scanner is up. The wait ends at the time its
  // steps make on the process clock: on a loaded machine each step may end late.
  platform::win::Clock& clock = platform::win::CurrentClock();
  const platform::win::TimePoint give_up = clock.Now() + kArrivalWaits * kArrivalStep;
  bool arrived = false;
  bool silent = false;  // the agent found the scanner on the bus, unanswering
  for (int i = 0; i < kArrivalWaits && !arrived; ++i) {
    clock.SleepFor(kArrivalStep);
    while (auto msg = platform::win::PeekWindowMessage(window_)) {
      ++message_count_;
      platform::win::DispatchMessage(*msg);
      if (msg->message == kAgentDeviceArrived) arrived = true;
      if (msg->message == kAgentDeviceSilent) silent = true;
    }
    if (clock.Now() >= give_up) break;
  }
  if (!arrived) {
    ErrorUtils::TraceAssertionFailed("Device not detected!", kUnit, 0);
    if (silent) {
      ErrorUtils::Trace("The scanner is on the bus and did not answer the agent");
      return Fail(KVXScannerLib::KVXResult::kNoReply, "the scanner on the bus did not answer");
    }
    last_result_ = 0;
    return kj::base::Status(kj::base::StatusKind::kUnavailable, kZeroCount, kUnit,
                            "Device not detected!");
  }
  const std::int32_t rc = device_init_(device_index_);
  // The device's opening exchange failed (-19) and the agent did not report it gone: the
  // scanner is there and did not answer.
  constexpr std::int32_t kExchangeFailed = -19;
  if (rc == kExchangeFailed && PumpMessages()) {
    ErrorUtils::Trace("The scanner is on the bus and did not answer the agent's opening");
    return Fail(KVXScannerLib::KVXResult::kNoReply, "the scanner on the bus did not answer");
  }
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

kj::base::Status AgentLibrary::GetAgentBuffer(std::uint8_t stream, HeapBlock& block) {
  using namespace agent_code;
  if (!Entry(get_data_, "KVXSORLAGENT_GetData")) return Fail(kNoGetData, "KVXSORLAGENT_GetData not found");
  if (!Entry(get_data_status_, "KVXSORLAGENT_GetDataStatus")) {
    return Fail(kNoGetDataStatus, "KVXSORLAGENT_GetDataStatus not found");
  }
  platform::win::Clock& clock = platform::win::CurrentClock();
  for (int poll = 0; poll < 10; ++poll) {
    std::uint8_t status = 0;
    last_result_ = get_data_status_(device_index_, stream, &status);
    if (status == kStreamReady) break;
    if (status == kStreamNoDataYet) {
      clock.SleepFor(std::chrono::milliseconds(10));
    } else if (status == kStreamFinished) {
      if (last_result_ == 0) last_result_ = kZeroCount;
    } else if (last_result_ >= 0) {
      last_result_ = kZeroCount;
    }
    if (last_result_ < 0) return Fail(last_result_, "the stream brought no data");
  }
  if (last_result_ <= 0) return Fail(last_result_ < 0 ? last_result_ : kZeroCount, "no data");
  const std::int32_t count = last_result_;
  if (count > kMaxStreamBytes) return Fail(kZeroCount, "the stream is larger than a side can be");
  last_result_ = 0;
  if (!block.Resize(static_cast<std::size_t>(count))) return Fail(kNoMemory, "no memory for the stream");
  const std::int32_t got = get_data_(device_index_, stream, block.data(), count);
  if (got <= 0) return Fail(got < 0 ? got : kZeroCount, "KVXSORLAGENT_GetData failed");
  last_result_ = got;
  // The agent hands out at most what was asked for; fewer bytes leave a shorter block.
  block.set_size(static_cast<std::size_t>(std::min(got, count)));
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
    return kj::base::Status(kj::base::StatusKind::kUnavailable, last_result_, "KVXRecog",
                            "Recog_MICR not available");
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
    return kj::base::Status(kj::base::StatusKind::kUnavailable, last_result_, "KVXRecog",
                            "Recog_OmniFont not available");
  }
  return omni_;
}

namespace {
// A little-endian parameter block of the engine: 32-bit fields, addresses as the engine's
// registered handles.
template <std::size_t N>
struct Block {
  std::array<std::uint8_t, N> bytes{};
  void Put(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

// The handles of one call, released when it ends.
class Handles {
 public:
  Handles(RecogLibrary::RegisterEntry* reg, RecogLibrary::ReleaseEntry* rel) : reg_(reg), rel_(rel) {}
  ~Handles() {
    for (std::uint32_t h : held_) rel_(h);
  }
  // 0 for no data (the engine's "none").
  std::uint32_t Of(const void* data, std::size_t bytes) {
    if (data == nullptr || bytes == 0 || bytes > UINT32_MAX) return 0;
    const std::uint32_t h = reg_(data, static_cast<std::uint32_t>(bytes));
    if (h != 0) held_.push_back(h);
    return h;
  }

 private:
  RecogLibrary::RegisterEntry* reg_;
  RecogLibrary::ReleaseEntry* rel_;
  std::vector<std::uint32_t> held_;
};
}  // namespace

std::int32_t RecogLibrary::RecogMICR(const MicrDecode& call, std::string* text) {
  text->clear();
  auto micr = Micr();
  if (!micr.ok()) return agent_code::kNoRecogMicr;
  if (!HandleEntries()) {
    last_result_ = agent_code::kNoRecogMicr;
    return last_result_;
  }
  // The engine writes up to 130 characters and the terminator: the whole of it is taken here
  // and cut by the caller to its field.
  char decoded[kMaxDecodedCharacters + 1] = {};
  std::int32_t count = 0, flags = 0, version = 0;
  Handles h(register_, release_);
  const bool with_image = call.directive != 0 && call.image != nullptr;
  Block<20> options;
  options.Put(0, 20);
  if (with_image) {
    options.Put(4, h.Of(call.image, static_cast<std::size_t>(call.image_height) *
                                        static_cast<std::size_t>(call.image_width)));
    options.Put(8, static_cast<std::uint32_t>(call.image_height));
    options.Put(12, static_cast<std::uint32_t>(call.image_width));
  }
  options.Put(16, static_cast<std::uint32_t>(call.directive));
  Block<24> result;
  result.Put(0, 24);
  result.Put(4, h.Of(&count, sizeof count));
  result.Put(16, h.Of(decoded, sizeof decoded));
  result.Put(20, h.Of(&flags, sizeof flags));
  Block<32> main;
  main.Put(0, 32);
  main.bytes[4] = call.font;
  main.Put(8, h.Of(call.samples, static_cast<std::size_t>(std::max(call.sample_count, 0))));
  main.Put(12, static_cast<std::uint32_t>(call.sample_count));
  main.Put(16, static_cast<std::uint32_t>(call.speed));
  main.Put(20, h.Of(options.bytes.data(), options.bytes.size()));
  main.Put(24, h.Of(&version, sizeof version));
  main.Put(28, h.Of(result.bytes.data(), result.bytes.size()));
  std::int32_t rc = (*micr)(main.bytes.data());
  if (rc == 0 && flags != 0) rc = agent_code::kNothingRead;
  decoded[kMaxDecodedCharacters] = 0;
  text->assign(decoded);
  last_result_ = rc;
  return rc;
}

bool RecogLibrary::HandleEntries() {
  if (register_ == nullptr && lib_ != nullptr) {
    auto r = lib_->Function<RegisterEntry>("kvx_handle_register");
    auto d = lib_->Function<ReleaseEntry>("kvx_handle_release");
    if (r.ok() && d.ok()) {
      register_ = r.value();
      release_ = d.value();
    }
  }
  return register_ != nullptr;
}

std::int32_t RecogLibrary::RecogOmniFont(const OmniFontRead& call, OcrZone& zone) {
  auto omni = OmniFont();
  if (!omni.ok() || !HandleEntries()) {
    last_result_ = agent_code::kNoRecogOmniFont;
    return last_result_;
  }
  std::int32_t count = 0, length = static_cast<std::int32_t>(zone.result_length), version = 0;
  Handles h(register_, release_);
  Block<28> image;
  image.Put(0, 28);
  image.Put(4, h.Of(call.image, static_cast<std::size_t>(std::max(call.image_height, 0)) *
                                    static_cast<std::size_t>(std::max(call.image_width, 0))));
  image.Put(8, static_cast<std::uint32_t>(call.image_height));
  image.Put(12, static_cast<std::uint32_t>(call.image_width));
  image.Put(16, 8);
  image.Put(20, static_cast<std::uint32_t>(RecognitionImage::kFormat));
  image.Put(24, 0);
  Block<24> area;  // the height comes before the width
  area.Put(0, 24);
  area.Put(4, call.font_code);
  area.Put(8, static_cast<std::uint32_t>(call.x));
  area.Put(12, static_cast<std::uint32_t>(call.y));
  area.Put(16, static_cast<std::uint32_t>(call.h));
  area.Put(20, static_cast<std::uint32_t>(call.w));
  Block<24> result;
  result.Put(0, 24);
  result.Put(4, h.Of(&count, sizeof count));
  result.Put(8, h.Of(zone.text.data(), zone.text.size()));
  result.Put(12, h.Of(&length, sizeof length));
  result.Put(16, h.Of(zone.confidences.data(), sizeof zone.confidences));
  result.Put(20, h.Of(&zone.result_flags, sizeof zone.result_flags));
  Block<24> main;
  main.Put(0, 24);
  main.Put(4, 1);
  main.Put(8, h.Of(area.bytes.data(), area.bytes.size()));
  main.Put(12, h.Of(image.bytes.data(), image.bytes.size()));
  main.Put(16, h.Of(&version, sizeof version));
  main.Put(20, h.Of(result.bytes.data(), result.bytes.size()));
  const std::int32_t rc = (*omni)(main.bytes.data());
  // The text buffer holds 255 characters and the terminator: a longer (or negative) length is
  // capped there.
  zone.result_length = length < 0 ? kMaxZoneResult : std::min(static_cast<std::uint32_t>(length), kMaxZoneResult);
  zone.text[kMaxZoneResult] = 0;
  last_result_ = rc;
  return rc;
}

void RecogLibrary::Unload() {
  micr_ = nullptr;
  omni_ = nullptr;
  register_ = nullptr;
  release_ = nullptr;
  lib_.reset();
}

}  // namespace tarnx
