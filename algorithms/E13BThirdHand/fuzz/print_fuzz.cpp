// PrintLine under any request a caller could make: texts of any bytes and length, settings at and
// past their limits. It must refuse or print, never crash, and never allocate past its bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "e13b_third_hand/third_hand.h"
#include "kj_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kj::fuzz::Input in(data, size);
  e13b_third_hand::LineRequest r;
  r.style = static_cast<e13b_third_hand::Style>(in.Byte() % 4);
  r.seed = in.U32();
  r.share = in.Byte() / 200.0;
  r.over = in.Byte() / 100.0;
  r.vary = (in.Byte() & 1) != 0;
  r.want_image = (in.Byte() & 1) != 0;
  static const int kDpis[] = {49, 50, 100, 300, 1201};  // 1200 itself: the unit tests
  r.dpi = in.Near(kDpis, 250, 1);
  r.want_waveform = (in.Byte() & 1) != 0;
  static const int kRates[] = {999, 1000, 9042, 27126, 1000001};  // a megahertz only to be refused
  r.sample_rate_hz = in.Near(kRates, 250, 2);
  static const int kSpeeds[] = {0, 1, 10, 500, 501};
  r.speed_ips = in.Near(kSpeeds, 250, 1);
  const std::size_t length = in.Byte() % 5;  // a few places: every path, little time
  for (std::size_t i = 0; i < length && in.left() > 0; ++i)
    r.text.push_back(static_cast<char>(in.Byte()));
  auto printed = e13b_third_hand::PrintLine(r);
  if (printed.ok()) {
    auto bytes = e13b_third_hand::ToSignedBytes(printed->samples, 1.0);
    if (bytes.size() != printed->samples.size()) __builtin_trap();
  }
  return 0;
}
