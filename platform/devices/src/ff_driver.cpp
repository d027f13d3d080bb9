// The process-wide first-family driver, and its libusb back end over the USB seam (usb.h).
#include "platform/devices/ff_driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/devices/usb.h"

namespace platform::devices::ffdriver {

namespace {

// Guards g_installed, g_default and g_default_tried, so that two threads asking at once cannot
// both start the default driver.
std::mutex g_driver_mu;
std::shared_ptr<Driver> g_installed;
std::shared_ptr<Driver> g_default;
bool g_default_tried = false;

// The vendor:product pairs of KJ_FFUSB_IDS; malformed entries are skipped.
std::set<std::pair<std::uint16_t, std::uint16_t>> ConfiguredIds() {
  std::set<std::pair<std::uint16_t, std::uint16_t>> ids;
  const char* text = std::getenv("KJ_FFUSB_IDS");
  if (text == nullptr) return ids;
  std::string all(text);
  std::size_t start = 0;
  // The test is <= because start may equal the size: after a trailing comma the last item is empty
  // and the length check drops it. When no comma is left, end is the size, start becomes size + 1
  // and the loop ends.
  while (start <= all.size()) {
    const std::size_t end = std::min(all.find(',', start), all.size());
    const std::string item = all.substr(start, end - start);
    unsigned vendor = 0, product = 0;
    char tail = 0;
    // Nine characters are four digits, a colon and four digits. The result must be 2, since a
    // match for %c would mean text after the product: "0a1b:22c3" gives {0x0A1B, 0x22C3}, while
    // "a1b:22c3x" also has nine characters but scans as 3 and is skipped.
    if (item.size() == 9 && std::sscanf(item.c_str(), "%4x:%4x%c", &vendor, &product, &tail) == 2) {
      ids.insert({static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)});
    }
    start = end + 1;
  }
  return ids;
}

constexpr std::uint8_t kCommandOut = 0x01;
constexpr std::uint8_t kCommandIn = 0x81;
constexpr std::uint8_t kDataIn = 0x82;
constexpr std::uint32_t kOurDriverVersion = 0x0300;

// One pipe over an opened device, shared by both pipes of the interface.
class UsbPipe final : public Pipe {
 public:
  UsbPipe(std::shared_ptr<usb::UsbDevice> device, bool data) : device_(std::move(device)), data_(data) {}

  std::int32_t Read(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms,
                    std::size_t* got) override {
    *got = 0;
    // A closed pipe answers before the device is touched, as the other pipe may still be using
    // that device.
    if (closed_) return kDeviceGone;
    // A time-out of 0 would be a poll at the USB seam, so it is raised to 1 ms here. Bytes that
    // arrived before a failure are still counted in got.
    const usb::UsbResult r = device_->BulkRead(data_ ? kDataIn : kCommandIn, buffer,
                                               std::max<std::uint32_t>(timeout_ms, 1), got);
    return Map(r);
  }
  std::int32_t Write(std::span<const std::uint8_t> bytes, std::size_t* written) override {
    *written = 0;
    if (closed_) return kDeviceGone;
    // The data pipe only reads; the single OUT endpoint belongs to the command pipe.
    if (data_) return kInvalidFunction;
    return Map(device_->BulkWrite(kCommandOut, bytes, write_timeout_ms_, written));
  }
  std::int32_t IoControl(std::uint32_t code, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::size_t* returned) override {
    *returned = 0;
    if (closed_) return kDeviceGone;
    switch (code) {
      case kIoctlVersion:
        if (out.size() < 4) return kInvalidParameter;
        std::memcpy(out.data(), &kOurDriverVersion, 4);
        *returned = 4;
        return kOk;
      case kIoctlStatus:
      case kIoctlLink:
        if (out.size() < 2) return kInvalidParameter;
        // Status and link are answered from fixed bytes, without asking the device.
        out[0] = code == kIoctlStatus ? 0x40 : 0x01;
        out[1] = 0;
        *returned = 2;
        return kOk;
      case kIoctlTimeouts: {
        if (in.size() != 16) return kInvalidParameter;
        std::uint32_t v[4];
        std::memcpy(v, in.data(), 16);
        // Of the four 32-bit values only the last is kept, and it bounds later writes on this pipe
        // alone. Reads take their time-out from each call.
        write_timeout_ms_ = v[3];
        return kOk;
      }
      case kIoctlRealTime:
      case kIoctlDevice: {
        usb::ControlRequest request;
        // Bits 2 to 9 of the control code become the USB request number: a code ending in 0x010
        // gives request 0x04. The input bytes travel as the data stage.
        request.request = static_cast<std::uint8_t>((code >> 2) & 0xFF);
        return Map(device_->ControlWrite(request, in, 500));
      }
      default:
        return kInvalidFunction;
    }
  }
  void Close() override {
    // The flag is set before the abort, so a read that starts later is refused. A read already
    // waiting ends with kTimeout, as the seam defines for Abort. The other pipe's endpoint is left
    // alone.
    closed_ = true;
    device_->Abort(data_ ? kDataIn : kCommandIn);
  }

 private:
  static std::int32_t Map(usb::UsbResult r) {
    switch (r) {
      case usb::UsbResult::kOk: return kOk;
      case usb::UsbResult::kTimeout: return kTimeout;
      case usb::UsbResult::kNoDevice: return kDeviceGone;
      case usb::UsbResult::kNotFound: return kNotFound;
      // Stall, overflow and other I/O failures are not told apart by the caller.
      default: return 31;  // ERROR_GEN_FAILURE
    }
  }
  // Shared with the other pipe on the same path; the device is released when the last pipe holding
  // it goes.
  std::shared_ptr<usb::UsbDevice> device_;
  const bool data_;
  std::atomic<bool> closed_{false};
  std::uint32_t write_timeout_ms_ = 500;
};

class LibusbDriver final : public Driver {
 public:
  explicit LibusbDriver(std::unique_ptr<usb::UsbBus> bus) : bus_(std::move(bus)), ids_(ConfiguredIds()) {}
  // The hotplug handler captures this and reads ids_, which is destroyed before bus_, so it is
  // removed while both still exist.
  ~LibusbDriver() override { bus_->SetHotplugHandler({}); }

  std::int32_t Interfaces(std::vector<std::string>* paths) override {
    paths->clear();
    std::vector<usb::UsbDeviceInfo> devices;
    // A failed enumeration looks to the caller like an empty list, not an error. The list is also
    // empty when no identifiers are configured.
    if (bus_->Enumerate(&devices) != usb::UsbResult::kOk) return kOk;
    for (const auto& d : devices) {
      if (Wanted(d)) paths->push_back(d.path);
    }
    return kOk;
  }

  std::int32_t OpenPipe(const std::string& path, std::string_view pipe,
                        std::unique_ptr<Pipe>* out) override {
    out->reset();
    if (pipe != kCommandPipe && pipe != kDataPipe) return kNotFound;
    std::lock_guard lock(mu_);
    // The map holds weak references, so it does not keep a device open by itself. The second pipe
    // on a path finds the device of the first; once both are gone, lock() gives null and the
    // device is opened afresh.
    auto& weak = open_[path];
    std::shared_ptr<usb::UsbDevice> device = weak.lock();
    if (!device) {
      device = std::shared_ptr<usb::UsbDevice>(bus_->Open(path));
      if (!device) return kNotFound;
      weak = device;
    }
    *out = std::make_unique<UsbPipe>(device, pipe == kDataPipe);
    return kOk;
  }

  void SetChangeHandler(ChangeHandler handler) override {
    if (!handler) {
      bus_->SetHotplugHandler({});
      return;
    }
    // Runs on a thread of the back end, and passes on only devices whose identifiers are
    // configured.
    bus_->SetHotplugHandler([this, handler](bool arrived, const usb::UsbDeviceInfo& d) {
      if (Wanted(d)) handler(arrived, d.path);
    });
  }

 private:
  bool Wanted(const usb::UsbDeviceInfo& d) const {
    return ids_.count({d.vendor_id, d.product_id}) != 0;
  }
  std::unique_ptr<usb::UsbBus> bus_;
  const std::set<std::pair<std::uint16_t, std::uint16_t>> ids_;
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<usb::UsbDevice>> open_;
};

}  // namespace

std::shared_ptr<Driver> ProcessDriver() {
  std::lock_guard lock(g_driver_mu);
  if (g_installed) return g_installed;
  // The default is tried once per process. If libusb could not start, later calls return null at
  // once instead of trying again.
  if (!g_default_tried) {
    g_default_tried = true;
    g_default = MakeLibusbDriver();
  }
  return g_default;
}

void SetProcessDriver(std::shared_ptr<Driver> driver) {
  std::lock_guard lock(g_driver_mu);
  // A null driver makes ProcessDriver fall back to the default one.
  g_installed = std::move(driver);
}

std::unique_ptr<Driver> MakeLibusbDriver() {
  std::unique_ptr<usb::UsbBus> bus = usb::MakeLibusbBus();
  if (!bus) return nullptr;
  return std::make_unique<LibusbDriver>(std::move(bus));
}

}  // namespace platform::devices::ffdriver
