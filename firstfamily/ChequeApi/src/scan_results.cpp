#include "scan_results.h"

#include <cstring>

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "image_request.h"

namespace chequeapi {
namespace {

bool All(std::uint32_t value, std::uint32_t bits) { return (value & bits) == bits; }

std::uint32_t U32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

// One of the device core's 81-byte texts into an 81-byte field, always terminated.
void CopyText(char* to, const std::uint8_t* from) {
  std::memcpy(to, from, 80);
  to[80] = '\0';
}

}  // namespace

std::int32_t FillMicrRecord(EngineHubDevice* core, const std::optional<DocumentEntry>& doc,
                            MF_MICR* r, const FaultRules* rules) {
  std::memset(r->micrText, 0, sizeof r->micrText);
  std::memset(r->characters, 0, sizeof r->characters);
  for (char* field : {r->account, r->amount, r->bank, r->serial, r->epc, r->transit}) {
    std::memset(field, 0, 81);
  }
  r->checkType = 0;
  r->countryCode = 0;
  std::vector<std::uint8_t> answer(CORE_MICR_RECORD_SIZE, 0);
  const std::uint32_t size = CORE_MICR_RECORD_SIZE;
  std::memcpy(&answer[CORE_MICR_SIZE], &size, 4);
  const std::uint32_t key = doc ? doc->documentKey : 0;
  std::memcpy(&answer[CORE_MICR_KEY], &key, 4);
  const std::int32_t rc = MapCoreResult(core->operations->GetMicr(core, answer.data()), false);
  if (rc != 0) {
    r->result = rc;
    return rc;
  }
  std::int32_t result = 0;
  CopyText(r->micrText, &answer[CORE_MICR_TEXT]);
  if (r->readMode != 1 && r->micrText[0] == '\0') result = ERR_MICR_NODATA;
  const std::uint32_t core_status = U32(&answer[CORE_MICR_STATUS]);
  std::uint8_t flags = 24;
  if (doc && (All(doc->micrStatus, 0x10001) || All(doc->micrStatus, 0x10002))) flags |= 0xA0;
  if (doc && All(doc->extraStatus, 0x80040001)) flags |= 0x40;
  r->micrFlags = flags;
  char status = '@';
  if (doc) {
    if (All(doc->documentStatus, 0x80000002)) status = 'D';
    else if (All(doc->micrStatus, 0x10001)) status = 'E';
    else if (core_status != 0) status = 'F';
    else if (All(doc->documentStatus, 0x5) || All(doc->documentStatus, 0x6)) status = 'G';
    else if (All(doc->documentStatus, 0x80000001)) status = 'I';
    else if (All(doc->documentStatus, 0x80000004)) status = 'K';
  }
  r->micrStatus = static_cast<std::uint8_t>(status);
  if (r->parseFields != 0) {
    char* fields[6] = {r->account, r->amount, r->bank, r->serial, r->epc, r->transit};
    bool all_empty = true;
    for (int i = 0; i < 6; ++i) {
      CopyText(fields[i], &answer[CORE_MICR_FIELDS + 81 * i]);
      all_empty = all_empty && fields[i][0] == '\0';
    }
    r->checkType = static_cast<std::int32_t>(U32(&answer[CORE_MICR_CHECK_TYPE]));
    r->countryCode = static_cast<std::int32_t>(U32(&answer[CORE_MICR_COUNTRY]));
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
  auto answer = BuildImageRequest(doc ? doc->documentKey : 0xFFFFFFFFu, request.face,
                                  request.settings, request.resolution, nullptr);
  const std::int32_t rc = MapCoreResult(core->operations->GetImage(core, answer.data()), false);
  if (rc != 0) {
    r->result = rc;
    return rc;
  }
  char status = '@';
  if (doc) {
    if (All(doc->scanStatus, 0x20001)) status = 'A';
    else if (request.cancelPending) status = 'B';
    else if (All(doc->documentStatus, 0x80000001)) status = 'D';
    else if (All(doc->documentStatus, 0x5) || All(doc->documentStatus, 0x6)) status = 'E';
    else if (All(doc->documentStatus, 0x80000002)) status = 'F';
    else if (All(doc->documentStatus, 0x80000004)) status = 'H';
  }
  std::uint8_t flags = request.face == 1 ? 24 : 16;
  if (doc && All(doc->scanStatus, 0x20001)) flags |= 0x80;
  if (status != '@') flags |= 0x20;
  r->imageStatus = static_cast<std::uint8_t>(status);
  r->imageFlags = flags;
  r->imageValue1 = 0;
  r->imageValue2 = 0;
  r->imageSize = U32(&answer[CORE_IMAGE_LENGTH]);
  r->image = U32(&answer[CORE_IMAGE_DATA]);
  std::int32_t result = 0;
  if (rules != nullptr && doc && (doc->eventFlags & 8)) {
    result = CheckDocumentFaults(*doc, *rules, kScanRows).code();
  }
  r->result = result;
  return result;
}

}  // namespace chequeapi
