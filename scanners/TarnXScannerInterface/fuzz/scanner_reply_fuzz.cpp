// The scanner object's readers of reply data (status record, every configuration item's get,
// error details, diagnostics sizes and chunks) on hostile replies: a carrier answers every frame
// with a well-formed reply whose code and data come from the input.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <vector>

#include "TarnXScannerInterface/TarnXScanner.h"
#include "sim/usbscanner/frames.h"

namespace {

// Each frame written is answered at once with the next reply the input describes: a code byte
// (odd: success) and a length byte, then that many data bytes.
class ReplyingTransport : public tarnx::ScannerTransport {
 public:
  ReplyingTransport(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool connected() const override { return true; }
  bool PurgeInput() override {
    in_.clear();
    return true;
  }
  bool PurgeOutput() override { return true; }
  long Write(std::span<const std::uint8_t> f, int*) override {
    if (f.size() < 6) return static_cast<long>(f.size());
    std::uint8_t code = 0x10;
    std::vector<std::uint8_t> reply;
    if (at_ + 2 <= size_) {
      code = (data_[at_] & 1) ? 0x10 : data_[at_];
      const std::size_t len = std::min<std::size_t>(data_[at_ + 1], size_ - at_ - 2);
      reply.assign(data_ + at_ + 2, data_ + at_ + 2 + len);
      at_ += 2 + len;
    }
    const auto r = sim::usbscanner::ReplyFrame(f[1], f[2], code, reply);
    in_.insert(in_.end(), r.begin(), r.end());
    return static_cast<long>(f.size());
  }
  bool ReadBytes(std::uint8_t* buffer, std::size_t count, std::size_t* got) override {
    *got = std::min(count, in_.size());
    for (std::size_t i = 0; i < *got; ++i) {
      buffer[i] = in_.front();
      in_.pop_front();
    }
    return *got > 0;
  }
  void set_read_timeout(std::uint32_t) override {}

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::deque<std::uint8_t> in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader (each exchange opens the session's command mutex, which
  // costs more than the reading itself).
  ReplyingTransport carrier(data + 1, size - 1);
  tarnx::CTarnXScanner scanner(std::filesystem::path("/nonexistent"));
  scanner.comm().set_transport(&carrier);
  scanner.comm().set_mutex_name("kj-fuzz-tarnx");
  scanner.comm().retry_count = 1;
  scanner.comm().failure_pause_ms = 0;
  namespace I = tarnx::config_item;
  constexpr std::int32_t kItems[] = {I::kWidth,    I::kItem3D2C,   I::kMicrFont,
                                     I::kByteOrder, I::kDocumentFlow, I::kItem7D28,
                                     I::kTextCD23, I::kOcrDirective, I::kTextFD20};
  const std::uint8_t pick = data[0] % 12;
  if (pick < 9) {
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
