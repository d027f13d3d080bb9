// The scanner object's readers of reply data (status record, every configuration item's get,
// error details, diagnostics sizes and chunks, the print line's printer status, the printer
// status, the endorser's dot count after a move) on hostile replies: a carrier answers every frame
// with a well-formed reply whose code and data come from the input.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <vector>

#include "TarnXScannerInterface/TarnXScanner.h"
#include "platform/win/clock.h"
#include "replying_transport.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader (each exchange opens the session's command mutex, which
  // costs more than the reading itself).
  tarnx_fuzz::ReplyingTransport carrier(data + 1, size - 1);
  tarnx::CTarnXScanner scanner(std::filesystem::path("/nonexistent"));
  scanner.comm().set_transport(&carrier);
  scanner.comm().set_mutex_name("kj-fuzz-tarnx");
  scanner.comm().retry_count = 1;
  scanner.comm().failure_pause_ms = 0;
  namespace I = tarnx::config_item;
  constexpr std::int32_t kItems[] = {I::kWidth,    I::kItem3D2C,   I::kMicrFont,
                                     I::kByteOrder, I::kDocumentFlow, I::kItem7D28,
                                     I::kTextCD23, I::kOcrDirective, I::kTextFD20};
  // The print line pauses before each chunk and the move waits for the done bit: no real time.
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride on_clock(clock);
  const std::uint8_t pick = data[0] >= 0xF0 ? 12 + (data[0] - 0xF0) % 3 : data[0] % 12;
  if (pick == 12) {
    const std::vector<std::uint8_t> line(600, 'L');
    scanner.TarnX_PrintLine(line).IgnoreError();
  } else if (pick == 13) {
    scanner.TarnX_PrinterStatus().status().IgnoreError();
  } else if (pick == 14) {
    tarnx::MoveDocumentOptions o;
    o.endorsing = true;
    o.franking = true;
    o.frank_region_override = true;
    scanner.TarnX_MoveDocument(o).IgnoreError();
  } else if (pick < 9) {
    KVXScannerLib::stConfigOpts o{};
    o.lConfigItem = kItems[pick];
    scanner.GetConfig(o).status().IgnoreError();
  } else if (pick == 9) {
    scanner.TarnX_ReadStatus().IgnoreError();
    scanner.TarnX_ReadStatus().IgnoreError();
  } else if (pick == 10) {
    scanner.TarnX_GetErrorDetails(1).status().IgnoreError();
  } else {
    const std::uint8_t request[] = {0x7E, 0x7E, 0};
    scanner.SetMaxReadChunk(1 + data[0] / 12).IgnoreError();
    scanner.TarnX_GetDiagnostics(request).status().IgnoreError();
  }
  return 0;
}
