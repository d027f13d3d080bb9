// The franker (endorsement printer) of an open device. The agent feeds the driver's print data
// to the franker itself through local sub-command 22, at most 11 bytes a frame, with the
// franker's software flow control (XON 0x11 / 0xC0 ready, XOFF 0x13 busy), and keeps the
// franker's answer bytes in a 16-byte ring for the driver to read back.
//
// Thread safety: used by the pipe thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "KVXSorl_AgentDll/ScannerModule.h"
#include "KVXSorl_AgentDll/UsbLink.h"

namespace kvxsorl {

enum FlowCode : int {
  kFlowNothing = -2005,
  kFlowFailure = -2004,
  kFlowBusy = -2003,
  kFlowReady = -2002,
  kFlowReset = -2001,
  kFlowError = -2000,
};

enum PrinterState : std::uint32_t {
  kNoFranker = 0,
  kFrankerIdle = 2,
  kFrankerSending = 5,
  kFrankerPending = 7,
};

class PrinterModule : public DeviceModule {
 public:
  // Print bytes per franker frame.
  static constexpr std::size_t kChunk = 11;
  static constexpr int kBusyPolls = 200;

  // `printer_byte` is byte 16 of the hardware configuration record. 0 or -19.
  int Attach(std::uint8_t printer_byte, UsbLink* link);
  // One franker frame: v, then the print bytes. Returns the reply code.
  int Exchange(std::uint8_t v, const std::uint8_t* bytes, std::size_t n);
  // True when no job is left pending.
  bool Settle(bool wait);
  // Command 0x69 (print data) and 0x6A (read answer): the reply frame for the request.
  std::vector<std::uint8_t> Print(std::uint8_t cmd, std::uint8_t id,
                                  const std::vector<std::uint8_t>& data);
  std::vector<std::uint8_t> ReadAnswer(std::uint8_t cmd, std::uint8_t id,
                                       const std::vector<std::uint8_t>& data);

  std::uint32_t state() const { return state_; }
  int flow() const { return flow_; }
  std::uint8_t StatusByte() const;
  std::size_t ring_count() const { return count_; }

  void PushRing(const std::uint8_t* bytes, std::size_t n);
  std::vector<std::uint8_t> PopRing(std::size_t m);

 private:
  std::uint32_t state_ = kNoFranker;
  UsbLink* link_ = nullptr;
  bool confirm_sent_ = false;
  int flow_ = kFlowNothing;
  std::uint8_t flags_ = 0;
  std::array<std::uint8_t, 16> ring_{};
  std::size_t position_ = 0;  // next position to write
  std::size_t count_ = 0;
};

}  // namespace kvxsorl
