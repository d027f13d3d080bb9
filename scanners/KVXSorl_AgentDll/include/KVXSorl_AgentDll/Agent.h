// The agent's lifecycle behind its exports: start with the client's window, the hidden window
// "SorlAgent" that receives USB arrivals and removals, the one device slot and its states, the
// messages posted to the client, and the open and close of device 0 with its command pipe.
//
// Arrivals and removals come from the USB back end's hotplug thread; they are handed to the
// agent window's thread (the thread that called Init) as WM_DEVICECHANGE, so that detection, the
// slot and the set-up run on that thread only, and the client must dispatch messages there.
//
// Thread safety: the exports may be called from any thread; the device context has its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "KVXSorl_AgentDll/CommandPipe.h"
#include "KVXSorl_AgentDll/FirmwareLoader.h"
#include "KVXSorl_AgentDll/PipeServer.h"
#include "KVXSorl_AgentDll/PrinterModule.h"
#include "KVXSorl_AgentDll/ScannerModule.h"
#include "KVXSorl_AgentDll/StatusThread.h"
#include "KVXSorl_AgentDll/UsbLink.h"
#include "platform/devices/usb.h"
#include "platform/win/sync.h"
#include "platform/win/window.h"

namespace kvxsorl {

inline constexpr const char* kInstanceMutexName =
    "7754E28C-0963-47ec-812E-6F5809B26BD4-SorlaviAgent";
inline constexpr std::uint16_t kScannerVendor = 0x0E1A;
inline constexpr std::uint16_t kScannerProduct = 0x0005;
inline constexpr platform::win::UINT kAgentDeviceArrived = 1025;
inline constexpr platform::win::UINT kAgentDeviceRemoved = 1026;
inline constexpr platform::win::UINT kAgentDeviceSetup = 1027;
// Our own addition: a scanner of the agent's kind is on the bus but gave no answer to its
// identification (the frame not taken, or no reply within the detection's time-out). The slot
// stays free; a client waiting for 1025 can tell its user the scanner is there and silent
// rather than absent. Clients that know only 1025-1027 ignore it.
inline constexpr platform::win::UINT kAgentDeviceSilent = 1028;
inline constexpr std::int32_t kAgentVersion = 0x02010300;

enum AgentError : int {
  kPipeNotReady = -3,
  kFpgaNotConfigured = -6,
  kNoDeviceContext = -13,
  kBufferTooSmall = -14,
  kBadModel = -15,
  kOtherWindow = -16,
  kOtherInstance = -17,
  kNoResources = -18,
};

enum SlotState : std::uint8_t { kFree = 3, kArrived = 4, kSettingUp = 5, kRemoved = 6, kReady = 7 };
enum SlotKind : std::uint8_t { kBootLoader = 1, kCurrent = 2, kOther = 3 };

struct DeviceContext {
  std::mutex lock;
  std::string path;
  std::string pipe_name;
  bool open = false;
  std::unique_ptr<UsbLink> link;
  StatusWord status;
  DeviceFacts facts;
  std::unique_ptr<ScannerModule> scanner;
  std::unique_ptr<PrinterModule> printer;
  std::unique_ptr<CommandInterpreter> interpreter;
  std::unique_ptr<StatusThread> status_thread;
  std::unique_ptr<PipeServer> pipe;
};

class Agent {
 public:
  // The bus is not owned and must outlive the agent.
  explicit Agent(usb::UsbBus* bus) : bus_(bus) {}
  ~Agent() { Close(); }

  int Init(platform::win::HWND client);
  int Close();
  int DeviceInit(int index);
  int DeviceClose(int index);
  int GetPipeID(int index, char* buffer, int size);
  int GetDataStatus(int index, int stream, std::uint8_t* status);
  int GetData(int index, int stream, std::uint8_t* buffer, int size);

  // Where the firmware images are read from at Init (a folder with a manifest).
  void set_image_folder(std::filesystem::path folder) { image_folder_ = std::move(folder); }

  // For tests: the slot as it stands, and the open device's modules (nothing when closed).
  SlotState slot_state() const;
  SlotKind slot_kind() const;
  std::shared_ptr<DeviceContext> context() const;

 private:
  struct Event {
    bool arrived;
    std::string path;
  };
  platform::win::LRESULT WindowProc(platform::win::UINT message);
  void Detect(bool start_scan, const std::string& arrived_path);
  void DetectRemoval(const std::string& path);
  void ProcessSlot();
  static void CloseContext(DeviceContext& c);
  int OpenContext(DeviceContext& c);

  usb::UsbBus* bus_;
  std::filesystem::path image_folder_;
  mutable std::recursive_mutex mu_;  // started state, slot, current context
  bool started_ = false;
  platform::win::HWND client_ = 0;
  platform::win::HWND window_ = 0;
  platform::win::Mutex instance_;
  ImageTable images_;
  std::string slot_path_;
  SlotState slot_state_ = kFree;
  SlotKind slot_kind_ = kOther;
  std::shared_ptr<DeviceContext> context_;
  std::mutex events_mu_;
  std::deque<Event> events_;
};

}  // namespace kvxsorl
