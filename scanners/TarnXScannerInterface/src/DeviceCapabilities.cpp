/*
 * Asks a scanner about a fixed list of components by name and keeps the answers in one row per
 * component. QueryAll remembers the connection and runs QueryRow over the rows in order; each
 * successful reply gives a status, and possibly a text that TextFlag turns into an extra flag
 * value. The accessors and ComponentXml then work from the stored rows alone, without talking to
 * the device, so they show the state of the last query.
 */
#include "TarnXScannerInterface/DeviceCapabilities.h"

#include <cstdio>
#include <cstring>

#include "kvxcommon/KVXScannerLib.h"
#include "TarnXScannerInterface/ScannerComm.h"
#include "platform/win/code_page.h"

namespace tarnx {

namespace {

// Indexed by row id, so the order has to match the id constants in the class. The same strings are
// sent to the scanner as the query and written as component names in the XML.
constexpr const char* kNames[CDeviceCapabilities::kRows] = {
    "CPU",    "DSP",     "FRANKER", "IMAGER", "MICR",     "MODEL",         "MODEM",
    "STORAGE", "BOARD",  "SERIALNO", "NETWORK", "USB",    "SERIAL",        "MSR",
    "DPDI",   "PRINTER", "UIM",     "ENDORSER", "FEEDER", "CARDSCAN",      "LAUNCH_BUTTON",
};

// Ties a known reply text of one row to a value added to that row's status. Within a row the
// values are distinct powers of two from 16 up, so they leave the low four bits to the status.
struct TextFlagEntry {
  int row;
  const char* text;  // compared exactly, with case
  std::uint32_t value;
};
constexpr TextFlagEntry kTextFlags[] = {
    {CDeviceCapabilities::CPU, "SH1@20Mhz", 16},
    {CDeviceCapabilities::CPU, "SH3@133MHz", 32},
    {CDeviceCapabilities::CPU, "CY7C68013A@48MHz", 64},
    {CDeviceCapabilities::DSP, "TI@40Mhz", 16},
    {CDeviceCapabilities::IMAGER, "200dpi", 16},
    {CDeviceCapabilities::IMAGER, "300 DPI Colour", 32},
    {CDeviceCapabilities::IMAGER, "600/300 DPI Colour", 64},
    {CDeviceCapabilities::MICR, "E13B", 16},
    {CDeviceCapabilities::MICR, "E13B,CMC-7", 32},
    {CDeviceCapabilities::MODEL, "WL-Z", 16},
    {CDeviceCapabilities::MODEL, "DS3100i", 32},
    {CDeviceCapabilities::MODEL, "DS4100i", 64},
    {CDeviceCapabilities::MODEL, "DS5100i", 128},
    {CDeviceCapabilities::MODEL, "DS5600", 256},
    {CDeviceCapabilities::MODEL, "DS7100", 512},
    {CDeviceCapabilities::MODEL, "DS4600", 1024},
    {CDeviceCapabilities::NETWORK, "ETHERNET", 16},
    {CDeviceCapabilities::FEEDER, "Single", 16},
    {CDeviceCapabilities::FEEDER, "Auto", 32},
};

// The model a scanner that cannot name its own is taken to be.
constexpr const char* kFallbackModel = "DS3100i";
constexpr std::uint32_t kFallbackModelStatus = 35;

void AppendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters other than tab cannot stand in XML 1.0; a device sends none that
        // mean anything.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          out += '?';
        } else if (static_cast<unsigned char>(c) >= 0x80) {
          // Device texts are ANSI; a character reference keeps the XML well-formed whatever
          // encoding its reader assumes.
          char ref[16];
          // The longest result, eight hex digits with "&#x", ";" and the terminator, takes 13
          // bytes and fits ref. A character that converts to U+00E9 comes out as "&#xE9;".
          std::snprintf(ref, sizeof ref, "&#x%X;",
                        static_cast<unsigned>(platform::win::AnsiCharToUnicode(
                            static_cast<std::uint8_t>(c))));
          out += ref;
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

CDeviceCapabilities::CDeviceCapabilities() {
  for (int i = 0; i < kRows; ++i) {
    rows_[static_cast<std::size_t>(i)].id = i;
    rows_[static_cast<std::size_t>(i)].name = kNames[i];
  }
}

// Both row and text must match, so a text listed for one component means nothing for another. An
// unknown text gives 0, which leaves the row's flags equal to its status.
std::uint32_t CDeviceCapabilities::TextFlag(int id, const std::string& text) {
  for (const TextFlagEntry& e : kTextFlags) {
    if (e.row == id && text == e.text) return e.value;
  }
  return 0;
}

void CDeviceCapabilities::QueryAll(ScannerComm& comm) {
  // The pointer is kept, not owned, and QueryRow does nothing until it is set; comm must stay
  // alive for as long as rows may be queried.
  comm_ = &comm;
  for (int i = 0; i < kRows; ++i) QueryRow(i);
}

void CDeviceCapabilities::QueryRow(int id) {
  if (id < 0 || id >= kRows || comm_ == nullptr) return;
  Row& r = rows_[static_cast<std::size_t>(id)];
  std::uint8_t reply[kReplyBufferSize] = {};
  // The name goes without its terminator: the scanner takes the frame's length as its end.
  const std::string& name = r.name;
  const std::int32_t result = comm_->IssueCommand(
      kQueryCommand, reinterpret_cast<const std::uint8_t*>(name.data()), name.size(), reply);
  if (result != KVXScannerLib::KVXResult::kSuccess) {
    // Only MODEL gets a substitute when the query fails; any other row keeps what it held before.
    if (id == MODEL) {
      r.text = kFallbackModel;
      r.status = kFallbackModelStatus;
    }
    return;
  }
  // reply[0] is the data length m; the data: the status, then the text with its terminator.
  const std::size_t m = reply[0];
  // An empty reply, m = 0, counts as status 0 and leaves the text alone.
  r.status = m >= 1 ? reply[1] : 0;
  r.flags = r.status;
  if (m > 1) {
    std::string text;
    // The text ends at the first zero byte, at the reply's stated length or at kMaxText, whichever
    // comes first, so a missing terminator does no harm. For MICR, a reply of 6, 1, 'E', '1', '3',
    // 'B', 0 has m = 6, gives the text "E13B" and makes the flags 1 + 16 = 17.
    for (std::size_t i = 2; i <= m && reply[i] != 0 && text.size() < kMaxText; ++i) {
      text.push_back(static_cast<char>(reply[i]));
    }
    r.text = std::move(text);
    r.flags = r.status + TextFlag(id, r.text);
  }
}

std::int32_t CDeviceCapabilities::IsCapable(int id) const {
  return id >= 0 && id < kRows ? rows_[static_cast<std::size_t>(id)].capable : 0;
}

std::uint32_t CDeviceCapabilities::Flags(int id) const {
  return id >= 0 && id < kRows ? rows_[static_cast<std::size_t>(id)].flags : 0;
}

// size has to cover the terminator too: "E13B" needs 5, an empty text 1. When the buffer is too
// small nothing is written, not even a shortened text.
bool CDeviceCapabilities::Text(int id, char* buffer, std::size_t size) const {
  if (id < 0 || id >= kRows || buffer == nullptr) return false;
  const std::string& t = rows_[static_cast<std::size_t>(id)].text;
  if (size < t.size() + 1) return false;
  std::memcpy(buffer, t.c_str(), t.size() + 1);
  return true;
}

// Builds one COMPONENT element per row in id order, including rows that were never answered, which
// show their stored status and text. Names and texts go through AppendEscaped because they stand
// inside double-quoted attributes, where a raw quote or ampersand would break the XML.
std::string CDeviceCapabilities::ComponentXml() const {
  std::string xml = "<IMAGESCANNER SELFTEST=\"";
  AppendEscaped(xml, self_test_);
  xml += "\"><COMPONENTS>";
  for (const Row& r : rows_) {
    xml += "<COMPONENT Name=\"";
    AppendEscaped(xml, r.name);
    xml += "\" Status=\"" + std::to_string(r.status) + "\" Details=\"";
    AppendEscaped(xml, r.text);
    xml += "\"></COMPONENT>";
  }
  xml += "</COMPONENTS></IMAGESCANNER>";
  return xml;
}

}  // namespace tarnx
