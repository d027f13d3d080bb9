// The command exchange reading hostile reply bytes: the input is everything the scanner sends.
// Every exchange must end with a result code, never read past the reply buffer, never loop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <unistd.h>

#include "TarnXScannerInterface/ScannerComm.h"
#include "platform/win/sync.h"

namespace {

// Hands out the fuzz input as the scanner's byte stream.
class MemoryTransport : public tarnx::ScannerTransport {
 public:
  MemoryTransport(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool connected() const override { return true; }
  bool PurgeInput() override { return true; }  // keep the scripted stream
  bool PurgeOutput() override { return true; }
  long Write(std::span<const std::uint8_t> bytes, int*) override {
    return static_cast<long>(bytes.size());
  }
  bool ReadBytes(std::uint8_t* buffer, std::size_t count, std::size_t* got) override {
    *got = std::min(count, size_ - pos_);
    if (*got > 0) std::memcpy(buffer, data_ + pos_, *got);
    pos_ += *got;
    return *got > 0;
  }
  void set_read_timeout(std::uint32_t) override {}

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tarnx::DecodeReplyFrame(std::span<const std::uint8_t>(data, size));
  MemoryTransport transport(data, size);
  tarnx::ScannerComm comm(&transport);
  comm.failure_pause_ms = 0;
  static const std::string mutex = "kj-fuzz-cmdmutex-" + std::to_string(::getpid());
  // Held open for the whole run, so each exchange opens it instead of making it anew.
  static const auto keep = platform::win::Mutex::Create(mutex);
  comm.set_mutex_name(mutex);
  std::uint8_t reply[tarnx::kReplyBufferSize];
  // The first byte of the input picks the command, so command 0 and the id rules are reached.
  const std::uint8_t command = size > 0 ? data[0] % 4 == 0 ? 0 : 0x22 : 0x22;
  (void)comm.IssueCommand(command, nullptr, 0, reply);
  (void)comm.IssueCommand(0x22, nullptr, 0, nullptr);
  return 0;
}
