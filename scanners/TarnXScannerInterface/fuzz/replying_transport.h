// A scanner transport for the fuzz targets: every frame written is answered at once with the
// next reply the input describes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "TarnXScannerInterface/ScannerComm.h"
#include "sim/usbscanner/frames.h"

namespace tarnx_fuzz {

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

}  // namespace tarnx_fuzz
