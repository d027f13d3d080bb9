// Synthetic firmware, FPGA and boot-loader images for one scanner model, written with the
// agent's manifest (entry, version, SHA-256, file), for tests and the demo. No real image is
// needed or used: the simulated scanner only records what it is sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim::usbscanner {

inline constexpr std::uint32_t kSyntheticFirmwareVersion = 0x07021300;
inline constexpr std::uint8_t kSyntheticFpgaVersion = 0x66;

struct SyntheticImages {
  std::filesystem::path folder;
  std::vector<std::uint8_t> fpga, firmware, boot;
};

// An Intel HEX record line for `data` at `address` (type 0 data, 1 end).
std::string HexLine(std::uint16_t address, const std::vector<std::uint8_t>& data, int type = 0);
std::string Sha256Hex(const std::vector<std::uint8_t>& data);

// Writes the images of `model` and manifest.txt into `folder` (created, emptied first). With
// `corrupt_fpga` the manifest's FPGA digest is wrong.
SyntheticImages WriteSyntheticImages(const std::filesystem::path& folder, std::uint8_t model = 1,
                                     bool corrupt_fpga = false);

}  // namespace sim::usbscanner
