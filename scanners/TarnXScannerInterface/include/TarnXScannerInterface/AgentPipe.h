// The newer driver's link to the scanner through the agent's command pipe: the transport of the
// command exchange (ScannerComm) over the pipe, and the raw reads outside the exchange.
//
// Waiting for reply bytes polls the pipe 100 times, sleeping the read time-out / 100 between
// polls (/ 10 the first time in the object's life: the presence check of the first connect may
// take ten read time-outs). Stale bytes are drained before every frame. Sleeps go through the
// process clock.
//
// Thread safety: the scanner object's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TarnXScannerInterface/ScannerComm.h"
#include "platform/base/status.h"

namespace tarnx {

// Largest raw read a caller may ask for, and the most bytes an open-ended read takes.
inline constexpr std::size_t kMaxRawRead = 4096;
inline constexpr std::size_t kOpenEndedLimit = 1025;

class AgentPipeTransport : public ScannerTransport {
 public:
  AgentPipeTransport() = default;
  ~AgentPipeTransport() override;
  AgentPipeTransport(const AgentPipeTransport&) = delete;
  AgentPipeTransport& operator=(const AgentPipeTransport&) = delete;

  // Opens the pipe by the name the agent gave ("\\.\pipe\Command_Pipe..."); the earlier
  // connection is closed first. False (traced with the name) when it cannot be opened.
  bool SetConnectionHandle(const std::string& name);
  void CloseConnection();
  // Takes over a connected descriptor (a socket pair's end in tests); closed with the link.
  void Attach(int fd) {
    CloseConnection();
    fd_ = fd;
  }

  bool connected() const override { return fd_ >= 0; }
  bool PurgeInput() override;  // the drain
  bool PurgeOutput() override { return connected(); }
  long Write(std::span<const std::uint8_t> bytes, int* error) override;
  bool ReadBytes(std::uint8_t* buffer, std::size_t count, std::size_t* got) override;
  void set_read_timeout(std::uint32_t milliseconds) override { read_timeout_ms_ = milliseconds; }
  std::uint32_t read_timeout() const { return read_timeout_ms_; }

  // True once at least `count` bytes wait in the pipe (about one read time-out at most).
  bool WaitForPipeData(std::size_t count);

  // `count` raw bytes (1..4096): 20001 when they do not come.
  [[nodiscard]] kj::base::StatusOr<std::vector<std::uint8_t>> ReadRawBytes(std::size_t count);
  // A raw block: `length` bytes (1..4096), or with length 0 what the scanner sends, at most
  // 1025 bytes, ended by a wait that brings nothing after at least one byte (after two bytes
  // each wait is 100 ms). 20001 when no byte came.
  [[nodiscard]] kj::base::StatusOr<std::vector<std::uint8_t>> ReadRawBlock(std::size_t length);

 private:
  int fd_ = -1;
  std::uint32_t read_timeout_ms_ = 2000;
  bool first_wait_ = true;
  std::vector<std::uint8_t> drain_;
};

}  // namespace tarnx
