// The OCR zones of the newer driver: each defined zone of the front read from the recognition
// image through the recognition library, and its result deciphered.
#include <algorithm>

#include "kvxcommon/ErrorUtils.h"
#include "KVXRecog/OcrCipher.h"
#include "TarnXScannerInterface/TarnXScanner.h"

namespace tarnx {

namespace {
constexpr std::uint32_t kZeroLength = 27;        // the error number of an empty result
constexpr std::uint32_t kBadParameter = 87;      // a length the cipher refuses
}  // namespace

bool DecipherOcrResult(OcrZone& zone, OcrDecipherStatus& status) {
  if (zone.result_length == 0) {
    status = {kZeroLength, "zero length buffer"};
    return false;
  }
  if (!kvxrecog::DecipherOcrResult(std::span<std::uint8_t, 256>(zone.text), zone.result_length)) {
    status = {kBadParameter, "CryptDecrypt"};
    return false;
  }
  return true;
}

void CTarnXScanner::Agent_GetOcr(std::uint8_t side) {
  if (side != 0 || !ocr.active) return;
  for (OcrZone& z : ocr.zones()) {
    if (z.id.empty()) continue;
    OmniFontRead call;
    call.image = doc_.recognition.data.data();
    call.image_height = doc_.recognition.height;
    call.image_width = doc_.recognition.width;
    call.font_code = RecognitionFontCode(z.font);
    call.x = z.x;
    call.y = z.y;
    call.w = z.w;
    call.h = z.h;
    if (const std::int32_t rc = recog_.RecogOmniFont(call, z); rc != 0) {
      ErrorUtils::Trace("Agent_GetOcr - DecodeOMNI failed [%d] Zone = '%s'", rc, z.id.c_str());
      last_result_ = data_code::kOcrFailed;
      continue;
    }
    if (!DecipherOcrResult(z, decipher_status_)) {
      ErrorUtils::Trace("Agent_GetOcr - Decrypt failed [%d] [%s] Zone = '%s'",
                        static_cast<int>(decipher_status_.last_error), decipher_status_.step.c_str(),
                        z.id.c_str());
      last_result_ = data_code::kOcrFailed;
      continue;
    }
    ErrorUtils::Trace("Agent_GetOcr - %s:'%s'", z.id.c_str(),
                      std::string(reinterpret_cast<const char*>(z.text.data()), z.result_length).c_str());
  }
  ocr_results_ready_ = true;
}

}  // namespace tarnx
