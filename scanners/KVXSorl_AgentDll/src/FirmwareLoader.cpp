/*
 * Loads a table of device images from a folder, keeping only those whose SHA-256 matches the
 * manifest, and brings a scanner up with them over USB. SetUpDevice asks the device for its model
 * index and mode, picks images from the table by that index, and sends either the FPGA image
 * followed by the firmware, or the boot image alone. Code images are hex text that ParseHex turns
 * into address and data records before anything is written to the device. ImageTable::Load has to
 * run before SetUpDevice, since an empty firmware or FPGA entry ends the set-up with kSetUpModel.
 */
#include "KVXSorl_AgentDll/FirmwareLoader.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/win/clock.h"

namespace kvxsorl {

namespace {

constexpr std::uint8_t kLoadRequest = 0xA0;
constexpr std::uint16_t kCpuControl = 0xE600;
// Image bytes per FPGA frame; the sub-command byte in front makes a full frame 58 bytes.
constexpr std::size_t kFpgaChunk = 57;

// Gives the digest in lower-case hex, so the manifest has to write its digests in lower case too,
// because Load compares the two texts exactly.
std::string Sha256Hex(const std::vector<std::uint8_t>& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char hex[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    out += hex;
  }
  return out;
}

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Returns the number of manifest lines that were taken; a bad line is skipped without ending the
// load. Two good lines for one entry both count, and the later one stays. Without a manifest the
// table is left empty and the result is 0.
int ImageTable::Load(const std::filesystem::path& folder) {
  Free();
  std::ifstream manifest(folder / "manifest.txt");
  int loaded = 0;
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::size_t entry = 0;
    std::string version_hex, digest, name;
    // Four fields in order: entry number in decimal, version in hex, digest, file name. Words
    // after the name are ignored.
    if (!(in >> entry >> version_hex >> digest >> name) || entry >= kImageEntries) continue;
    // A plain file name in the image folder, nothing else.
    if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
    const std::filesystem::path file = folder / name;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // Checked before the buffer is allocated, so the size limit also bounds the memory taken for
    // one image.
    if (ec || size == 0 || size > kMaxImageBytes) continue;
    std::ifstream f(file, std::ios::binary);
    std::vector<std::uint8_t> data(size);
    if (!f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) continue;
    if (Sha256Hex(data) != digest) continue;
    std::uint32_t version = 0;
    try {
      // stoul throws on text that is not hex and on values out of range; either one drops the
      // line.
      version = static_cast<std::uint32_t>(std::stoul(version_hex, nullptr, 16));
    } catch (...) {
      continue;
    }
    entries_[entry] = {std::move(data), version};
    ++loaded;
  }
  return loaded;
}

void ImageTable::Free() {
  for (auto& e : entries_) e = Image{};
}

std::uint32_t ImageTable::firmware_version(std::uint8_t m) const {
  // Entry 0 is the boot image, 1 to 8 hold firmware and 9 to 16 FPGA images, so index 2 uses
  // entries 3 and 11.
  return m < 8 ? entries_[1 + m].version : 0;
}
std::uint8_t ImageTable::fpga_version(std::uint8_t m) const {
  return m < 8 ? static_cast<std::uint8_t>(entries_[9 + m].version) : 0;
}

// Use the records only when this returns true: after a false return the list still holds those
// parsed before the bad one.
bool ParseHex(const std::vector<std::uint8_t>& text, std::vector<HexRecord>* records) {
  records->clear();
  // A ':' starts a record and only a carriage return ends it: a record still open at the next
  // ':' or at the end of the text is no record (so a text with line feeds alone yields none).
  // Line feeds inside a record are not counted.
  std::vector<std::uint8_t> chars;
  bool open = false;
  for (const std::uint8_t c : text) {
    if (c == ':') {
      open = true;
      chars.clear();
      continue;
    }
    if (!open) continue;
    if (c == '\n') continue;
    if (c != '\r') {
      chars.push_back(c);
      continue;
    }
    open = false;
    // Length, two address bytes, type and checksum are five bytes, hence ten digits even with no
    // data.
    if (chars.size() < 10 || chars.size() % 2 != 0) return false;
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k < chars.size(); k += 2) {
      const int hi = HexDigit(chars[k]), lo = HexDigit(chars[k + 1]);
      if (hi < 0 || lo < 0) return false;
      bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    const std::size_t ll = bytes[0];
    if (chars.size() != 2 * ll + 10) return false;
    std::uint8_t sum = 0;
    // All bytes with the checksum must add up to 0 modulo 256. For 020010001122BB the first six
    // bytes give 0x45, and 0x45 + 0xBB = 0x100, so two data bytes go to address 0x0010.
    for (std::size_t k = 0; k + 1 < bytes.size(); ++k) sum = static_cast<std::uint8_t>(sum + bytes[k]);
    if (static_cast<std::uint8_t>(sum + bytes.back()) != 0) return false;
    if (ll > 16 || records->size() >= kMaxHexRecords) return false;
    records->push_back({static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]),
                        {bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(ll)}});
  }
  return true;
}

namespace {

int SendFpga(UsbLink& link, const std::vector<std::uint8_t>& image) {
  const std::uint8_t start = 1;
  if (link.LocalCommand(kLocal, &start, 1, nullptr, nullptr) != tarnx::kReplySuccess) return -1;
  std::size_t at = 0;
  std::uint8_t chunk[1 + kFpgaChunk];
  chunk[0] = 2;
  // Whole chunks, then the rest (a frame with the sub-command alone when nothing is left).
  for (;;) {
    // An image of 100 bytes goes as 57 and 43; one of 114 goes as 57, 57 and an empty chunk,
    // because only a short chunk ends the loop.
    const std::size_t n = std::min(kFpgaChunk, image.size() - at);
    std::copy(image.begin() + static_cast<std::ptrdiff_t>(at),
              image.begin() + static_cast<std::ptrdiff_t>(at + n), chunk + 1);
    if (link.LocalCommand(kLocal, chunk, n + 1, nullptr, nullptr) != tarnx::kReplySuccess) return -1;
    at += n;
    if (n < kFpgaChunk) break;
  }
  const std::uint8_t info_cmd = 20;
  std::uint8_t info[64] = {};
  std::size_t max = sizeof info;
  if (link.LocalCommand(kLocal, &info_cmd, 1, info, &max) != tarnx::kReplySuccess || max < 2 ||
      info[1] != 1) {
    return -1;
  }
  return 0;
}

int LoadCode(UsbLink& link, const std::vector<std::uint8_t>& text, std::uint32_t hold_ms) {
  std::vector<HexRecord> records;
  // Parsed in full first, so malformed text is refused before the CPU is held.
  if (!ParseHex(text, &records)) return -1;
  auto write = [&](std::uint16_t value, std::span<const std::uint8_t> data) {
    // 0x40 marks a vendor request from host to device; the target address travels in the value
    // field.
    return link.ControlWrite({0x40, kLoadRequest, value, 0}, data) == usb::UsbResult::kOk;
  };
  const std::uint8_t hold = 1, release = 0;
  if (!write(kCpuControl, {&hold, 1})) return -1;
  platform::win::CurrentClock().SleepFor(std::chrono::milliseconds(hold_ms));
  for (const HexRecord& r : records) {
    if (!write(r.address, r.data)) return -1;
  }
  return write(kCpuControl, {&release, 1}) ? 0 : -1;
}

}  // namespace

int SetUpDevice(UsbLink& link, const ImageTable& images, std::uint32_t hold_ms) {
  const std::uint8_t sub = 20;
  std::uint8_t info[64] = {};
  std::size_t max = sizeof info;
  // Bytes 4 and 5 are read below, so a shorter reply is refused.
  if (link.LocalCommand(kLocal, &sub, 1, info, &max) != tarnx::kReplySuccess || max < 6) {
    return kSetUpExchange;
  }
  const std::uint8_t m = info[4], mode = info[5];
  if (m >= 8) return kSetUpModel;
  const Image& firmware = images.entry(1 + m);
  const Image& fpga = images.entry(9 + m);
  if (firmware.data.empty() || fpga.data.empty()) return kSetUpModel;
  // In this mode the FPGA goes first and has to report itself loaded before the firmware is
  // written.
  if (mode == 0xBB) {
    if (SendFpga(link, fpga.data) != 0) return kSetUpFpga;
    return LoadCode(link, firmware.data, hold_ms) == 0 ? 0 : kSetUpCode;
  }
  const Image& boot = images.entry(0);
  return LoadCode(link, boot.data, hold_ms) == 0 ? 0 : kSetUpCode;
}

}  // namespace kvxsorl
