// The older family's configuration items (SI_CONFIG).
#include <cstring>

#include "TarnScannerInterface/ConfigItems.h"
#include "TarnScannerInterface/TarnScanner.h"

namespace tarn {

namespace {
// The OCR part of the document-flow record: each defined zone with its font prefix and block,
// then the confidence level and the numeric symbols where they differ from the defaults.
void AppendOcrZones(const OcrZoneTable& t, std::vector<std::uint8_t>& d) {
  static constexpr std::uint8_t kFontPrefix[4][2] = {{0x00, 0x41}, {0x05, 0x41}, {0x05, 0x51},
                                                     {0x04, 0x51}};
  for (const OcrZone& z : t.zones()) {
    if (z.id.empty()) continue;
    // A font outside 0 to 3 adds no prefix, but the zone itself is still written.
    if (z.font >= 0 && z.font <= 3) d.insert(d.end(), kFontPrefix[z.font], kFontPrefix[z.font] + 2);
    // Bit 0 carries the store flag and the top two bits the orientation: a stored zone turned by
    // 180 degrees gives 0x81. Other angles leave the top bits clear.
    std::uint8_t flags = z.store_in_tiff != 0 ? 1 : 0;
    if (z.orientation == 90) flags += 0x40;
    if (z.orientation == 180) flags += 0x80;
    if (z.orientation == 270) flags += 0xC0;
    d.insert(d.end(), {flags, 0x00});
    for (std::int32_t v : {z.x, z.y, z.w, z.h}) {
      // Low byte first: 300 is 0x012C and goes out as 2C 01. Anything above 16 bits is dropped.
      d.insert(d.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
    d.insert(d.end(), z.id.begin(), z.id.end());
    // The id's length is not sent, so this null is what marks its end.
    d.push_back(0);
  }
  if (t.confidence_level != OcrZoneTable::kDefaultConfidence) {
    d.insert(d.end(), {0x00, 0x43, static_cast<std::uint8_t>(t.confidence_level)});
  }
  if (t.numeric_symbols() != OcrZoneTable::kDefaultNumeric) {
    d.insert(d.end(), {0x00, 0x42});
    for (std::int8_t c : t.numeric_symbols()) d.push_back(static_cast<std::uint8_t>(c));
  }
}

constexpr const char* kUnit = "TarnScanner";
constexpr std::uint8_t kConfigRead = 64;
constexpr std::uint8_t kConfigWrite = 65;
// Versions are packed as major, minor and patch, one byte for each of the lower two, so integer
// order is version order. This gate includes its own version, 5.02.00, while the next one excludes
// 4.08.00.
constexpr std::int32_t kMicrFontGate = 0x50200;  // this version and older: font 14 only
constexpr std::int32_t kFixedValueGate = 0x40800;  // older than this: 0xFFB3 only
constexpr std::uint32_t kFixedValue = 0xFFB3;
constexpr std::uint8_t kMicrFont = 14;

// The kind decides how a request is built and how its reply is read. A new kind needs a look at
// both switches in GetConfig and at the one in PutConfig; GetConfig's default cases would send
// only the id and return the answer's initial value.
enum class Kind {
  kText,           // id, s, text (get: id, s; text from d1)
  kTextWriteOnly,  // id, s, text; no get
  kTextNoSelector, // id, text (get: id)
  kMicrFont,
  kLe16WithSelector,
  kFixedValue,
  kNetwork,
  kFlow,
  kBe16,
  kLe16,
  kLe16ReadByte,  // put 16 bits little-endian, get d1
  kNoCommand,
  kOcrDirective,
  kByte,
  kSerialPort,
};

struct Item {
  std::uint16_t id;
  Kind kind;
};
// Each id appears once. Find scans from the front and returns the first match, so a repeated id
// would hide the later entry.
constexpr Item kItems[] = {
    {0x4F0B, Kind::kText},          {0x5E1A, Kind::kText},          {0x8E17, Kind::kText},
    {0xAE15, Kind::kText},          {0xCE13, Kind::kText},          {0xDE12, Kind::kText},
    {0x7E18, Kind::kTextWriteOnly}, {0x9E16, Kind::kTextWriteOnly}, {0xBE14, Kind::kTextWriteOnly},
    {0x5D2A, Kind::kMicrFont},      {0x5F0A, Kind::kLe16WithSelector},
    {0x6D29, Kind::kFixedValue},    {0x6E19, Kind::kNetwork},       {0x6F09, Kind::kFlow},
    {0x7D28, Kind::kBe16},          {0x7F08, Kind::kLe16},          {0x8D27, Kind::kLe16ReadByte},
    {0x9F06, Kind::kNoCommand},     {0xBF04, Kind::kNoCommand},     {0xAF05, Kind::kBe16},
    {0xCD23, Kind::kTextNoSelector}, {0xCF03, Kind::kOcrDirective}, {0xDF02, Kind::kByte},
    {0xED21, Kind::kByte},          {0xEF01, Kind::kSerialPort},    {0xFD20, Kind::kTextNoSelector},
    {0xFE10, Kind::kByte},
};

const Item* Find(std::uint16_t id) {
  for (const Item& i : kItems) {
    if (i.id == id) return &i;
  }
  return nullptr;
}

// The command data, begun with the item's two id bytes (room for a whole command reserved).
std::vector<std::uint8_t> Id(std::uint16_t item) {
  // The id goes low byte first: 0x6F09 becomes 09 6F.
  std::vector<std::uint8_t> data;
  data.reserve(tarnx::kReplyBufferSize);
  data.push_back(static_cast<std::uint8_t>(item));
  data.push_back(static_cast<std::uint8_t>(item >> 8));
  return data;
}

// The reply text from d1 to its terminator, never past the reply.
std::string ReplyText(const std::uint8_t* reply) {
  const std::size_t m = reply[0];
  const auto* first = reinterpret_cast<const char*>(reply + 1);
  // strnlen stops at m, so a text that fills the reply without a terminator is taken whole.
  return std::string(first, strnlen(first, m));
}
}  // namespace

// Works in two passes over the item's kind: the first adds request bytes or answers without a
// command, the second interprets the reply. Only text kinds set has_text, so a caller can tell a
// text from a number.
StatusOr<ConfigAnswer> TarnScanner::GetConfig(const ConfigRequest& r) {
  const Item* item = Find(r.item);
  if (item == nullptr)
    return kj::base::Status(kj::base::StatusKind::kNotFound, kConfigRefusedCode, kUnit,
                            "no such configuration item");
  const auto s = static_cast<std::uint8_t>(r.selector);
  const auto f = static_cast<std::uint8_t>(r.form);
  ConfigAnswer a;
  std::vector<std::uint8_t> data = Id(r.item);
  switch (item->kind) {
    case Kind::kText:
    case Kind::kLe16WithSelector:
    case Kind::kSerialPort:
      data.push_back(s);
      break;
    case Kind::kNetwork:
      data.insert(data.end(), {s, f});
      break;
    case Kind::kTextWriteOnly:
      return kj::base::Status(kj::base::StatusKind::kUnsupported, kConfigRefusedCode, kUnit,
                              "the record can only be written");
    // Succeeds with an untouched answer; nothing is sent.
    case Kind::kNoCommand:
      return a;
    case Kind::kMicrFont:
      // Version 0x50200 answers 14 locally; from 0x50201 on the scanner is asked.
      if (software_version_ <= kMicrFontGate) {
        a.value = kMicrFont;
        return a;
      }
      break;
    case Kind::kFixedValue:
      // Strictly older versions answer locally; 0x40800 itself already asks the scanner.
      if (software_version_ < kFixedValueGate) {
        a.value = kFixedValue;
        return a;
      }
      break;
    default:
      break;
  }
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status st = Exchange(kConfigRead, data, reply); !st.ok()) {
    // The caller sees success, yet Exchange has already stored the failing code in last_result_.
    if (item->kind == Kind::kOcrDirective) return a;  // value 0, still a success
    return st;
  }
  const std::uint32_t d1 = reply[1], d2 = reply[2];
  switch (item->kind) {
    case Kind::kText:
    case Kind::kTextNoSelector:
      a.has_text = true;
      a.text = ReplyText(reply);
      break;
    case Kind::kLe16WithSelector:
    case Kind::kFixedValue:
    case Kind::kLe16:
      // Reply bytes 34 12 in hexadecimal give 0x1234 here; the big-endian case below makes 0x3412
      // of them.
      a.value = d1 + d2 * 256;
      break;
    case Kind::kBe16:
    case Kind::kOcrDirective:
      a.value = d1 * 256 + d2;
      break;
    case Kind::kMicrFont:
    case Kind::kLe16ReadByte:
    case Kind::kByte:
      a.value = d1;
      break;
    case Kind::kNetwork: {
      StatusOr<std::string> text =
          FormatNetworkRecord(reply + 1, reply[0], f == kNetworkLongForm);
      if (!text.ok()) return Fail(kNetworkTextInvalid, "the network record cannot be shown");
      a.has_text = true;
      a.text = *text;
      break;
    }
    case Kind::kFlow: {
      // The letter: d1, with 's' shown as 'r' for the 0x2000 value and 'q' otherwise.
      const std::size_t m = reply[0];
      a.value = d1;
      // Mirrors PutDocumentFlow, which writes 's' and then 00 20 to switch MICR off: those bytes
      // read as 0x2000 and give 'r'. At least three data bytes are needed for the pair to be
      // present.
      if (d1 == 's') a.value = m >= 3 && reply[2] + reply[3] * 256 == 0x2000 ? 'r' : 'q';
      break;
    }
    case Kind::kSerialPort: {
      StatusOr<std::string> text =
          FromScannerForm({static_cast<std::uint8_t>(d1), static_cast<std::uint8_t>(d2)});
      if (!text.ok()) return Fail(code::kNoScannerForm, "no baud code in the reply");
      // The caller gets the raw pair, with the baud code in the low byte and the framing above it,
      // as well as the readable text.
      a.value = d1 + d2 * 256;
      a.has_text = true;
      a.text = *text;
      break;
    }
    default:
      break;
  }
  return a;
}

// Builds the record for the item's kind and passes it to WriteConfig. An unknown item succeeds
// here, while GetConfig reports it as not found.
Status TarnScanner::PutConfig(const ConfigRequest& r) {
  const Item* item = Find(r.item);
  if (item == nullptr) return Status::Ok();  // not this family's: nothing to write
  const auto s = static_cast<std::uint8_t>(r.selector);
  const auto f = static_cast<std::uint8_t>(r.form);
  const std::uint32_t v = r.value;
  std::vector<std::uint8_t> data = Id(r.item);
  auto text_with_nul = [&] {
    // Going through c_str ends the text at its first null, so the one pushed below is the only one
    // sent.
    const std::string_view t(r.text.c_str());
    data.insert(data.end(), t.begin(), t.end());
    data.push_back(0);
  };
  switch (item->kind) {
    case Kind::kText:
    case Kind::kTextWriteOnly:
      data.push_back(s);
      text_with_nul();
      break;
    case Kind::kTextNoSelector:
      text_with_nul();
      break;
    case Kind::kMicrFont:
      if (software_version_ <= kMicrFontGate) {
        // Only the low byte is compared, so 0x10E passes as 14. Nothing is sent on either result.
        return (v & 0xFF) == kMicrFont
                   ? Status::Ok()
                   : kj::base::Status(kj::base::StatusKind::kUnsupported, kConfigRefusedCode, kUnit,
                                      "this firmware has one font");
      }
      data.push_back(static_cast<std::uint8_t>(v));
      break;
    case Kind::kLe16WithSelector:
      data.insert(data.end(), {s, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
      break;
    case Kind::kFixedValue:
      if (software_version_ < kFixedValueGate) {
        // Here the whole value has to match; a match succeeds without a command because the
        // firmware already has that value.
        return v == kFixedValue
                   ? Status::Ok()
                   : kj::base::Status(kj::base::StatusKind::kUnsupported, kConfigRefusedCode, kUnit,
                                      "this firmware has one value");
      }
      data.insert(data.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
      break;
    case Kind::kNetwork: {
      StatusOr<NetworkRecord> rec = ParseNetworkText(r.text);
      if (!rec.ok()) return Fail(kNetworkTextInvalid, "the network text does not parse");
      data.insert(data.end(), {s, f});
      // The long form sends the record's first 12 bytes, any other form only the first 6.
      data.insert(data.end(), rec->begin(), rec->begin() + (f == kNetworkLongForm ? 12 : 6));
      break;
    }
    case Kind::kFlow:
      // The flow record is assembled from several settings, so it is built and sent there; the
      // data begun above is dropped.
      return PutDocumentFlow(r);
    case Kind::kBe16:
    case Kind::kOcrDirective:
      data.insert(data.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
      break;
    case Kind::kLe16:
    case Kind::kLe16ReadByte:
      data.insert(data.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
      break;
    case Kind::kNoCommand:
      return Status::Ok();
    case Kind::kByte:
      data.push_back(static_cast<std::uint8_t>(v));
      break;
    case Kind::kSerialPort: {
      StatusOr<ScannerSerialForm> form = ToScannerForm(r.text);
      if (!form.ok()) return Fail(code::kNoScannerForm, "the settings text has no scanner form");
      data.insert(data.end(), {s, form->baud_code, form->framing});
      break;
    }
  }
  return WriteConfig(data);
}

// PutConfig and PutDocumentFlow both end here, so the size limit covers long texts and many OCR
// zones alike.
Status TarnScanner::WriteConfig(const std::vector<std::uint8_t>& data) {
  // A record beyond one command's data is refused before anything is sent.
  if (data.size() > tarnx::kMaxCommandData) {
    return Fail(kConfigRefusedCode, "the record does not fit one command");
  }
  return Exchange(kConfigWrite, data);
}

// Writes the letter followed by optional groups, each opened by a two-byte mark. Besides the
// request it draws on the OCR settings and the capability table, so both must be filled before the
// call.
Status TarnScanner::PutDocumentFlow(const ConfigRequest& r) {
  const auto c = static_cast<std::uint8_t>(r.value);
  const auto o = static_cast<std::uint8_t>(r.image_options);
  std::vector<std::uint8_t> d = Id(0x6F09);
  d.push_back(0x73);  // the scan-mode letter is always 's'
  // MICR off: OCR without MICR detection, or the letter 'r'.
  if ((ocr.active && !ocr.micr_detect) || c == 'r') d.insert(d.end(), {0x00, 0x20});
  if (capabilities_.IsCapable(14) != 0) {
    // The byte is 0xAA only when option bit 0x02 is set and 0x04 is clear: options 2 give 0xAA,
    // while 0 and 6 give 0xAB.
    d.insert(d.end(), {0x00, 0x71, static_cast<std::uint8_t>((o & 0x02) && !(o & 0x04) ? 0xAA : 0xAB)});
  }
  if (ocr.active) AppendOcrZones(ocr, d);
  // The default for destinations without a case below. Destination 0 with franking gives mode 2
  // and destination 2 gives mode 3; destination 0 without franking keeps 1 but still sends its own
  // group.
  flow_mode_ = 1;
  if (r.destination == 0 && r.franking) {
    flow_mode_ = 2;
    d.insert(d.end(), {0x00, 0x61, 0x02});
  } else if (r.destination == 0) {
    d.insert(d.end(), {0x00, 0x61, 0x01});
  } else if (r.destination == 2) {
    flow_mode_ = 3;
    d.insert(d.end(), {0x00, 0x61, 0x03});
  }
  return WriteConfig(d);
}

}  // namespace tarn
