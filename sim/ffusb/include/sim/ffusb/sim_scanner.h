// A simulated first-family check scanner behind its USB kernel driver: one device interface of
// the driver's class with its command pipe ("QK") and data pipe ("DM"), the driver's control
// codes, and the firmware's answers to the commands the port modules send. It is a back end of
// the driver seam (platform/devices/ff_driver.h); install it with SetProcessDriver.
//
// Firmware answers (bytes towards the host on the command pipe):
//   DLE DC4 7 n                 a status block: the four status bytes
//   DLE DC4 8 01 03 14 01 06 02 08   "7" "0" 00 (clear done)
//   GS g 2 00 nL nH             "_" + the counter in decimal + 00
//   GS g 0 00 nL nH             resets the counter; no answer
//   GS I n                      identity (see SetIdentity): n 1-3 one raw byte; 0x20, 0x21 a
//                               six-byte "=" reply; 0x41-0x44 and 0x70 "_" replies
//   ESC ( s 04 00 31 41 wL wH   "{" "S" "A" + the 16-character device check answer + 00
//   GS ( G / GS ( z / GS ( H    taken without an answer
// Anything else is refused: its first byte is dropped and counted (Refused()). A status block
// goes out on its own when the status changes while a pipe is open (automatic status).
//
// Faults: unplug and replug (removal and arrival reach the change handler), pipe opens that fail
// with "not found", an old driver version, a driver that is not ready, a link byte with bit 0
// clear, silence (no answers), a wrong device check answer, raw bytes and header blocks pushed to
// the host, and reads cut into small pieces.
//
// Thread safety: every member from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/ff_driver.h"

namespace sim::ffusb {

namespace drv = platform::devices::ffdriver;

// The interface path our simulated device has (Windows style, as the real driver's are).
inline constexpr char kDefaultPath[] =
    "\\\\?\\usb#vid_04b8&pid_0e01#sim0001#{5dd901c0-bcf4-11d1-9738-008029e6a5b3}";

class SimScanner final : public drv::Driver, public std::enable_shared_from_this<SimScanner> {
 public:
  static std::shared_ptr<SimScanner> Create(std::string path = kDefaultPath);
  ~SimScanner() override;

  // Driver seam.
  std::int32_t Interfaces(std::vector<std::string>* paths) override;
  std::int32_t OpenPipe(const std::string& path, std::string_view pipe,
                        std::unique_ptr<drv::Pipe>* out) override;
  void SetChangeHandler(ChangeHandler handler) override;

  const std::string& path() const { return path_; }

  // Plugging. Unplug ends every open pipe (its reads return at once) and reports the removal.
  void Unplug();
  void Replug();
  bool plugged() const;

  // Device state.
  // Four status bytes as the device sends them; false (nothing changes) unless they form a
  // status block (first byte & 0x93 == 0x10, the others & 0x90 == 0).
  bool SetStatus(const std::uint8_t bytes[4]);
  void SetCounter(std::uint16_t number, std::uint32_t value);
  std::uint32_t Counter(std::uint16_t number) const;
  // The bytes an identity request n answers with (without the reply's first byte and its
  // closing 00 for the "=" and "_" replies; the single byte for n 1-3).
  void SetIdentity(std::uint8_t n, std::vector<std::uint8_t> bytes);
  // Sends the "7#" hold report (eight bytes, byte 5 '1' or '0').
  void SendHoldReport(bool hold);

  // Driver faults.
  void FailNextOpens(int count);
  void SetDriverVersion(std::uint32_t version);
  void SetDriverReady(bool ready);
  void SetLinkByte(std::uint8_t link);
  // The link control code fails (the link state cannot be read).
  void SetLinkUnreadable(bool unreadable);
  void SetSilent(bool silent);
  void SetWrongDeviceCheck(bool wrong);
  // Reads of the command pipe hand out at most `n` bytes (0: no limit).
  void SetReadChunk(std::size_t n);
  // Bytes towards the host on the command pipe, and on the data pipe.
  void Inject(const std::vector<std::uint8_t>& bytes);
  void InjectData(const std::vector<std::uint8_t>& bytes);

  // What the host did.
  std::vector<std::vector<std::uint8_t>> Commands() const;  // every command taken, in order
  std::vector<std::uint32_t> ControlCodes() const;          // every control code, in order
  std::size_t Refused() const;
  int real_time_brackets() const;  // completed 02 00 ... 00 00 pairs
  int open_pipes() const;
  // The last time-out control set 0, 500, 0, 500 ms.
  bool timeouts_set() const;

 private:
  class SimPipe;
  friend class SimPipe;
  explicit SimScanner(std::string path);

  std::int32_t Read(std::uint64_t generation, const std::atomic<bool>* closed, bool data,
                    std::uint32_t timeout_ms,
                    std::uint8_t* buffer, std::size_t size, std::size_t* got);
  std::int32_t Write(std::uint64_t generation, const std::uint8_t* bytes, std::size_t size,
                     std::size_t* written);
  std::int32_t Control(std::uint64_t generation, std::uint32_t code,
                       const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                       std::size_t out_size, std::size_t* returned);
  void RunCommandsLocked();
  void AnswerLocked(const std::vector<std::uint8_t>& command);
  void SendLocked(const std::vector<std::uint8_t>& bytes);
  void Notify(bool arrived);

  const std::string path_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool plugged_ = true;
  std::uint64_t generation_ = 1;
  bool timeouts_set_ = false;
  std::deque<std::uint8_t> to_host_;
  std::deque<std::uint8_t> to_host_data_;
  std::vector<std::uint8_t> pending_;
  std::uint8_t status_[4] = {0x14, 0x00, 0x00, 0x0F};
  std::map<std::uint16_t, std::uint32_t> counters_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> identity_;
  int fail_opens_ = 0;
  std::uint32_t driver_version_ = 0x0310;
  bool driver_ready_ = true;
  std::uint8_t link_byte_ = 0x01;
  bool link_unreadable_ = false;
  bool silent_ = false;
  bool wrong_check_ = false;
  std::size_t read_chunk_ = 0;
  bool real_time_on_ = false;
  int real_time_brackets_ = 0;
  int open_pipes_ = 0;
  std::size_t refused_ = 0;
  std::vector<std::vector<std::uint8_t>> commands_;
  std::vector<std::uint32_t> control_codes_;

  std::mutex handler_mu_;
  ChangeHandler handler_;
};

}  // namespace sim::ffusb
