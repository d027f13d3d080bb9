// The libusb back end's use of libusb on an open device, without hardware: its calls go to a
// stand-in that completes transfers as libusb does (a time-out of 0 there means no limit).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "platform/devices/libusb_calls.h"
#include "platform/win/testing/wait_for.h"

namespace usb = platform::devices::usb;

namespace {

using Clock = std::chrono::steady_clock;

// Keeps submitted transfers in a list and finishes them, one per call, when events are handled.
// Its single interface has one alternate setting with a bulk OUT, a bulk IN and two isochronous IN
// endpoints. The back end may submit, cancel and handle events from different threads, so `mu_`
// guards the list.
class FakeLibusb : public usb::LibusbCalls {
 public:
  FakeLibusb() {
    endpoints_[0] = Descriptor(0x01, LIBUSB_TRANSFER_TYPE_BULK, 64);
    // Bit 7 of an endpoint address marks the IN direction, so 0x81 is endpoint 1 towards the host.
    endpoints_[1] = Descriptor(0x81, LIBUSB_TRANSFER_TYPE_BULK, 64);
    endpoints_[2] = Descriptor(0x82, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS, 0x1400);  // 3 x 1024
    endpoints_[3] = Descriptor(0x84, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS, 0x0200);
    alt_.bAlternateSetting = 0;
    alt_.bNumEndpoints = 4;
    alt_.endpoint = endpoints_;
    interface_.altsetting = &alt_;
    interface_.num_altsetting = 1;
    config_.bNumInterfaces = 1;
    config_.interface = &interface_;
  }

  int claim_result = 0;
  bool closed = false;
  // Holds what the back end passed to libusb, after its own conversion, for control transfers too.
  std::vector<unsigned> timeouts;  // of every transfer, in order
  std::vector<std::uint8_t> bulk_in;  // what the next bulk IN transfer receives

  // Ends every transfer still running (a test that failed must not hang).
  void CancelAll() {
    std::lock_guard l(mu_);
    for (auto& s : live_) s.cancelled = true;
    cv_.notify_all();
  }
  std::size_t live() {
    std::lock_guard l(mu_);
    return live_.size();
  }
  // A copy of the fixed part of the last isochronous transfer. The original is freed when the call
  // returns, so only plain values such as num_iso_packets may be read from it.
  libusb_transfer last_iso{};

  int claim_interface(libusb_device_handle*, int) override { return claim_result; }
  int release_interface(libusb_device_handle*, int) override { return 0; }
  int set_interface_alt_setting(libusb_device_handle*, int, int) override { return 0; }
  int reset_device(libusb_device_handle*) override { return 0; }
  int control_transfer(libusb_device_handle*, std::uint8_t, std::uint8_t, std::uint16_t,
                       std::uint16_t, unsigned char*, std::uint16_t length,
                       unsigned int timeout) override {
    std::lock_guard l(mu_);
    timeouts.push_back(timeout);
    return length;
  }
  int get_active_config_descriptor(libusb_device_handle*,
                                   libusb_config_descriptor** config) override {
    *config = &config_;
    return 0;
  }
  void free_config_descriptor(libusb_config_descriptor*) override {}
  // The submit time is stored beside the transfer because the time-out is measured from it.
  int submit_transfer(libusb_transfer* t) override {
    std::lock_guard l(mu_);
    timeouts.push_back(t->timeout);
    if (t->type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) last_iso = *t;
    live_.push_back({t, Clock::now(), false});
    cv_.notify_all();
    return 0;
  }
  // Only marks the transfer; its callback runs later from the event handling, as a real
  // cancellation does. A transfer no longer in the list gives LIBUSB_ERROR_NOT_FOUND.
  int cancel_transfer(libusb_transfer* t) override {
    std::lock_guard l(mu_);
    for (auto& s : live_) {
      if (s.t == t) {
        s.cancelled = true;
        cv_.notify_all();
        return 0;
      }
    }
    return LIBUSB_ERROR_NOT_FOUND;
  }
  // Scans the list until one transfer can end, `completed` is set or the time in `tv` has passed.
  // The order of the cases matters: cancellation goes first, OUT transfers complete in full at
  // once, bulk IN needs data in `bulk_in`, and the rest end only by their time-out.
  int handle_events_timeout_completed(libusb_context*, timeval* tv, int* completed) override {
    std::unique_lock l(mu_);
    const auto until = Clock::now() + std::chrono::seconds(tv->tv_sec) +
                       std::chrono::microseconds(tv->tv_usec);
    for (;;) {
      if (completed != nullptr && *completed) return 0;
      for (std::size_t i = 0; i < live_.size(); ++i) {
        libusb_transfer* t = live_[i].t;
        const bool in = (t->endpoint & 0x80) != 0;
        int status = -1;
        if (live_[i].cancelled) {
          status = LIBUSB_TRANSFER_CANCELLED;
        } else if (!in) {
          t->actual_length = t->length;
          status = LIBUSB_TRANSFER_COMPLETED;
        } else if (t->type == LIBUSB_TRANSFER_TYPE_BULK && !bulk_in.empty()) {
          const std::size_t n = std::min<std::size_t>(bulk_in.size(), t->length);
          std::memcpy(t->buffer, bulk_in.data(), n);
          bulk_in.erase(bulk_in.begin(), bulk_in.begin() + static_cast<std::ptrdiff_t>(n));
          t->actual_length = static_cast<int>(n);
          status = LIBUSB_TRANSFER_COMPLETED;
        } else if (t->timeout != 0 &&  // libusb: 0 waits without limit
                   Clock::now() - live_[i].at >= std::chrono::milliseconds(t->timeout)) {
          status = LIBUSB_TRANSFER_TIMED_OUT;
        }
        if (status < 0) continue;
        t->status = static_cast<libusb_transfer_status>(status);
        // The entry leaves the list and the lock is released before the callback, so the callback
        // may call back into this object without blocking, and no finished transfer stays listed.
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
        l.unlock();
        t->callback(t);
        return 0;
      }
      if (Clock::now() >= until) return 0;
      // Wakes at least every millisecond, because a time-out passing does not notify the condition
      // variable.
      cv_.wait_until(l, std::min(until, Clock::now() + std::chrono::milliseconds(1)));
    }
  }
  void close(libusb_device_handle*) override { closed = true; }

 private:
  static libusb_endpoint_descriptor Descriptor(std::uint8_t address, std::uint8_t type,
                                               std::uint16_t w) {
    libusb_endpoint_descriptor d{};
    d.bEndpointAddress = address;
    d.bmAttributes = type;
    d.wMaxPacketSize = w;
    return d;
  }
  struct Live {
    libusb_transfer* t;
    Clock::time_point at;
    bool cancelled;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Live> live_;
  libusb_endpoint_descriptor endpoints_[4];
  libusb_interface_descriptor alt_{};
  libusb_interface interface_{};
  libusb_config_descriptor config_{};
};

// The address serves only as a non-null handle; the fake ignores it and nothing reads through it.
libusb_device_handle* FakeHandle() {
  static char handle;
  return reinterpret_cast<libusb_device_handle*>(&handle);
}

class LibusbDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = usb::MakeLibusbDevice(calls, nullptr, FakeHandle(), {"usb:1-2", 1, 2, 3});
    ASSERT_NE(device, nullptr);
  }
  // Runs `f` on its own thread; false when it has not ended within the hang guard (its transfers
  // are then cancelled so that the test ends). What the call asked of libusb (the time-outs in
  // `calls`) is the test's measure; the guard only catches a call that never returns.
  template <typename F>
  bool EndsInTime(F f) {
    auto done = std::async(std::launch::async, f);
    const bool in_time =
        done.wait_for(platform::win::testing::kHangGuard) == std::future_status::ready;
    // Without this, the wait below and the future's destructor would block for ever on a call that
    // hangs.
    if (!in_time) calls.CancelAll();
    done.wait();
    return in_time;
  }

  // Declared before `device` so that it is destroyed after it: the device's destructor still calls
  // release_interface and close on it.
  FakeLibusb calls;
  std::unique_ptr<usb::UsbDevice> device;
};

TEST_F(LibusbDeviceTest, TimeOutZeroPollsInEveryTransfer) {
  std::uint8_t buffer[64];
  // Starts at 99 to show that a read which receives nothing sets the count to 0.
  std::size_t n = 99;
  usb::UsbResult r = usb::UsbResult::kOk;
  EXPECT_TRUE(EndsInTime([&] { r = device->BulkRead(0x81, buffer, 0, &n); }));
  EXPECT_EQ(r, usb::UsbResult::kTimeout);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(EndsInTime([&] { r = device->BulkWrite(0x01, {buffer, 6}, 0, &n); }));
  EXPECT_EQ(r, usb::UsbResult::kOk);
  EXPECT_EQ(n, 6u);
  const std::uint8_t hold = 1;
  // A control write is synchronous and needs no event handling, so it is called directly.
  EXPECT_EQ(device->ControlWrite({0x40, 0xA0, 0xE600, 0}, {&hold, 1}, 0), usb::UsbResult::kOk);
  std::vector<std::uint8_t> iso(65536);
  std::vector<usb::IsoPacket> packets;
  // No isochronous data is ever supplied, so this read can end only because its time-out of 0 was
  // changed to 1.
  EXPECT_TRUE(EndsInTime([&] { r = device->IsoRead(0x84, iso, 0, &packets); }));
  // Other time-outs pass unchanged.
  calls.bulk_in = {1, 2, 3};
  EXPECT_EQ(device->BulkRead(0x81, buffer, 400, &n), usb::UsbResult::kOk);
  EXPECT_EQ(n, 3u);
  // In order: bulk read, bulk write, control write and isochronous read, where 0 became 1, then
  // the read with 400.
  EXPECT_EQ(calls.timeouts, (std::vector<unsigned>{1, 1, 1, 1, 400}));
}

TEST_F(LibusbDeviceTest, AbortEndsATransferWaitingOnItsEndpoint) {
  std::uint8_t buffer[64];
  std::size_t n = 0;
  auto read = std::async(std::launch::async, [&] {
    return device->BulkRead(0x81, buffer, 10000, &n);
  });
  // An Abort before the submit would find nothing to cancel, so the test first waits until the
  // transfer is listed.
  ASSERT_TRUE(platform::win::testing::WaitFor([&] { return calls.live() > 0; }));
  device->Abort(0x84);  // another endpoint: the read goes on
  // Still waiting after 50 ms means that cancelling endpoint 0x84 left the read on 0x81 alone.
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  device->Abort(0x81);
  const bool ended = read.wait_for(platform::win::testing::kHangGuard) == std::future_status::ready;
  if (!ended) calls.CancelAll();
  EXPECT_TRUE(ended);
  // The read was given 10000 ms, yet its cancellation is reported with the same result as a
  // time-out.
  EXPECT_EQ(read.get(), usb::UsbResult::kTimeout);
}

TEST_F(LibusbDeviceTest, HighBandwidthEndpointsCarryTheirPacketMultiplier) {
  ASSERT_TRUE(device->Endpoint(0x82));
  // In 0x1400 the low eleven bits give 1024 and bits 11 and 12 give 2 extra packets, so 1024 * 3 =
  // 3072. 0x0200 has no extra packets and stays 512.
  EXPECT_EQ(device->Endpoint(0x82)->max_packet_size, 3072);
  EXPECT_EQ(device->Endpoint(0x84)->max_packet_size, 512);
  EXPECT_EQ(device->Endpoint(0x82)->transfer_type, usb::kTransferIsochronous);
  std::vector<std::uint8_t> iso(65536);
  std::vector<usb::IsoPacket> packets;
  EXPECT_TRUE(EndsInTime([&] { static_cast<void>(device->IsoRead(0x82, iso, 5, &packets)); }));
  // Integer division gives 21; counting by 1024-byte packets would have given 64.
  EXPECT_EQ(calls.last_iso.num_iso_packets, 65536 / 3072);
  // The transfer times out, yet each requested packet is still listed.
  EXPECT_EQ(packets.size(), static_cast<std::size_t>(65536 / 3072));
}

TEST(LibusbDevice, InterfaceThatCannotBeClaimedIsAnError) {
  FakeLibusb calls;
  calls.claim_result = LIBUSB_ERROR_BUSY;
  EXPECT_EQ(usb::MakeLibusbDevice(calls, nullptr, FakeHandle(), {}), nullptr);
  // The failed claim must also close the handle, since no device object exists to do it later.
  EXPECT_TRUE(calls.closed);
}

}  // namespace
