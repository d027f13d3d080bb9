#include "sim/usbscanner/synthetic_images.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>

namespace sim::usbscanner {

std::string HexLine(std::uint16_t address, const std::vector<std::uint8_t>& data, int type) {
  std::uint8_t sum =
      static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                type);
  std::string s = buf;
  for (auto b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
    sum = static_cast<std::uint8_t>(sum + b);
  }
  std::snprintf(buf, sizeof buf, "%02X\r\n", static_cast<std::uint8_t>(-sum));
  return s + buf;
}

std::string Sha256Hex(const std::vector<std::uint8_t>& d) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(d.data(), d.size(), md, &n, EVP_sha256(), nullptr);
  std::string s;
  char h[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(h, sizeof h, "%02x", md[i]);
    s += h;
  }
  return s;
}

SyntheticImages WriteSyntheticImages(const std::filesystem::path& folder, std::uint8_t model,
                                     bool corrupt_fpga) {
  SyntheticImages im;
  im.folder = folder;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 130; ++i) im.fpga.push_back(static_cast<std::uint8_t>(i * 3 + model));
  const std::string fw = HexLine(0x0000, {0x02, 0x00, 0x10}) + HexLine(0x0100, {1, 2, 3, model}) +
                         HexLine(0x0000, {}, 1);
  im.firmware.assign(fw.begin(), fw.end());
  const std::string bl = HexLine(0x0000, {0x75, 0x81}) + HexLine(0x0000, {}, 1);
  im.boot.assign(bl.begin(), bl.end());
  auto put = [&](const std::string& name, const std::vector<std::uint8_t>& d) {
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  };
  const std::string fw_name = "firmware" + std::to_string(model) + ".hex";
  const std::string fpga_name = "fpga" + std::to_string(model) + ".bin";
  put("bootloader.hex", im.boot);
  put(fw_name, im.firmware);
  put(fpga_name, im.fpga);
  std::string fpga_digest = Sha256Hex(im.fpga);
  if (corrupt_fpga) fpga_digest[0] = fpga_digest[0] == '0' ? '1' : '0';
  char line[160];
  std::ofstream m(folder / "manifest.txt");
  m << "# entry version(hex) sha256 file\n";
  m << "0 1 " << Sha256Hex(im.boot) << " bootloader.hex\n";
  std::snprintf(line, sizeof line, "%d %x ", 1 + model, kSyntheticFirmwareVersion);
  m << line << Sha256Hex(im.firmware) << " " << fw_name << "\n";
  std::snprintf(line, sizeof line, "%d %x ", 9 + model, kSyntheticFpgaVersion);
  m << line << fpga_digest << " " << fpga_name << "\n";
  return im;
}

}  // namespace sim::usbscanner
