// Readers of the older family's reply data, apart from the exchange so that hostile replies can be
// fed to them directly. Each takes the reply as the exchange leaves it (byte 0 the data length m,
// then the m data bytes, in a buffer of 256) and refuses what the reply does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "TarnScannerInterface/OcrZones.h"

namespace tarn {

// Command 89: data byte 2 is the track's length, its bits follow.
std::optional<std::span<const std::uint8_t>> StripeTrackBits(const std::uint8_t* reply);

// Command 71, sub-code 4: the length of a zone's text (data bytes 0-1); none when the reply does
// not hold it or the text and its terminator would not fit the zone.
std::optional<std::size_t> OcrResultLength(const std::uint8_t* reply);
// Sub-code 5: `length` characters from data byte 1, and a terminator; sub-code 6: `length`
// confidences from data byte 0. False (the zone unchanged) when the reply is shorter.
bool TakeOcrText(const std::uint8_t* reply, std::size_t length, OcrZone& zone);
bool TakeOcrConfidences(const std::uint8_t* reply, std::size_t length, OcrZone& zone);

// Byte 1 of a print-line reply: 16 when the chunk was taken, else the printer's fault code.
std::int32_t PrinterResult(std::uint8_t status);
// The printer-status byte of a print-line reply, or none when the reply has no byte 1.
std::optional<std::uint8_t> PrintLineStatus(const std::uint8_t* reply);

}  // namespace tarn
