/*
 * Picks single results out of a scanner reply whose byte 0 gives the length of the data after it.
 * Each reader that takes a whole reply checks that length before it touches the data, and reports
 * a reply that is too short as an empty optional or false. The OCR readers also check against the
 * size of the zone's arrays, before anything is copied.
 */
#include "ReplyReaders.h"

#include <cstring>

#include "ByteOrder.h"
#include "TarnScannerInterface/TarnScanner.h"

namespace tarn {

std::optional<std::span<const std::uint8_t>> StripeTrackBits(const std::uint8_t* reply) {
  const std::size_t m = reply[0];
  const std::size_t length = m >= 3 ? reply[3] : 0;
  // A zero length is tested first, which also covers `m` below 3, so `m - 3` cannot wrap. With m =
  // 10 the track may be at most 7 bytes.
  if (length == 0 || length > m - 3) return std::nullopt;
  return std::span<const std::uint8_t>(reply + 4, length);
}

std::optional<std::size_t> OcrResultLength(const std::uint8_t* reply) {
  if (reply[0] < 2) return std::nullopt;
  const std::size_t length = Le16(reply + 1);
  if (length >= OcrZone{}.text.size()) return std::nullopt;
  return length;
}

bool TakeOcrText(const std::uint8_t* reply, std::size_t length, OcrZone& zone) {
  // The extra byte is data byte 0, which stands before the text. A length equal to the array size
  // is refused because the terminator needs a place.
  if (length >= zone.text.size() || reply[0] < length + 1) return false;
  std::memcpy(zone.text.data(), reply + 2, length);
  zone.text[length] = 0;
  zone.result_length = static_cast<std::uint32_t>(length);
  return true;
}

bool TakeOcrConfidences(const std::uint8_t* reply, std::size_t length, OcrZone& zone) {
  if (length > zone.confidences.size() || reply[0] < length) return false;
  for (std::size_t i = 0; i < length; ++i) zone.confidences[i] = reply[1 + i];
  return true;
}

std::int32_t PrinterResult(std::uint8_t b) {
  if (b == 0 || b == 0x11 || b == 0x13) return code::kSuccess;
  if (b < 0xC0) return code::kPrinterFatal;
  // Paper out, head open, voltage, cutter, head hot, head wait: the lowest bit set wins.
  for (int bit = 0; bit < 6; ++bit) {
    // 0xC6 has bits 1 and 2 set and gives kPaperOut + 1; 0xC0 has none of the six and ends as
    // success.
    if (b & (1u << bit)) return code::kPaperOut + bit;
  }
  return code::kSuccess;
}

std::optional<std::uint8_t> PrintLineStatus(const std::uint8_t* reply) {
  if (reply[0] < 2) return std::nullopt;
  return reply[2];
}

}  // namespace tarn
