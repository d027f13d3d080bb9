/*
 * Turns the device core's answers into the caller's MICR and scan records. Both fills send a
 * request first and stop with the mapped error in the record's result when the core refuses.
 * Otherwise they derive a status letter and flag bits from the listed document's status words and
 * copy the answer over. The document fault check comes last. The value returned is also the one
 * stored in the record's result.
 */
#include "scan_results.h"

#include <cstring>

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "image_request.h"

namespace chequeapi {
namespace {

// Every bit of `bits` has to be set: 0x4 alone does not meet 0x5, while 0x7 meets both 0x5 and
// 0x6.
bool All(std::uint32_t value, std::uint32_t bits) { return (value & bits) == bits; }

}  // namespace

std::uint32_t PrintTimingOf(DeviceSettings& settings, int mode) {
  const auto print = settings.Copy(mode, kPrintRecord);
  // The stored bytes must cover a whole MF_PRINT before the field is read at its offset; a shorter
  // record counts as none.
  if (!print || print->bytes.size() < sizeof(MF_PRINT)) return 0;
  std::uint32_t timing = 0;
  std::memcpy(&timing, print->bytes.data() + offsetof(MF_PRINT, printTiming), 4);
  return timing;
}

std::int32_t FillMicrRecord(EngineHubDevice* core, const std::optional<DocumentEntry>& doc,
                            MF_MICR* r, const FaultRules* rules, const CodeLineReader* reader) {
  // Cleared before the core is asked, so a failed read leaves no text of an earlier document in
  // the record.
  std::memset(r->micrText, 0, sizeof r->micrText);
  std::memset(r->characters, 0, sizeof r->characters);
  for (char* field : {r->account, r->amount, r->bank, r->serial, r->epc, r->transit}) {
    std::memset(field, 0, 81);
  }
  r->checkType = 0;
  r->countryCode = 0;
  CoreMicrRecord answer{};
  // The same record carries the question in and the answer out, so the mode and the parse switch
  // must be set before the call.
  answer.readMode = r->readMode;
  answer.parseFields = r->parseFields;
  const std::int32_t rc =
      MapCoreResult(core->operations->GetMicr(core, reinterpret_cast<std::uint8_t*>(&answer)), false);
  if (rc != 0) {
    r->result = rc;
    return rc;
  }
  if (reader != nullptr) {
    if (const std::int32_t read = ReadCodeLineFromPicture(core, *reader, answer); read != 0) {
      r->result = read;
      return read;
    }
  }
  std::int32_t result = 0;
  // An empty code line does not end the fill: flags, status and characters are still set beside
  // the error.
  if (r->readMode != 1 && answer.codeLine[0] == '\0') result = ERR_MICR_NODATA;
  std::uint8_t flags = answer.readFlag == 1 ? 25 : 24;
  // With readFlag 1 and micrStatus 0x10001 the flags become 0x19 | 0xA0 = 0xB9.
  if (doc && (All(doc->micrStatus, 0x10001) || All(doc->micrStatus, 0x10002))) flags |= 0xA0;
  if (doc && All(doc->extraStatus, 0x80040001)) flags |= 0x40;
  r->micrFlags = flags;
  char status = '@';
  if (doc) {
    // The first match wins, so the order is the precedence: documentStatus 0x80000003 meets both
    // the 'D' and the 'I' pattern and gives 'D'. Without a document, or without a match, '@'
    // stays.
    if (All(doc->documentStatus, 0x80000002)) status = 'D';
    else if (All(doc->micrStatus, 0x10001)) status = 'E';
    else if (answer.fieldStatus != 0) status = 'F';
    else if (All(doc->documentStatus, 0x5) || All(doc->documentStatus, 0x6)) status = 'G';
    else if (All(doc->documentStatus, 0x80000001)) status = 'I';
    else if (All(doc->documentStatus, 0x80000004)) status = 'K';
  }
  r->micrStatus = static_cast<std::uint8_t>(status);
  std::memcpy(r->micrText, answer.codeLine, sizeof r->micrText);
  for (int i = 0; i < 81; ++i) {
    const CoreMicrCharacter& from = answer.characters[i];
    MF_MICR_CHAR& to = r->characters[i];
    to.position = from.position;
    to.firstChoice = from.firstChoice;
    to.firstConfidence = from.firstConfidence;
    to.secondChoice = from.secondChoice;
    to.secondConfidence = from.secondConfidence;
  }
  if (r->parseFields != 0) {
    char* fields[6] = {r->account, r->amount, r->bank, r->serial, r->epc, r->transit};
    bool all_empty = true;
    for (int i = 0; i < 6; ++i) {
      std::memcpy(fields[i], answer.fields[i].text, 81);
      all_empty = all_empty && fields[i][0] == '\0';
    }
    r->checkType = answer.checkType;
    r->countryCode = answer.countryCode;
    // Six empty fields count as a parse error only when nothing failed before; ERR_MICR_NODATA is
    // kept.
    if (all_empty && result == 0) result = ERR_MICR_PARSE;
  }
  if (result == 0 && rules != nullptr && doc && (doc->eventFlags & 8)) {
    result = CheckDocumentFaults(*doc, *rules, kMicrRows).code();
  }
  r->result = result;
  return result;
}

std::int32_t FillScanRecord(EngineHubDevice* core, const std::optional<DocumentEntry>& doc,
                            const ScanRequest& request, MF_SCAN* r, const FaultRules* rules) {
  ImageRequestParts parts;
  parts.face = request.face;
  parts.resolution = request.resolution;
  parts.extension = ExtensionBytes(r->extension, r->extensionLength);
  parts.printTiming = request.printTiming;
  ImageRequest image(request.settings, parts);
  // The core answers into the request's own bytes, which are read back below through record().
  const std::int32_t rc = MapCoreResult(core->operations->GetImage(core, image.bytes()), false);
  if (rc != 0) {
    r->result = rc;
    return rc;
  }
  char status = '@';
  if (doc) {
    // The letters are not those of the MICR record: 0x80000001 gives 'D' here and 'I' there. A
    // pending cancel yields only to the 0x20001 scan status.
    if (All(doc->scanStatus, 0x20001)) status = 'A';
    else if (request.cancelPending) status = 'B';
    else if (All(doc->documentStatus, 0x80000001)) status = 'D';
    else if (All(doc->documentStatus, 0x5) || All(doc->documentStatus, 0x6)) status = 'E';
    else if (All(doc->documentStatus, 0x80000002)) status = 'F';
    else if (All(doc->documentStatus, 0x80000004)) status = 'H';
  }
  std::uint8_t flags = request.face == 1 ? 24 : 16;
  if (doc && All(doc->scanStatus, 0x20001)) flags |= 0x80;
  // Any letter but '@' sets this bit. A back image with scanStatus 0x20001 ends as 0x10 | 0x80 |
  // 0x20 = 0xB0.
  if (status != '@') flags |= 0x20;
  r->imageStatus = static_cast<std::uint8_t>(status);
  r->imageFlags = flags;
  const CoreImageRequest& answer = image.record();
  r->imageValue1 = answer.imageValue1;
  r->imageValue2 = answer.imageValue2;
  r->imageSize = answer.imageSize;
  // Handed over before the fault check, so a record with a fault result still holds an image that
  // the caller has to free.
  r->image = answer.image;
  std::int32_t result = 0;
  if (rules != nullptr && doc && (doc->eventFlags & 8)) {
    result = CheckDocumentFaults(*doc, *rules, kScanRows).code();
  }
  r->result = result;
  return result;
}

}  // namespace chequeapi
