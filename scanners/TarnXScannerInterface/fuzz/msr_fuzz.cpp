// The stripe decoder and parser on hostile track bytes: the first input byte chooses the track
// and whether the fields are parsed; the rest are the raw bits, then also a track text.
#include <cstddef>
#include <cstdint>

#include "TarnXScannerInterface/Msr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  tarnx::MsrStore msr;
  msr.Reset();
  msr.SetParseFlag((data[0] & 4) != 0);
  const int track = data[0] % 3;
  (void)msr.StoreRaw(track, data + 1, size - 1);
  (void)msr.StoreRaw(2, data + 1, size - 1);  // the track-3 fallback path
  msr.SetParseFlag(true);
  msr.StoreText(track, reinterpret_cast<const char*>(data + 1), size - 1);
  msr.SetCurrentTrack(track);
  (void)msr.PrimaryAccountNumber();
  return 0;
}
