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

#include "platform/devices/libusb_calls.h"
#include "platform/devices/usb.h"

namespace platform::devices::usb {

// The switch has no default, so a compiler that warns on unhandled enumerators points here when
// UsbResult grows; a value outside the enum falls through to "?".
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

// Maps the return codes of libusb calls, while FromTransferStatus maps the status of a finished
// transfer; the two number spaces differ and must not be mixed. Codes without their own case, such
// as LIBUSB_ERROR_BUSY or LIBUSB_ERROR_ACCESS, become kIo.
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

// Builds the path that Open later compares as a string, so Enumerate, Open and the hotplug
// callback must all get it from here. Bus 1 with ports 2 and 4 gives "usb:1-2.4". If the
// descriptor cannot be read, the ids keep their defaults and the device is still listed.
UsbDeviceInfo InfoOf(libusb_device* dev) {
  UsbDeviceInfo info;
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(dev, &d) == 0) {
    info.vendor_id = d.idVendor;
    info.product_id = d.idProduct;
    info.release = d.bcdDevice;
  }
  // USB allows at most seven tiers, so eight entries hold any port chain.
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, 8);
  info.path = "usb:" + std::to_string(libusb_get_bus_number(dev));
  if (n > 0) {
    for (int i = 0; i < n; ++i) info.path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  } else {
    // A root hub has no port chain, so its device address keeps the path distinct: address 1 on
    // bus 1 gives "usb:1-root1".
    info.path += "-root" + std::to_string(libusb_get_device_address(dev));
  }
  return info;
}

UsbResult FromTransferStatus(int status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return UsbResult::kOk;
    case LIBUSB_TRANSFER_TIMED_OUT:
    // A cancelled transfer is reported like one that ran out of time, so callers of Abort need no
    // separate result.
    case LIBUSB_TRANSFER_CANCELLED: return UsbResult::kTimeout;
    case LIBUSB_TRANSFER_NO_DEVICE: return UsbResult::kNoDevice;
    case LIBUSB_TRANSFER_STALL: return UsbResult::kStall;
    case LIBUSB_TRANSFER_OVERFLOW: return UsbResult::kOverflow;
    default: return UsbResult::kIo;
  }
}

// Forwards to the real library; LibusbDevice makes its device and event calls through this
// interface so that a test can replace them. Allocating, filling and freeing transfers only
// touches memory and calls libusb directly.
class RealCalls : public LibusbCalls {
 public:
  int claim_interface(libusb_device_handle* h, int i) override {
    return libusb_claim_interface(h, i);
  }
  int release_interface(libusb_device_handle* h, int i) override {
    return libusb_release_interface(h, i);
  }
  int set_interface_alt_setting(libusb_device_handle* h, int i, int a) override {
    return libusb_set_interface_alt_setting(h, i, a);
  }
  int reset_device(libusb_device_handle* h) override { return libusb_reset_device(h); }
  int control_transfer(libusb_device_handle* h, std::uint8_t type, std::uint8_t request,
                       std::uint16_t value, std::uint16_t index, unsigned char* data,
                       std::uint16_t length, unsigned int timeout) override {
    return libusb_control_transfer(h, type, request, value, index, data, length, timeout);
  }
  int get_active_config_descriptor(libusb_device_handle* h,
                                   libusb_config_descriptor** config) override {
    return libusb_get_active_config_descriptor(libusb_get_device(h), config);
  }
  void free_config_descriptor(libusb_config_descriptor* config) override {
    libusb_free_config_descriptor(config);
  }
  int submit_transfer(libusb_transfer* t) override { return libusb_submit_transfer(t); }
  int cancel_transfer(libusb_transfer* t) override { return libusb_cancel_transfer(t); }
  int handle_events_timeout_completed(libusb_context* ctx, timeval* tv, int* completed) override {
    return libusb_handle_events_timeout_completed(ctx, tv, completed);
  }
  void close(libusb_device_handle* h) override { libusb_close(h); }
};

// Every transfer is submitted and waited for here, so that Abort can cancel it from another
// thread: libusb's synchronous calls cannot be ended before their own time-out.
class LibusbDevice : public UsbDevice {
 public:
  // Takes over an open handle whose interface 0 is already claimed, as MakeLibusbDevice ensures.
  // `calls` and `ctx` are only borrowed and must outlive the device.
  LibusbDevice(LibusbCalls& calls, libusb_context* ctx, libusb_device_handle* h,
               UsbDeviceInfo info)
      : calls_(calls), ctx_(ctx), h_(h), info_(std::move(info)) {}
  // The interface is released first because the handle is invalid once closed. No call may still
  // be running on the device at this point.
  ~LibusbDevice() override {
    calls_.release_interface(h_, 0);
    calls_.close(h_);
  }
  const UsbDeviceInfo& info() const override { return info_; }

  // Looks the endpoint up in interface 0, only under the alternate setting last selected, because
  // the same address can have another packet size in another setting. Returns nothing when the
  // descriptor cannot be read or the address is absent.
  std::optional<EndpointInfo> Endpoint(std::uint8_t address) const override {
    libusb_config_descriptor* cfg = nullptr;
    if (calls_.get_active_config_descriptor(h_, &cfg) != 0 || cfg == nullptr) return {};
    std::optional<EndpointInfo> found;
    if (cfg->bNumInterfaces > 0) {
      const libusb_interface& itf = cfg->interface[0];
      for (int a = 0; a < itf.num_altsetting && !found; ++a) {
        const libusb_interface_descriptor& alt = itf.altsetting[a];
        if (alt.bAlternateSetting != alt_) continue;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = alt.endpoint[e];
          if (ep.bEndpointAddress == address) {
            // The low two bits of bmAttributes hold the transfer type; the higher bits carry other
            // isochronous details and are masked off.
            found = EndpointInfo{address, static_cast<std::uint8_t>(ep.bmAttributes & 3),
                                 PacketSizeOf(ep.wMaxPacketSize)};
            break;
          }
        }
      }
    }
    // The descriptor is freed only after the search, since `itf`, `alt` and `ep` all point into
    // it; `found` holds copied values.
    calls_.free_config_descriptor(cfg);
    return found;
  }

  UsbResult BulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                      std::uint32_t timeout_ms, std::size_t* written) override {
    *written = 0;
    Transfer t(0);
    if (!t) return UsbResult::kIo;
    // libusb's buffer pointer is not const, but an OUT transfer only reads from it. The callback
    // stays null here because Run installs its own.
    libusb_fill_bulk_transfer(t.get(), h_, endpoint, const_cast<std::uint8_t*>(bytes.data()),
                              static_cast<int>(bytes.size()), nullptr, nullptr,
                              LibusbTimeout(timeout_ms));
    // The count is taken even when the result is an error, so a write that timed out halfway still
    // tells the caller how much went out.
    const UsbResult r = Run(t.get(), endpoint);
    *written = static_cast<std::size_t>(std::max(t->actual_length, 0));
    return r;
  }

  // The device sends whole packets; what the caller does not take waits in `pending_`.
  UsbResult BulkRead(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                     std::uint32_t timeout_ms, std::size_t* got) override {
    *got = 0;
    // This map is not guarded by `mu_`, so BulkRead calls on one device must not overlap. While
    // bytes are left over, they are returned at once without a new transfer, even if they fill
    // only part of the buffer.
    std::vector<std::uint8_t>& pending = pending_[endpoint];
    if (pending.empty()) {
      const auto ep = Endpoint(endpoint);
      const std::size_t packet = ep && ep->max_packet_size ? ep->max_packet_size : 512;
      // The size is rounded up to whole packets plus one more, because a packet larger than the
      // space left ends the transfer with an overflow. With 64-byte packets, a 100-byte buffer
      // gives 2 * 64 + 64 = 192. Without a known packet size, 512 is used.
      std::vector<std::uint8_t> chunk(((buffer.size() + packet - 1) / packet) * packet + packet);
      Transfer t(0);
      if (!t) return UsbResult::kIo;
      libusb_fill_bulk_transfer(t.get(), h_, endpoint, chunk.data(),
                                static_cast<int>(chunk.size()), nullptr, nullptr,
                                LibusbTimeout(timeout_ms));
      const UsbResult r = Run(t.get(), endpoint);
      const int done = std::max(t->actual_length, 0);
      // Bytes that arrived before a time-out or an error are kept and delivered as kOk; the error
      // is returned only if nothing came.
      if (r != UsbResult::kOk && done == 0) return r;
      pending.assign(chunk.begin(), chunk.begin() + done);
    }
    const std::size_t n = std::min(buffer.size(), pending.size());
    std::memcpy(buffer.data(), pending.data(), n);
    // Only the bytes handed out are removed: a 64-byte packet read into a 10-byte buffer leaves 54
    // for the next call.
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
    // Only whole packets are requested: 65536 bytes at 3072 per packet give 21. Equal packet
    // lengths mean that packet i starts at i * max_packet_size in the caller's buffer.
    const int count = static_cast<int>(buffer.size() / ep->max_packet_size);
    Transfer t(count);
    if (!t) return UsbResult::kIo;
    libusb_fill_iso_transfer(t.get(), h_, endpoint, buffer.data(),
                             static_cast<int>(buffer.size()), count, nullptr, nullptr,
                             LibusbTimeout(timeout_ms));
    libusb_set_iso_packet_lengths(t.get(), ep->max_packet_size);
    const UsbResult result = Run(t.get(), endpoint);
    // A transfer that timed out or was cancelled may have received some packets, so they are
    // listed with their own status although the call returns kTimeout. After other failures the
    // list stays empty.
    if (t->status == LIBUSB_TRANSFER_COMPLETED || t->status == LIBUSB_TRANSFER_TIMED_OUT ||
        t->status == LIBUSB_TRANSFER_CANCELLED) {
      for (int i = 0; i < count; ++i) {
        packets->push_back({static_cast<int>(t->iso_packet_desc[i].status),
                            t->iso_packet_desc[i].actual_length});
      }
    }
    return result;
  }

  // Cancels every transfer waiting on the endpoint; each ends with kTimeout.
  void Abort(std::uint8_t endpoint) override {
    // Run removes its entry under this lock before the transfer is freed, so each pointer found
    // here is still valid. Cancelling is only a request; the waiting Run returns later, once
    // libusb has delivered the cancelled transfer.
    std::lock_guard l(mu_);
    auto [from, to] = running_.equal_range(endpoint);
    for (auto it = from; it != to; ++it) calls_.cancel_transfer(it->second);
  }

  UsbResult SetAlternateSetting(int setting) override {
    const int rc = calls_.set_interface_alt_setting(h_, 0, setting);
    // Updated only on success, so Endpoint keeps describing the setting that is really active.
    if (rc == 0) alt_ = setting;
    return FromLibusb(rc);
  }
  UsbResult ResetPort() override { return FromLibusb(calls_.reset_device(h_)); }

  UsbResult ControlWrite(const ControlRequest& r, std::span<const std::uint8_t> data,
                         std::uint32_t timeout_ms) override {
    // This uses the synchronous control call and makes no entry in `running_`, so Abort does not
    // reach it; it ends by itself or by its time-out. The length field has 16 bits, so `data` may
    // hold at most 65535 bytes.
    const int rc = calls_.control_transfer(h_, r.request_type, r.request, r.value, r.index,
                                           const_cast<std::uint8_t*>(data.data()),
                                           static_cast<std::uint16_t>(data.size()),
                                           LibusbTimeout(timeout_ms));
    // A result of zero or more is the number of bytes sent, not an error code.
    return rc < 0 ? FromLibusb(rc) : UsbResult::kOk;
  }

 private:
  struct TransferFree {
    void operator()(libusb_transfer* t) const { libusb_free_transfer(t); }
  };
  // Frees the transfer on every return path. Run returns only after a failed submit or after
  // completion, so libusb no longer uses the memory by then. A failed allocation leaves the
  // pointer null, which callers test.
  class Transfer : public std::unique_ptr<libusb_transfer, TransferFree> {
   public:
    explicit Transfer(int iso_packets)
        : std::unique_ptr<libusb_transfer, TransferFree>(libusb_alloc_transfer(iso_packets)) {}
  };

  // Submits `t` and handles events until it completes.
  UsbResult Run(libusb_transfer* t, std::uint8_t endpoint) {
    int completed = 0;
    t->user_data = &completed;
    t->callback = [](libusb_transfer* done) { *static_cast<int*>(done->user_data) = 1; };
    {
      // Held across submit and registration, so an Abort from another thread finds either nothing
      // submitted or a registered transfer, never one running unlisted.
      std::lock_guard l(mu_);
      const int rc = calls_.submit_transfer(t);
      // A transfer that was not accepted never gets its callback, so waiting for it would not end.
      if (rc != 0) return FromLibusb(rc);
      running_.emplace(endpoint, t);
    }
    // The 100 ms bound one wait, not the transfer. Another thread handling events on this context
    // may run the callback, so `completed` is passed for libusb to check before it sleeps.
    while (completed == 0) {
      timeval tv{0, 100000};
      calls_.handle_events_timeout_completed(ctx_, &tv, &completed);
    }
    {
      std::lock_guard l(mu_);
      auto [from, to] = running_.equal_range(endpoint);
      for (auto it = from; it != to; ++it) {
        // Several transfers may run on one endpoint, so the entry is matched by pointer, not by
        // key alone.
        if (it->second == t) {
          running_.erase(it);
          break;
        }
      }
    }
    return FromTransferStatus(t->status);
  }

  LibusbCalls& calls_;
  libusb_context* ctx_;
  libusb_device_handle* h_;
  UsbDeviceInfo info_;
  // Alternate setting in use, which selects the descriptor that Endpoint searches.
  int alt_ = 0;
  std::map<std::uint8_t, std::vector<std::uint8_t>> pending_;
  // Guards `running_` only.
  std::mutex mu_;
  std::multimap<std::uint8_t, libusb_transfer*> running_;
};

class LibusbBus : public UsbBus {
 public:
  explicit LibusbBus(libusb_context* ctx) : ctx_(ctx) {}
  // The pump thread uses the context, so it is stopped and joined before libusb_exit. Opened
  // devices borrow the same context and must be gone by then.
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

  // Returns null when the path matches no device, the device cannot be opened or its interface
  // cannot be claimed.
  std::unique_ptr<UsbDevice> Open(const std::string& path) override {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    if (n < 0) return nullptr;
    std::unique_ptr<UsbDevice> out;
    for (ssize_t i = 0; i < n && !out; ++i) {
      UsbDeviceInfo info = InfoOf(list[i]);
      if (info.path != path) continue;
      libusb_device_handle* h = nullptr;
      if (libusb_open(list[i], &h) == 0) {
        // Must precede the claim inside MakeLibusbDevice, as libusb detaches a bound kernel driver
        // at claim time.
        libusb_set_auto_detach_kernel_driver(h, 1);
        out = MakeLibusbDevice(RealLibusb(), ctx_, h, info);
      }
    }
    // The argument 1 drops the list's references; an open handle holds its own, so the device
    // stays valid.
    libusb_free_device_list(list, 1);
    return out;
  }

  // Replaces the handler; an empty one turns notification off. The old callback and thread are
  // ended before the handler is swapped. It must not be called from inside the handler, which runs
  // with `mu_` held and may be on the thread joined here.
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
    // Without the enumerate flag, devices already plugged in are not announced; Enumerate lists
    // those.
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
          // Zero keeps the callback registered; any other value would make libusb remove it.
          return 0;
        },
        this, &handle_);
    if (rc != 0) return;
    registered_ = true;
    stop_ = false;
    // Callbacks run only while some thread handles events, so this one does so even with no
    // transfer active. The 100 ms limit makes it look at `stop_` regularly, which bounds the join.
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

LibusbCalls& RealLibusb() {
  static RealCalls calls;
  return calls;
}

// Takes ownership of `h` in either case: it is closed here when the claim fails, otherwise by the
// device's destructor.
std::unique_ptr<UsbDevice> MakeLibusbDevice(LibusbCalls& calls, libusb_context* ctx,
                                            libusb_device_handle* h, UsbDeviceInfo info) {
  // A device whose interface another driver or program holds cannot be used: an error, not a
  // device that fails each transfer later.
  if (calls.claim_interface(h, 0) != 0) {
    calls.close(h);
    return nullptr;
  }
  return std::make_unique<LibusbDevice>(calls, ctx, h, std::move(info));
}

std::unique_ptr<UsbBus> MakeLibusbBus() {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return nullptr;
  return std::make_unique<LibusbBus>(ctx);
}

}  // namespace platform::devices::usb
