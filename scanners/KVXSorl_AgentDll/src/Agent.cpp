/*
 * Keeps one scanner slot and the context of the device in it. Bus hot-plug callbacks only queue an
 * event and post a window message; the window's thread then takes the event, lets detection set
 * the slot state, and has ProcessSlot act on that state. The slot fields are used under mu_, while
 * each context has its own lock. ProcessSlot takes mu_ first and the context lock second, so code
 * holding a context lock must not go on to take mu_. The exported calls copy the context pointer
 * under mu_, release it, and only then lock the context.
 */
#include "KVXSorl_AgentDll/Agent.h"

#include <strings.h>

#include <cstring>

#include "KVXSorl_AgentDll/ScannerModels.h"

namespace kvxsorl {

namespace win = platform::win;

namespace {
// Applies to the write and to the read separately, so a silent device can hold up detection, and
// with it mu_, for about two seconds.
constexpr std::uint32_t kDetectTimeoutMs = 1000;
}  // namespace

SlotState Agent::slot_state() const { std::lock_guard l(mu_); return slot_state_; }
SlotKind Agent::slot_kind() const { std::lock_guard l(mu_); return slot_kind_; }
// Returns a shared pointer, so a caller's context stays allocated even if a removal drops it from
// the slot meanwhile.
std::shared_ptr<DeviceContext> Agent::context() const { std::lock_guard l(mu_); return context_; }

// Calling again with the same window succeeds and changes nothing; a different window is refused
// until Close.
int Agent::Init(win::HWND client) {
  if (client == 0) return kBadArgument;
  std::lock_guard l(mu_);
  if (started_) return client == client_ ? 0 : kOtherWindow;
  auto m = win::Mutex::Create(kInstanceMutexName, true);
  if (!m.ok() || m.value().already_existed()) return kOtherInstance;
  instance_ = m.value();
  // The open handle marks the instance; the ownership is given back at once. Close may come
  // from another thread than Init (a client whose connecting thread has ended), and a mutex
  // still owned by an ended thread would outlive the handle and refuse every later Init.
  (void)instance_.Release();
  // Must come before detection, which compares the device's versions with those of the loaded
  // images.
  if (!image_folder_.empty()) images_.Load(image_folder_);
  context_.reset();
  client_ = client;
  slot_state_ = kFree;
  slot_kind_ = kOther;
  slot_path_.clear();
  window_ = win::CreateHiddenWindow(
      [this](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM) { return WindowProc(msg); });
  // Arrivals and removals reach the window's thread as WM_DEVICECHANGE.
  bus_->SetHotplugHandler([this](bool arrived, const usb::UsbDeviceInfo& d) {
    {
      std::lock_guard e(events_mu_);
      events_.push_back({arrived, d.path});
    }
    // The message carries no path, so WindowProc reads both path and direction from the queue. The
    // event is pushed before the post, so the message always finds it unless Close has emptied the
    // queue.
    win::PostMessage(window_, win::WM_DEVICECHANGE, arrived ? 0x8000 : 0x8004, 0);
  });
  started_ = true;
  // The handler is already set, so a scanner plugged in during this scan is not missed. If it is
  // reported twice, the second report finds the slot taken and changes nothing.
  Detect(true, {});
  ProcessSlot();
  return 0;
}

int Agent::Close() {
  bus_->SetHotplugHandler({});
  std::shared_ptr<DeviceContext> c;
  {
    std::lock_guard l(mu_);
    if (!started_) {
      images_.Free();
      return 0;
    }
    // Taking the context out under mu_ but closing it after the release keeps the two locks apart.
    // A call that copied the pointer earlier either finishes first or finds the context closed.
    c = std::move(context_);
    started_ = false;
  }
  if (c) {
    std::lock_guard cl(c->lock);
    CloseContext(*c);
  }
  win::DestroyWindow(window_);
  window_ = 0;
  client_ = 0;
  instance_.Close();
  images_.Free();
  std::lock_guard e(events_mu_);
  events_.clear();
  return 0;
}

win::LRESULT Agent::WindowProc(win::UINT message) {
  if (message != win::WM_DEVICECHANGE) return 0;
  Event ev;
  {
    std::lock_guard e(events_mu_);
    if (events_.empty()) return 0;
    ev = events_.front();
    events_.pop_front();
  }
  std::lock_guard l(mu_);
  if (!started_) return 0;
  if (ev.arrived) {
    Detect(false, ev.path);
  } else {
    DetectRemoval(ev.path);
  }
  ProcessSlot();
  return 0;
}

// Expects mu_ to be held. A start scan tries every matching scanner, and the first that gives a
// valid answer takes the slot; an arrival looks only at its own path.
void Agent::Detect(bool start_scan, const std::string& arrived_path) {
  std::vector<usb::UsbDeviceInfo> devices;
  if (bus_->Enumerate(&devices) != usb::UsbResult::kOk) return;
  for (const auto& info : devices) {
    if (info.vendor_id != kScannerVendor || info.product_id != kScannerProduct) continue;
    if (!start_scan && strcasecmp(info.path.c_str(), arrived_path.c_str()) != 0) continue;
    auto device = bus_->Open(info.path);
    if (!device) continue;
    if (slot_state_ == kFree) {
      slot_kind_ = kOther;
      // Local sub-command 20 with id 0, written whole as the boot loader expects it.
      static constexpr std::uint8_t kInfoFrame[] = {0x02, 0x0A, 0x00, 0x01, 0x14, 0x5E, 0x7F};
      std::size_t n = 0;
      std::uint8_t reply[64] = {};
      const usb::UsbResult write = device->BulkWrite(kCommandOut, kInfoFrame, kDetectTimeoutMs, &n);
      const bool written = write == usb::UsbResult::kOk && n > 0;
      const usb::UsbResult read = written
                                      ? device->BulkRead(kCommandIn, reply, kDetectTimeoutMs, &n)
                                      : usb::UsbResult::kTimeout;
      // On the bus, but the frame was held off or nothing came back within the time-out: the
      // client hears that the scanner is there and silent. (A scanner gone meanwhile fails the
      // transfer with "no device"; one that answered, however, is not silent.)
      if (write == usb::UsbResult::kTimeout || (written && read == usb::UsbResult::kTimeout)) {
        win::PostMessage(client_, kAgentDeviceSilent, 0, 0);
      }
      // The data starts after 4 header bytes and is read up to d[9], which is reply[13], hence at
      // least 14 bytes.
      if (written && read == usb::UsbResult::kOk && n >= 14 && reply[2] == tarnx::kReplySuccess) {
        const std::uint8_t* d = reply + 4;
        const std::uint8_t model = d[4];
        // A model above 7 gets version 0, as if it had no image, and its slot kind stays kOther.
        const std::uint32_t fw = model < 8 ? images_.firmware_version(model) : 0;
        const std::uint8_t fpga = model < 8 ? images_.fpga_version(model) : 0;
        slot_path_ = info.path;
        slot_state_ = kArrived;
        if (fw != 0 && fpga != 0) {
          // The version is stored high byte first: 01 02 03 04 gives 0x01020304.
          const std::uint32_t device_fw = static_cast<std::uint32_t>(d[6] << 24 | d[7] << 16 |
                                                                     d[8] << 8 | d[9]);
          if (d[5] == 0xFF) {
            // Both versions must match; one differing is enough to send the device through set-up.
            slot_kind_ = device_fw == fw && d[3] == fpga ? kCurrent : kOther;
          } else {
            slot_kind_ = kBootLoader;
          }
        }
      }
    }
    if (!start_scan) break;
  }
}

// Leaves slot_kind_ alone because ProcessSlot still needs it to decide whether to tell the client.
void Agent::DetectRemoval(const std::string& path) {
  if (slot_state_ != kFree && strcasecmp(slot_path_.c_str(), path.c_str()) == 0) {
    slot_state_ = kRemoved;
    slot_path_.clear();
  }
}

void Agent::ProcessSlot() {
  if (slot_state_ == kArrived) {
    context_ = std::make_shared<DeviceContext>();
    context_->path = slot_path_;
    // No link is opened here; that waits for DeviceInit, which accepts only a slot in kReady.
    if (slot_kind_ == kCurrent) {
      slot_state_ = kReady;
      win::PostMessage(client_, kAgentDeviceArrived, 0, 0);
      return;
    }
    slot_state_ = kSettingUp;
    int rc = 0;
    {
      std::lock_guard cl(context_->lock);
      context_->link = std::make_unique<UsbLink>(bus_);
      rc = context_->link->Open(slot_path_.c_str(), kOpenCommandOnly);
      if (rc == 0) rc = SetUpDevice(*context_->link, images_);
      // Only a wrong model leaves the context as it was; other failures close it.
      if (rc != 0 && rc != kSetUpModel) CloseContext(*context_);
    }
    // Only a failure is posted. Either way the slot stays in kSettingUp until the device is
    // removed.
    if (rc != 0) win::PostMessage(client_, kAgentDeviceSetup, static_cast<win::WPARAM>(rc), 0);
    return;
  }
  if (slot_state_ == kRemoved) {
    if (context_) {
      std::lock_guard cl(context_->lock);
      CloseContext(*context_);
    }
    context_.reset();
    slot_state_ = kFree;
    // Mirrors the arrival message, which also goes out for kCurrent alone.
    if (slot_kind_ == kCurrent) win::PostMessage(client_, kAgentDeviceRemoved, 0, 0);
  }
}

// The caller holds c.lock. Every member is tested or reset harmlessly when null, so this also
// cleans up a half-finished open. The path is kept, so DeviceInit can open the context again.
void Agent::CloseContext(DeviceContext& c) {
  // The pipe goes first because its interpreter uses the modules, the link and the status thread
  // through plain pointers.
  if (c.pipe) c.pipe->Stop();
  c.pipe.reset();
  // The status thread ends before the module it polls; the module's readers before the link.
  if (c.status_thread) c.status_thread->Stop();
  c.status_thread.reset();
  c.interpreter.reset();
  c.scanner.reset();
  c.printer.reset();
  if (c.link) c.link->Close();
  c.link.reset();
  c.status.Set(9);
  c.open = false;
}

// The caller holds c.lock. Each step runs only while rc is 0, and the first failure falls through
// to one clean-up that closes whatever was built.
int Agent::OpenContext(DeviceContext& c) {
  if (c.open) return 0;
  c.link = std::make_unique<UsbLink>(bus_);
  int rc = c.link->Open(c.path.c_str(), kOpenWithData);
  std::uint8_t info[64] = {}, hw[64] = {};
  std::size_t max = sizeof info;
  const std::uint8_t sub20 = 20, sub23 = 23;
  if (rc == 0) {
    // max goes in as the room and comes back as the bytes copied; 5 are needed because the model
    // is info[4].
    if (c.link->LocalCommand(kLocal, &sub20, 1, info, &max) != tarnx::kReplySuccess || max < 5) {
      rc = kUnsuitable;
    } else if (info[1] != 1) {
      rc = kFpgaNotConfigured;
    }
  }
  if (rc == 0) {
    max = sizeof hw;
    if (c.link->LocalCommand(kLocal, &sub23, 1, hw, &max) != tarnx::kReplySuccess) rc = kUnsuitable;
  }
  if (rc == 0) {
    c.scanner = MakeScannerModule(info[4]);
    if (!c.scanner) rc = kBadModel;
  }
  if (rc == 0) {
    c.printer = std::make_unique<PrinterModule>();
    rc = c.scanner->OpenStreams(c.link.get(), info[4]);
  }
  if (rc == 0) rc = c.printer->Attach(hw[16], c.link.get());
  if (rc == 0) {
    const auto id = c.link->device_info();
    c.facts = {info[4], id.vendor_id, id.product_id, id.release};
    c.status.Set(9);
    c.interpreter = std::make_unique<CommandInterpreter>(c.link.get(), &c.status, c.facts);
    // The thread is given a pointer to the interpreter's event flags, so the interpreter must be
    // created before it and destroyed after it.
    c.status_thread =
        std::make_unique<StatusThread>(c.scanner.get(), &c.status, &c.interpreter->event_flags);
    StatusThread* thread = c.status_thread.get();
    c.interpreter->AttachModules(
        {c.scanner.get(), c.printer.get(), [thread] { thread->WakeAndWait(1000); }});
    c.pipe_name = PipeNameFor(c.path);
    const auto socket = PipeSocketPath(c.pipe_name);
    c.pipe = std::make_unique<PipeServer>(c.interpreter.get());
    if (!socket || !c.pipe->Start(*socket)) rc = kNoResources;
  }
  if (rc != 0) {
    CloseContext(c);
    return rc;
  }
  // Started only once nothing can fail any more, so the clean-up above never meets a running
  // status thread.
  c.status_thread->Start();
  c.status_thread->PollStart();
  // The context runs once the status thread sees the scanner ready.
  c.status.SetNibble(4, c.scanner->module_state());
  c.status.SetNibble(8, c.printer->state());
  c.open = true;
  return 0;
}

int Agent::DeviceInit(int index) {
  std::shared_ptr<DeviceContext> c;
  {
    std::lock_guard l(mu_);
    if (!started_) return kNotOpen;
    if (index != 0 || !context_ || slot_state_ != kReady) return kNoDeviceContext;
    c = context_;
  }
  std::lock_guard cl(c->lock);
  return OpenContext(*c);
}

int Agent::DeviceClose(int index) {
  std::shared_ptr<DeviceContext> c;
  {
    std::lock_guard l(mu_);
    if (!started_) return kNotOpen;
    if (index != 0 || !context_) return kNoDeviceContext;
    c = context_;
  }
  std::lock_guard cl(c->lock);
  CloseContext(*c);
  return 0;
}

// Returns the length without the terminator, but the buffer needs room for it: a 20-character name
// needs a size of 21.
int Agent::GetPipeID(int index, char* buffer, int size) {
  std::shared_ptr<DeviceContext> c;
  {
    std::lock_guard l(mu_);
    if (!started_) return kNotOpen;
    if (index != 0 || !context_) return kNoDeviceContext;
    c = context_;
  }
  if (buffer == nullptr) return kBadArgument;
  std::lock_guard cl(c->lock);
  if (!c->open) return kNotOpen;
  const int len = static_cast<int>(c->pipe_name.size());
  if (size < len + 1) return kBufferTooSmall;
  std::memcpy(buffer, c->pipe_name.c_str(), static_cast<std::size_t>(len) + 1);
  return len;
}

int Agent::GetDataStatus(int index, int stream, std::uint8_t* status) {
  std::shared_ptr<DeviceContext> c;
  {
    std::lock_guard l(mu_);
    if (!started_) return kNotOpen;
    if (index != 0 || !context_) return kNoDeviceContext;
    c = context_;
  }
  // Cleared before the remaining checks, so a bad stream or a closed device leaves 0 rather than
  // an old value.
  if (status != nullptr) *status = 0;
  if (status == nullptr || stream < 0 || stream > 4) return kBadArgument;
  std::lock_guard cl(c->lock);
  if (!c->open || !c->scanner) return kNotOpen;
  return c->scanner->StreamStatus(stream, status);
}

int Agent::GetData(int index, int stream, std::uint8_t* buffer, int size) {
  std::shared_ptr<DeviceContext> c;
  {
    std::lock_guard l(mu_);
    if (!started_) return kNotOpen;
    if (index != 0 || !context_) return kNoDeviceContext;
    c = context_;
  }
  if (buffer == nullptr || stream < 0 || stream > 4) return kBadArgument;
  std::lock_guard cl(c->lock);
  if (!c->open || !c->scanner) return kNotOpen;
  // A negative size becomes 0; cast directly, it would turn into a huge capacity.
  return c->scanner->StreamData(stream, buffer, static_cast<std::size_t>(std::max(size, 0)));
}

}  // namespace kvxsorl
