// ProcessCmd and SIData on hostile client data: the command or item, its qualifier or value and
// the pvData block (a byte array or a text) come from the input, and the scanner's replies from
// the rest of it. No call may crash, hang or let an exception out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kvxcommon/KVXScannerData.h"
#include "TarnXScannerInterface/TarnXDispatch.h"
#include "platform/win/clock.h"
#include "replying_transport.h"

namespace {

struct NoEvents final : tarnx::DriverEvents {
  void OnScannerDisconnected() override {}
  void OnLaunchButtonPressed() override {}
};

std::int32_t Le32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                   std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Surface, identifier, qualifier, value, data kind, data length (16 bits); then the data and
  // the replies.
  constexpr std::size_t kHead = 13;
  if (size < kHead) return 0;
  const std::uint8_t surface = data[0] % 3;
  const std::uint8_t id = data[1];
  const std::int32_t q = Le32(data + 2), v = Le32(data + 6);
  const std::uint8_t kind = data[10] % 3;
  const std::size_t n = std::min<std::size_t>(data[11] | data[12] << 8, size - kHead);
  const std::uint8_t* block = data + kHead;
  // The card-swipe test waits for 25 swipes without a time limit, as the scanner decides.
  if (surface == 0 && id == KVXScannerLib::SI_RUN_TEST_CODE) return 0;

  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride on_clock(clock);
  tarnx_fuzz::ReplyingTransport carrier(block + n, size - kHead - n);
  tarnx::CTarnXScanner scanner(std::filesystem::path("/nonexistent"));
  scanner.comm().set_transport(&carrier);
  scanner.comm().set_mutex_name("kj-fuzz-tarnx-dispatch");
  scanner.comm().retry_count = 1;
  scanner.comm().failure_pause_ms = 0;
  NoEvents events;

  platform::com::Variant pv;
  if (kind == 1) {
    pv = platform::com::Variant::Bytes(std::span(block, n));
  } else if (kind == 2) {
    pv = platform::com::Variant::Str(
        platform::com::Bstr::FromAnsi(std::string_view(reinterpret_cast<const char*>(block), n)));
  }
  std::int32_t value = 0;
  if (surface == 0) {
    tarnx::RunCommand(scanner, events, static_cast<KVXScannerLib::enScannerCmds>(id), q, v, &pv);
  } else if (surface == 1) {
    tarnx::GetItem(scanner, events, static_cast<KVXScannerLib::enSIDataEnum>(id), q, &pv, &value);
  } else {
    tarnx::PutItem(scanner, events, static_cast<KVXScannerLib::enSIDataEnum>(id), q, &pv, v);
  }
  return 0;
}
