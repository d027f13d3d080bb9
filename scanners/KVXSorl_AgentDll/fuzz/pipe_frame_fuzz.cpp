// The pipe server's frame input: hostile bytes assembled into frames and interpreted against a
// simulated scanner (memory items, component queries, data items and read-back included).
#include <memory>
#include <vector>

#include "KVXSorl_AgentDll/CommandPipe.h"
#include "sim/usbscanner/sim_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sim::usbscanner::SimUsbBus bus;
  static std::shared_ptr<sim::usbscanner::SimScanner> scanner = [] {
    auto s = std::make_shared<sim::usbscanner::SimScanner>(sim::usbscanner::Identity{});
    s->set_keep_log(false);
    s->Script(0x7F, [](const std::vector<std::uint8_t>&, std::uint8_t*) {
      return std::vector<std::uint8_t>{};
    });
    bus.Plug(s);
    return s;
  }();
  static kvxsorl::UsbLink link(&bus);
  if (link.Open("usb:sim-1", kvxsorl::kOpenWithData) != 0) return 0;
  kvxsorl::StatusWord status;
  status.Set(size > 0 && (data[0] & 1) ? 9 : 2);
  kvxsorl::CommandInterpreter interp(&link, &status, {static_cast<std::uint8_t>(size > 1 ? data[1] % 8 : 1), 0, 0, 0});
  kvxsorl::FrameAssembler assembler;
  static const std::vector<std::uint8_t> kRejectedFrame =
      tarnx::EncodeReplyFrame(0, 0, kvxsorl::kRejected, {});
  assembler.Feed(data, size, [&](const std::uint8_t* f, std::size_t n) {
    if (n > kvxsorl::kLongestAnnouncedFrame) __builtin_trap();
    const std::uint64_t sent_before = scanner->frames_received();
    const auto reply = interp.Interpret(f, n);
    if (reply.size() > 6 + 255) __builtin_trap();
    // A frame over the limit is refused as a bad frame and never reaches the exchange.
    if (n > kvxsorl::kMaxRequestFrame &&
        (reply != kRejectedFrame || scanner->frames_received() != sent_before)) {
      __builtin_trap();
    }
  });
  return 0;
}
