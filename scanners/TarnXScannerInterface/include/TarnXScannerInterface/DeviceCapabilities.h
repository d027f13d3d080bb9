// The scanner's component table: for each of 21 known component names the scanner answers a
// status byte and a text ("300 DPI Colour", a model name); the table keeps the answers, derives a
// flags word per component from its text, and renders the self-test XML that
// SI_GET_CAPABILITIES hands out:
//   <IMAGESCANNER SELFTEST="UNKNOWN"><COMPONENTS>
//   <COMPONENT Name="CPU" Status="0" Details=""></COMPONENT> ... </COMPONENTS></IMAGESCANNER>
// Texts come from the device, so attribute values are escaped.
//
// One table per scanner object (both drivers). Thread safety: none; the scanner object's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnx {

class ScannerComm;

class CDeviceCapabilities {
 public:
  static constexpr int kRows = 21;
  static constexpr std::uint8_t kQueryCommand = 80;
  static constexpr std::size_t kMaxText = 255;  // the 256-character field with its NUL

  enum Component {
    CPU, DSP, FRANKER, IMAGER, MICR, MODEL, MODEM, STORAGE, BOARD, SERIALNO, NETWORK, USB,
    SERIAL, MSR, DPDI, PRINTER, UIM, ENDORSER, FEEDER, CARDSCAN, LAUNCH_BUTTON,
  };

  struct Row {
    std::int32_t id = 0;
    std::string name;
    std::uint32_t status = 0;
    std::string text;
    std::int32_t capable = 0;
    std::uint32_t flags = 0;
  };

  CDeviceCapabilities();
  virtual ~CDeviceCapabilities() = default;

  // Keeps the link and asks the scanner for every row, in order.
  void QueryAll(ScannerComm& comm);
  void QueryRow(int id);

  // The capable word (no step sets it: 0), the flags and the text of a row; 0 / false for an id
  // outside the table. Text fails as well when `size` cannot hold the text and its NUL.
  std::int32_t IsCapable(int id) const;
  std::uint32_t Flags(int id) const;
  bool Text(int id, char* buffer, std::size_t size) const;

  const Row& row(int id) const { return rows_[static_cast<std::size_t>(id)]; }
  int row_count() const { return kRows; }
  const std::string& self_test() const { return self_test_; }
  void set_self_test(std::string text) { self_test_ = std::move(text); }

  // The component XML.
  std::string ComponentXml() const;

  // The value a row's text adds to its flags (0 when it matches no entry).
  static std::uint32_t TextFlag(int id, const std::string& text);

 private:
  ScannerComm* comm_ = nullptr;
  std::array<Row, kRows> rows_;
  std::string self_test_ = "UNKNOWN";
};

}  // namespace tarnx
