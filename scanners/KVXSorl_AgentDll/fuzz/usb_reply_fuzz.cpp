// The link reading hostile bytes from the command IN endpoint: a device that answers every
// request with the fuzz input (in the read sizes the link asks for). Every reading path of the
// link runs: the full open, local commands, register and memory reads, counters; and the
// franker's answers (flags and answer bytes) through a print, a read-back and a settle.
#include <cstring>

#include "KVXSorl_AgentDll/PrinterModule.h"
#include "KVXSorl_AgentDll/UsbLink.h"
#include "platform/win/clock.h"

namespace {

namespace usb = platform::devices::usb;

class HostileDevice : public usb::UsbDevice {
 public:
  HostileDevice(const std::uint8_t* d, std::size_t n) : data_(d), size_(n) {}
  const usb::UsbDeviceInfo& info() const override { return info_; }
  std::optional<usb::EndpointInfo> Endpoint(std::uint8_t a) const override {
    if (a == 0x01 || a == 0x81) return usb::EndpointInfo{a, usb::kTransferBulk, 64};
    return usb::EndpointInfo{a, usb::kTransferIsochronous, 512};
  }
  usb::UsbResult BulkWrite(std::uint8_t, std::span<const std::uint8_t> b, std::uint32_t,
                           std::size_t* w) override {
    *w = b.size();
    return usb::UsbResult::kOk;
  }
  usb::UsbResult BulkRead(std::uint8_t, std::span<std::uint8_t> b, std::uint32_t,
                          std::size_t* got) override {
    *got = 0;
    if (pos_ >= size_) return usb::UsbResult::kTimeout;
    // The first input byte picks how many bytes each read hands over (1..64).
    const std::size_t step = size_ > 0 ? (data_[0] % 64) + 1 : 1;
    const std::size_t n = std::min({b.size(), size_ - pos_, step});
    std::memcpy(b.data(), data_ + pos_, n);
    pos_ += n;
    *got = n;
    return usb::UsbResult::kOk;
  }
  usb::UsbResult IsoRead(std::uint8_t, std::span<std::uint8_t>, std::uint32_t,
                         std::vector<usb::IsoPacket>*) override {
    return usb::UsbResult::kNoDevice;
  }
  void Abort(std::uint8_t) override {}
  usb::UsbResult SetAlternateSetting(int) override { return usb::UsbResult::kOk; }
  usb::UsbResult ResetPort() override { return usb::UsbResult::kOk; }
  usb::UsbResult ControlWrite(const usb::ControlRequest&, std::span<const std::uint8_t>,
                              std::uint32_t) override {
    return usb::UsbResult::kOk;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  usb::UsbDeviceInfo info_{"usb:fuzz", 0, 0, 0};
};

class HostileBus : public usb::UsbBus {
 public:
  HostileBus(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  usb::UsbResult Enumerate(std::vector<usb::UsbDeviceInfo>* v) override {
    v->clear();
    return usb::UsbResult::kOk;
  }
  std::unique_ptr<usb::UsbDevice> Open(const std::string&) override {
    return std::make_unique<HostileDevice>(d_, n_);
  }
  void SetHotplugHandler(HotplugHandler) override {}

 private:
  const std::uint8_t* d_;
  std::size_t n_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HostileBus bus(data, size);
  kvxsorl::UsbLink link(&bus);
  if (link.Open("usb:fuzz", kvxsorl::kOpenCommandOnly) != 0) return 0;
  std::uint8_t reply[64];
  std::size_t max = sizeof reply;
  const std::uint8_t sub = 20;
  link.LocalCommand(kvxsorl::kLocal, &sub, 1, reply, &max);
  std::uint8_t value = 0;
  link.RegisterRead(3, &value);
  std::uint8_t memory[600];
  link.MemoryRead(0x7E00, sizeof memory, memory);
  link.CounterRead(kvxsorl::kFeedCounter);
  kvxsorl::ExchangeBuffer b;
  b.request[0] = 0x02;
  b.request_length = 6;
  link.Exchange(b);

  // The franker's waits cost no time here.
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use(clock);
  kvxsorl::PrinterModule printer;
  if (printer.Attach(0x13, &link) == 0) {
    printer.Print(0x69, 1, std::vector<std::uint8_t>(25, 'x'));
    printer.ReadAnswer(0x6A, 2, {16});
    printer.Settle(true);
  }
  return 0;
}
