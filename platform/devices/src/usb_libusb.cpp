// libusb back end of the USB seam. Devices are named by bus and port chain, which libusb gives
// without opening them (enumeration needs no access rights to the device nodes).
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/devices/usb.h"

namespace platform::devices::usb {

const char* UsbResultName(UsbResult r) {
  switch (r) {
    case UsbResult::kOk: return "ok";
    case UsbResult::kTimeout: return "timeout";
    case UsbResult::kNoDevice: return "no device";
    case UsbResult::kNotFound: return "not found";
    case UsbResult::kStall: return "stall";
    case UsbResult::kOverflow: return "overflow";
    case UsbResult::kIo: return "i/o error";
  }
  return "?";
}

namespace {

UsbResult FromLibusb(int rc) {
  switch (rc) {
    case LIBUSB_SUCCESS: return UsbResult::kOk;
    case LIBUSB_ERROR_TIMEOUT: return UsbResult::kTimeout;
    case LIBUSB_ERROR_NO_DEVICE: return UsbResult::kNoDevice;
    case LIBUSB_ERROR_NOT_FOUND: return UsbResult::kNotFound;
    case LIBUSB_ERROR_PIPE: return UsbResult::kStall;
    case LIBUSB_ERROR_OVERFLOW: return UsbResult::kOverflow;
    default: return UsbResult::kIo;
  }
}

UsbDeviceInfo InfoOf(libusb_device* dev) {
  UsbDeviceInfo info;
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(dev, &d) == 0) {
    info.vendor_id = d.idVendor;
    info.product_id = d.idProduct;
    info.release = d.bcdDevice;
  }
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, 8);
  info.path = "usb:" + std::to_string(libusb_get_bus_number(dev));
  if (n > 0) {
    for (int i = 0; i < n; ++i) info.path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  } else {
    info.path += "-root" + std::to_string(libusb_get_device_address(dev));
  }
  return info;
}

class LibusbDevice : public UsbDevice {
 public:
  LibusbDevice(libusb_context* ctx, libusb_device_handle* h, UsbDeviceInfo info)
      : ctx_(ctx), h_(h), info_(std::move(info)) {
    libusb_set_auto_detach_kernel_driver(h_, 1);
    claimed_ = libusb_claim_interface(h_, 0) == 0;
  }
  ~LibusbDevice() override {
    if (claimed_) libusb_release_interface(h_, 0);
    libusb_close(h_);
  }
  const UsbDeviceInfo& info() const override { return info_; }

  std::optional<EndpointInfo> Endpoint(std::uint8_t address) const override {
    libusb_device* dev = libusb_get_device(h_);
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_active_config_descriptor(dev, &cfg) != 0 || cfg == nullptr) return {};
    std::optional<EndpointInfo> found;
    if (cfg->bNumInterfaces > 0) {
      const libusb_interface& itf = cfg->interface[0];
      for (int a = 0; a < itf.num_altsetting && !found; ++a) {
        const libusb_interface_descriptor& alt = itf.altsetting[a];
        if (alt.bAlternateSetting != alt_) continue;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = alt.endpoint[e];
          if (ep.bEndpointAddress == address) {
            found = EndpointInfo{address, static_cast<std::uint8_t>(ep.bmAttributes & 3),
                                 static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x7FF)};
            break;
          }
        }
      }
    }
    libusb_free_config_descriptor(cfg);
    return found;
  }

  UsbResult BulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                      std::uint32_t timeout_ms, std::size_t* written) override {
    int done = 0;
    const int rc = libusb_bulk_transfer(h_, endpoint, const_cast<std::uint8_t*>(bytes.data()),
                                        static_cast<int>(bytes.size()), &done, timeout_ms);
    *written = static_cast<std::size_t>(std::max(done, 0));
    return FromLibusb(rc);
  }

  // The device sends whole packets; what the caller does not take waits in `pending_`.
  UsbResult BulkRead(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                     std::uint32_t timeout_ms, std::size_t* got) override {
    *got = 0;
    std::vector<std::uint8_t>& pending = pending_[endpoint];
    if (pending.empty()) {
      const auto ep = Endpoint(endpoint);
      const std::size_t packet = ep && ep->max_packet_size ? ep->max_packet_size : 512;
      std::vector<std::uint8_t> chunk(((buffer.size() + packet - 1) / packet) * packet + packet);
      int done = 0;
      const int rc = libusb_bulk_transfer(h_, endpoint, chunk.data(),
                                          static_cast<int>(chunk.size()), &done, timeout_ms);
      if (rc != 0 && done <= 0) return FromLibusb(rc);
      pending.assign(chunk.begin(), chunk.begin() + done);
    }
    const std::size_t n = std::min(buffer.size(), pending.size());
    std::memcpy(buffer.data(), pending.data(), n);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    *got = n;
    return UsbResult::kOk;
  }

  UsbResult IsoRead(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                    std::uint32_t timeout_ms, std::vector<IsoPacket>* packets) override {
    packets->clear();
    const auto ep = Endpoint(endpoint);
    if (!ep || ep->transfer_type != kTransferIsochronous || ep->max_packet_size == 0) {
      return UsbResult::kNotFound;
    }
    const int count = static_cast<int>(buffer.size() / ep->max_packet_size);
    libusb_transfer* t = libusb_alloc_transfer(count);
    if (t == nullptr) return UsbResult::kIo;
    std::atomic<bool> completed{false};
    libusb_fill_iso_transfer(
        t, h_, endpoint, buffer.data(), static_cast<int>(buffer.size()), count,
        [](libusb_transfer* tr) { static_cast<std::atomic<bool>*>(tr->user_data)->store(true); },
        &completed, timeout_ms);
    libusb_set_iso_packet_lengths(t, ep->max_packet_size);
    int rc = libusb_submit_transfer(t);
    if (rc != 0) {
      libusb_free_transfer(t);
      return FromLibusb(rc);
    }
    while (!completed.load()) {
      timeval tv{0, 100000};
      libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    }
    UsbResult result = UsbResult::kOk;
    if (t->status == LIBUSB_TRANSFER_TIMED_OUT || t->status == LIBUSB_TRANSFER_CANCELLED) {
      result = UsbResult::kTimeout;
    } else if (t->status == LIBUSB_TRANSFER_NO_DEVICE) {
      result = UsbResult::kNoDevice;
    } else if (t->status != LIBUSB_TRANSFER_COMPLETED) {
      result = UsbResult::kIo;
    }
    for (int i = 0; i < count; ++i) {
      packets->push_back({static_cast<int>(t->iso_packet_desc[i].status),
                          t->iso_packet_desc[i].actual_length});
    }
    libusb_free_transfer(t);
    return result;
  }

  void Abort(std::uint8_t) override {
    // Synchronous libusb transfers end at their own time-out; nothing to cancel from outside.
  }

  UsbResult SetAlternateSetting(int setting) override {
    const int rc = libusb_set_interface_alt_setting(h_, 0, setting);
    if (rc == 0) alt_ = setting;
    return FromLibusb(rc);
  }
  UsbResult ResetPort() override { return FromLibusb(libusb_reset_device(h_)); }

  UsbResult ControlWrite(const ControlRequest& r, std::span<const std::uint8_t> data,
                         std::uint32_t timeout_ms) override {
    const int rc = libusb_control_transfer(h_, r.request_type, r.request, r.value, r.index,
                                           const_cast<std::uint8_t*>(data.data()),
                                           static_cast<std::uint16_t>(data.size()), timeout_ms);
    return rc < 0 ? FromLibusb(rc) : UsbResult::kOk;
  }

 private:
  libusb_context* ctx_;
  libusb_device_handle* h_;
  UsbDeviceInfo info_;
  bool claimed_ = false;
  int alt_ = 0;
  std::map<std::uint8_t, std::vector<std::uint8_t>> pending_;
};

class LibusbBus : public UsbBus {
 public:
  explicit LibusbBus(libusb_context* ctx) : ctx_(ctx) {}
  ~LibusbBus() override {
    SetHotplugHandler({});
    libusb_exit(ctx_);
  }

  UsbResult Enumerate(std::vector<UsbDeviceInfo>* devices) override {
    devices->clear();
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    if (n < 0) return FromLibusb(static_cast<int>(n));
    for (ssize_t i = 0; i < n; ++i) devices->push_back(InfoOf(list[i]));
    libusb_free_device_list(list, 1);
    return UsbResult::kOk;
  }

  std::unique_ptr<UsbDevice> Open(const std::string& path) override {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    if (n < 0) return nullptr;
    std::unique_ptr<UsbDevice> out;
    for (ssize_t i = 0; i < n && !out; ++i) {
      UsbDeviceInfo info = InfoOf(list[i]);
      if (info.path != path) continue;
      libusb_device_handle* h = nullptr;
      if (libusb_open(list[i], &h) == 0) out = std::make_unique<LibusbDevice>(ctx_, h, info);
    }
    libusb_free_device_list(list, 1);
    return out;
  }

  void SetHotplugHandler(HotplugHandler handler) override {
    if (registered_) {
      libusb_hotplug_deregister_callback(ctx_, handle_);
      registered_ = false;
      stop_ = true;
      if (pump_.joinable()) pump_.join();
    }
    {
      std::lock_guard lock(mu_);
      handler_ = std::move(handler);
    }
    if (!handler_ || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return;
    const int rc = libusb_hotplug_register_callback(
        ctx_,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY,
        [](libusb_context*, libusb_device* dev, libusb_hotplug_event ev, void* self) -> int {
          auto* bus = static_cast<LibusbBus*>(self);
          std::lock_guard lock(bus->mu_);
          if (bus->handler_) bus->handler_(ev == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, InfoOf(dev));
          return 0;
        },
        this, &handle_);
    if (rc != 0) return;
    registered_ = true;
    stop_ = false;
    pump_ = std::thread([this] {
      while (!stop_) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
      }
    });
  }

 private:
  libusb_context* ctx_;
  std::mutex mu_;
  HotplugHandler handler_;
  libusb_hotplug_callback_handle handle_{};
  bool registered_ = false;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

}  // namespace

std::unique_ptr<UsbBus> MakeLibusbBus() {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return nullptr;
  return std::make_unique<LibusbBus>(ctx);
}

}  // namespace platform::devices::usb
