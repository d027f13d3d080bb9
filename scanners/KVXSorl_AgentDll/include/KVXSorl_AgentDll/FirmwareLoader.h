// Firmware and FPGA images and their loading into a scanner.
//
// The images are data files beside a manifest ("manifest.txt" in the image folder), one line per
// image: entry number, version (hex), SHA-256 of the file (hex), file name. Entry 0 is the boot
// loader (Intel HEX), 1 + m the firmware of model m (Intel HEX), 9 + m its FPGA image. A file
// whose digest differs, that is missing, over 4 MiB, or named with a folder part is not loaded;
// its entry stays empty (so the models it serves get the set-up result -15).
//
// Set-up of a scanner that arrived in boot-loader state: the FPGA image in 57-byte chunks over
// local sub-commands 1 and 2, then the firmware through the front end's control endpoint (hold
// the CPU, write every HEX record, release it), after which the scanner re-enumerates. A scanner
// running old code gets the boot loader the same way.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "KVXSorl_AgentDll/UsbLink.h"

namespace kvxsorl {

inline constexpr std::size_t kImageEntries = 17;
inline constexpr std::uintmax_t kMaxImageBytes = 4u << 20;
inline constexpr std::size_t kMaxHexRecords = 2048;

struct Image {
  std::vector<std::uint8_t> data;
  std::uint32_t version = 0;
};

class ImageTable {
 public:
  // Reads the manifest; lines that fail their checks leave their entry empty. Returns how many
  // entries were loaded.
  int Load(const std::filesystem::path& folder);
  void Free();
  const Image& entry(std::size_t i) const { return entries_.at(i); }
  void set_entry(std::size_t i, Image image) { entries_.at(i) = std::move(image); }
  // The versions a current device of model m reports; both 0 when the table lacks either.
  std::uint32_t firmware_version(std::uint8_t model) const;
  std::uint8_t fpga_version(std::uint8_t model) const;

 private:
  std::array<Image, kImageEntries> entries_;
};

struct HexRecord {
  std::uint16_t address = 0;
  std::vector<std::uint8_t> data;
};

// Parses Intel HEX text as the front end's loader takes it; false on any bad record or on more
// than 2048 records.
bool ParseHex(const std::vector<std::uint8_t>& text, std::vector<HexRecord>* records);

// Results of the set-up (0 when done).
enum SetUpError : int {
  kSetUpExchange = -1,
  kSetUpFpga = -6,
  kSetUpCode = -7,
  kSetUpModel = -15,
};

// Brings the scanner on `link` (open command-only) up to date. `hold_ms` is the pause after the
// front end's CPU is held (500 ms on the device).
int SetUpDevice(UsbLink& link, const ImageTable& images, std::uint32_t hold_ms = 500);

}  // namespace kvxsorl
