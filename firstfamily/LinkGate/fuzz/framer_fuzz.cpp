// Fuzz target for the command-pipe framer: the input is cut into reads (first byte of each
// chunk gives its size) and header bodies are served from the same input. Every packet must be
// made only of bytes the receiver was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framer.h"

namespace {

class Sink : public linkgate::Receiver::Sink {
 public:
  Sink(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void Packet(std::int32_t kind, std::vector<std::uint8_t> bytes, std::size_t block) override {
    if (kind < 1 || kind > 4 || bytes.empty() || block == 0 || block > bytes.size()) std::abort();
    if (block > linkgate::kReceiveBufferSize) std::abort();
  }
  bool ReadBody(std::span<std::uint8_t> out) override {
    if (out.size() > linkgate::kMaxHeaderBody) std::abort();
    if (size_ - pos_ < out.size()) return false;
    std::memcpy(out.data(), data_ + pos_, out.size());
    pos_ += out.size();
    return true;
  }
  bool Connected() override { return true; }
  std::size_t pos_ = 0;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  linkgate::Receiver receiver;
  Sink sink(data, size);
  while (sink.pos_ < size) {
    const std::size_t want = 1 + data[sink.pos_++] % linkgate::kReadSize;
    const std::size_t n = std::min(want, size - sink.pos_);
    std::span<std::uint8_t> space = receiver.ReadSpace();
    if (space.size() != linkgate::kReadSize) std::abort();
    std::memcpy(space.data(), data + sink.pos_, n);
    sink.pos_ += n;
    receiver.Received(n, sink);
    if (receiver.carried() >= 19) std::abort();
  }
  return 0;
}
