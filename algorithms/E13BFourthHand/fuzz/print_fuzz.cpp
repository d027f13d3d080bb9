// Requests built from hostile bytes: settings anywhere (out of range, not a number), texts of any
// bytes. A request that passes the checks is drawn only when it is small, so that each input stays
// quick; the checks themselves see every value.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "e13b_fourth_hand/fourth_hand.h"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  double Double() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | Byte();
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // A value in a plausible range, or now and then the raw bits.
  double Setting(double lo, double hi) {
    const std::uint8_t mode = Byte();
    if (mode < 16) return Double();
    return lo + (hi - lo) * (Byte() / 255.0) * 1.2 - (hi - lo) * 0.1;
  }
  std::string Rest(std::size_t max) {
    std::string s;
    while (pos_ < size_ && s.size() < max) s.push_back(static_cast<char>(data_[pos_++]));
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace e13b_fourth_hand;
  Bytes in(data, size);
  LineRequest req;
  req.style = static_cast<Style>(in.Byte() % 4);  // 3 is not a style
  req.seed = in.Byte();
  req.share = in.Setting(0, 1);
  req.over = in.Setting(0, 2);
  req.vary = (in.Byte() & 1) != 0;
  const std::uint8_t want = in.Byte();
  req.want_image = (want & 1) != 0;
  req.want_waveform = (want & 2) != 0;
  req.dpi = in.Setting(50, 300);
  req.sample_rate_hz = in.Setting(1000, 60000);
  req.speed_ips = in.Setting(5, 200);
  req.unit_peak = in.Setting(1, 200);
  req.text = in.Rest(300);

  // The checks alone (nothing drawn) for every request.
  LineRequest bare = req;
  bare.want_image = false;
  bare.want_waveform = false;
  auto checked = PrintLine(bare);
  if (!checked.ok() || req.text.size() > 3) return 0;
  auto line = PrintLine(req);
  if (!line.ok()) return 0;
  if (line->image.pixels.size() !=
      static_cast<std::size_t>(line->image.width) * static_cast<std::size_t>(line->image.height)) {
    __builtin_trap();
  }
  (void)ToSignedBytes(line->samples, in.Setting(0, 4));
  return 0;
}
