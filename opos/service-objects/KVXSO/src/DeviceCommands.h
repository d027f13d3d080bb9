// The device's commands to the scanner outside a document: DirectIO and the self test, the
// configuration (Get/SetConfiguration and their variant forms), the overrides of the current
// document's record, port C (the scanner's printer or the device behind its pass-through port)
// and the terminal (VTC) update with the poll of its loader.
//
// Each command is a request: the member on the application's thread leaves its parameters under
// the command's lock, raises the request signal and waits; the worker takes the parameters under
// the same lock, talks to the scanner and leaves the answer there. self_test_code_ is written by
// CheckHealth before its request and read by the worker after it. terminal_update_mode_ is the
// worker's; vtc_status_ and vtc_version_ are written by the worker (vtc_status_ also by the
// recovery from a lost link) and read by the properties.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "KVXSO/ScannerLink.h"

namespace KVXSO {

class CDAZIDUZDevice;

class DeviceCommands {
 public:
  DeviceCommands(CDAZIDUZDevice& device, ScannerLink& link);
  DeviceCommands(const DeviceCommands&) = delete;
  DeviceCommands& operator=(const DeviceCommands&) = delete;

  // ---- Worker ----
  void DirectIoStep();
  void SelfTestStep();
  void GetConfigurationStep();
  void SetConfigurationStep();
  void OverrideStep();
  void PortCStep();
  void VtcUpdateStep();
  void VtcAbortStep();
  // While the terminal loader runs, its status replaces the scanner's.
  bool VtcStatusPoll();
  bool TerminalLoaderRunning() const { return terminal_update_mode_; }
  void SetTerminalLoaderRunning(bool running) { terminal_update_mode_ = running; }
  void MarkTerminalStatusUnknown() { vtc_status_ = -1; }

  // ---- Members (the application's thread); each answers the request's OPOS result ----
  std::int32_t CheckHealth(bool internal);
  std::int32_t DirectIo(std::uint8_t command, std::vector<std::uint8_t> data);
  std::vector<std::uint8_t> DirectIoAnswer();
  // Port C: mode 0 reads, 1 writes `out`, 2 writes `out` then reads up to `count` bytes within
  // `wait` ms. The answer stays for PortCRead and PortCData.
  std::int32_t PortC(std::int32_t mode, std::vector<std::uint8_t> out, std::int32_t wait,
                     std::int32_t count);
  std::vector<std::uint8_t> PortCAnswer();
  std::int32_t GetConfiguration(std::int32_t item, std::int32_t directive, std::int32_t option,
                                std::string* text, std::int32_t* bytes);
  std::int32_t SetConfiguration(std::int32_t item, std::int32_t directive,
                                const std::string& text, std::int32_t bytes);
  void SetConfigurationOption(std::int32_t option);
  std::int32_t VtcUpdate(const ScannerLink::VtcParameters& parameters);
  std::int32_t VtcUpdateAbort();
  // Overrides of the current document's IRN, amount and date (SetPropertyString 19003, 19011,
  // 19009).
  void SendOverRide(char type, std::u16string_view text);
  std::int32_t VtcStatus() const { return vtc_status_; }
  std::int32_t VtcVersion() const { return vtc_version_; }

  const std::array<int, 3>& DirectIoSignals() const { return sig_direct_io_; }
  const std::array<int, 3>& SelfTestSignals() const { return sig_self_test_; }
  const std::array<int, 3>& VtcSignals() const { return sig_vtc_; }
  const std::array<int, 3>& VtcAbortSignals() const { return sig_vtc_abort_; }
  const std::array<int, 3>& PortCSignals() const { return sig_port_c_; }
  const std::array<int, 3>& OverrideSignals() const { return sig_override_; }
  const std::array<int, 3>& GetConfigSignals() const { return sig_get_config_; }
  const std::array<int, 3>& SetConfigSignals() const { return sig_set_config_; }

 private:
  void SetFixedDocumentMode();
  void PrintBufferStep();
  void PassThroughStep();
  std::int32_t PortCExchange();
  std::int32_t Request(const std::array<int, 3>& triple);

  CDAZIDUZDevice& device_;
  ScannerLink& link_;
  std::int32_t self_test_code_ = 0;
  std::array<int, 3> sig_direct_io_{-1, -1, -1}, sig_self_test_{-1, -1, -1};
  // The DirectIO request: command and data in, answer out (under direct_io_mu_).
  std::mutex direct_io_mu_;
  std::uint8_t direct_io_command_ = 0;
  std::vector<std::uint8_t> direct_io_data_, direct_io_answer_;
  // A configuration request: item, directive, option, text and byte count in, text and byte
  // result out (under config_mu_).
  std::array<int, 3> sig_get_config_{-1, -1, -1}, sig_set_config_{-1, -1, -1};
  std::mutex config_mu_;
  std::int32_t config_item_ = 0, config_directive_ = 0, config_option_ = 0, config_bytes_ = 0;
  std::string config_text_;
  std::array<int, 3> sig_override_{-1, -1, -1};
  std::mutex override_mu_;  // guards the override's type and text
  char override_type_ = 0;
  std::string override_text_;
  // Port C: the request (mode 0 read, 1 write, 2 write then read; the wait and read count; the
  // out-going bytes) and the last answer, under port_c_mu_.
  std::array<int, 3> sig_port_c_{-1, -1, -1};
  std::mutex port_c_mu_;
  std::int32_t port_c_mode_ = 0, port_c_wait_ = 0, port_c_read_count_ = 0;
  std::vector<std::uint8_t> port_c_out_, port_c_answer_;
  // The terminal update: the request's texts (under vtc_mu_), whether the scanner runs its
  // terminal loader, VtcUpdateStatus (19033) and VtcVersion (19034).
  std::array<int, 3> sig_vtc_{-1, -1, -1}, sig_vtc_abort_{-1, -1, -1};
  std::mutex vtc_mu_;
  ScannerLink::VtcParameters vtc_parameters_;
  bool terminal_update_mode_ = false;
  std::atomic<std::int32_t> vtc_status_{0}, vtc_version_{0};
};

}  // namespace KVXSO
