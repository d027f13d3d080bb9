// The newer driver's two run-time libraries: the USB agent (KVXSorl_AgentDll), through which it
// reaches the scanner, and the recognition engine (KVXRecog). Both are loaded when the scanner
// object is built, by absolute path from the install folder only (never along a search path),
// and their entries are resolved on first use.
//
// AgentLibrary connects: Init with a hidden window, a wait for the agent's device-arrived message
// (61 waits of 100 ms on the process clock), DeviceInit, the pipe name. Its hidden window also
// hears the device-removed message, which the connection query looks for.
//
// Results are Status values whose code is the agent's own return value or a wrapper code below;
// `last_result()` keeps that code as the scanner object reports it.
//
// Thread safety: the scanner object's thread (the window and its messages belong to it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "TarnXScannerInterface/DocumentRecords.h"
#include "TarnXScannerInterface/OcrZones.h"
#include "platform/base/status.h"
#include "platform/win/shared_library.h"
#include "platform/win/window.h"

namespace tarnx {

// Wrapper codes.
namespace agent_code {
inline constexpr std::int32_t kNoInit = -899;
inline constexpr std::int32_t kNoDeviceInit = -898;
inline constexpr std::int32_t kNoGetPipeId = -897;
inline constexpr std::int32_t kNoGetDataStatus = -896;
inline constexpr std::int32_t kNoGetData = -895;
inline constexpr std::int32_t kNoDeviceClose = -894;
inline constexpr std::int32_t kNoClose = -893;
inline constexpr std::int32_t kZeroCount = -1;
inline constexpr std::int32_t kNoMemory = -891;
inline constexpr std::int32_t kNoRecogLibrary = -800;
inline constexpr std::int32_t kNoRecogMicr = -798;
inline constexpr std::int32_t kNoRecogOmniFont = -797;
inline constexpr std::int32_t kNothingRead = -796;
}  // namespace agent_code

// The agent's posted messages.
inline constexpr platform::win::UINT kAgentDeviceArrived = 1025;
inline constexpr platform::win::UINT kAgentDeviceRemoved = 1026;
inline constexpr platform::win::UINT kAgentDeviceSetup = 1027;
// The agent found a scanner on the bus that did not answer its identification.
inline constexpr platform::win::UINT kAgentDeviceSilent = 1028;

// Data streams of the agent.
inline constexpr std::uint8_t kStreamFront = 0, kStreamBack = 1, kStreamMicr = 2;
// A stream's status byte: no data yet, ready, finished without data.
inline constexpr std::uint8_t kStreamNoDataYet = 4, kStreamReady = 5, kStreamFinished = 6;
// The most bytes one stream may bring (a colour side at 300 dpi is about 12 MB).
inline constexpr std::int32_t kMaxStreamBytes = 64 << 20;

// The library file of a module name in the install folder ("KVXRecog.dll" -> <folder>/
// libKVXRecog.so); an empty path when the folder is not absolute.
std::filesystem::path InstallLibraryPath(const std::filesystem::path& folder,
                                         const std::string& module_name);

class AgentLibrary {
 public:
  explicit AgentLibrary(const std::filesystem::path& install_folder);
  ~AgentLibrary();
  AgentLibrary(const AgentLibrary&) = delete;
  AgentLibrary& operator=(const AgentLibrary&) = delete;

  bool loaded() const { return lib_ != nullptr; }
  std::int32_t last_result() const { return last_result_; }
  std::int32_t device_index() const { return device_index_; }
  int message_count() const { return message_count_; }
  // The hidden window (0 before the first connect); its user data is this wrapper's address.
  platform::win::HWND window() const { return window_; }

  // The handshake up to the pipe name (at most 254 characters). A scanner the agent found on
  // the bus that does not answer (its identification unanswered, so it never arrives, or the
  // device's opening exchange failed after it arrived and it did not leave) fails with the
  // driver's no-reply code, KVXScannerLib::KVXResult::kNoReply (20001); a scanner not there
  // with the wrapper's or the agent's own codes.
  [[nodiscard]] kj::base::StatusOr<std::string> Connect(std::int32_t device_index);
  // Runs the hidden window's waiting messages; false once the device-removed message was among
  // them.
  bool PumpMessages();
  // DeviceClose of the stored index: fails only when the entry is missing.
  [[nodiscard]] kj::base::Status DeviceClose();
  // Close: the device index becomes 0; fails when the entry is missing or the agent answers
  // other than 0.
  [[nodiscard]] kj::base::Status Close();
  // Fetches one data stream of the connected device into `block` (reallocated to its size):
  // up to ten status polls 10 ms apart, then the data. A count above kMaxStreamBytes is
  // refused (-1) before anything is allocated.
  [[nodiscard]] kj::base::Status GetAgentBuffer(std::uint8_t stream, HeapBlock& block);

 private:
  template <class F>
  F* Entry(F*& slot, const char* name);
  kj::base::Status Fail(std::int32_t code, const char* what);

  std::shared_ptr<platform::win::SharedLibrary> lib_;
  std::int32_t (*init_)(std::uint32_t) = nullptr;
  std::int32_t (*device_init_)(std::int32_t) = nullptr;
  std::int32_t (*get_pipe_id_)(std::int32_t, char*, std::int32_t) = nullptr;
  std::int32_t (*device_close_)(std::int32_t) = nullptr;
  std::int32_t (*close_)() = nullptr;
  std::int32_t (*get_data_status_)(std::int32_t, std::int32_t, std::uint8_t*) = nullptr;
  std::int32_t (*get_data_)(std::int32_t, std::int32_t, std::uint8_t*, std::int32_t) = nullptr;
  std::int32_t device_index_ = 0;
  int message_count_ = 0;
  platform::win::HWND window_ = 0;
  std::int32_t last_result_ = 0;
};

// One code-line decode: the waveform, the font code (1 E-13B, 2 CMC-7), the OCR directive and
// the recognition image that helps it (null with directive 0).
struct MicrDecode {
  const std::uint8_t* samples = nullptr;
  std::int32_t sample_count = 0;
  std::int32_t speed = 27126;
  std::uint8_t font = 1;
  std::int32_t directive = 0;
  const std::uint8_t* image = nullptr;
  std::int32_t image_height = 0, image_width = 0;
};
// The most characters the engine writes, and its text buffer with the terminator.
inline constexpr std::size_t kMaxDecodedCharacters = 130;

// One zone read from the recognition image: the image (rows of `width` pixels, one byte each),
// the zone type and the rectangle in thousandths of an inch.
struct OmniFontRead {
  const std::uint8_t* image = nullptr;
  std::int32_t image_height = 0, image_width = 0;
  std::uint32_t font_code = 0;
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};
// The longest zone result the 256-byte text holds with its terminator.
inline constexpr std::uint32_t kMaxZoneResult = 255;

class RecogLibrary {
 public:
  using MicrEntry = std::int32_t(void* main_block);
  using OmniFontEntry = std::int32_t(void* main_block);
  using RegisterEntry = std::uint32_t(const void* data, std::uint32_t bytes);
  using ReleaseEntry = void(std::uint32_t handle);

  explicit RecogLibrary(const std::filesystem::path& install_folder);

  bool loaded() const { return lib_ != nullptr; }
  std::int32_t last_result() const { return last_result_; }
  // The entries, resolved on first use.
  [[nodiscard]] kj::base::StatusOr<MicrEntry*> Micr();
  [[nodiscard]] kj::base::StatusOr<OmniFontEntry*> OmniFont();
  // Recog_MICR over the engine's blocks: the library's return value (0 after a decode), -798
  // when an entry is missing, -796 when the decode read nothing or rejected a character. The
  // text (all the engine wrote, at most 130 characters) goes to `text`.
  std::int32_t RecogMICR(const MicrDecode& call, std::string* text);
  // Recog_OmniFont over one zone: the engine writes the zone's result text (enciphered), length,
  // confidences and flags into `zone`. A length beyond the text buffer (or negative) is capped
  // at 255 and the text terminated after it. The library's return value, -797 when the entry is
  // missing.
  std::int32_t RecogOmniFont(const OmniFontRead& call, OcrZone& zone);
  void Unload();

 private:
  // The handle exports, resolved with the first call; false when the library has none.
  bool HandleEntries();

  std::shared_ptr<platform::win::SharedLibrary> lib_;
  MicrEntry* micr_ = nullptr;
  OmniFontEntry* omni_ = nullptr;
  RegisterEntry* register_ = nullptr;
  ReleaseEntry* release_ = nullptr;
  std::int32_t last_result_ = 0;
};

}  // namespace tarnx
