// The result calls of a run: the MICR text and the images of a listed document, fetched by the
// application while the run waits in its status-back of the document's results.
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "export_frame.h"
#include "scan_results.h"
#include "printing.h"
#include "trace_log.h"

using namespace chequeapi;

#define KJ_BI extern "C" __attribute__((visibility("default"))) std::int32_t

KJ_BI BiGetMicrText(std::int32_t handle, std::uint32_t number, MF_MICR* record) {
  return Call("BiGetMicrText", handle, Arg(number) + Ptr(record), [=](DeviceSession& s) {
    if (record == nullptr) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
    DeviceSettings& settings = s.settings();
    if (settings.Caller(settings.runMode(), kMicrRecord) == nullptr) return std::int32_t{ERR_NOT_EXEC};
    const auto doc = s.documents().FindByTransaction(number);
    if (!s.monitor().IsSet(kRunActive) || !doc) return std::int32_t{ERR_NOT_FOUND};
    const FaultRules rules = RulesFor(s, settings.runMode());
    return FillMicrRecord(s.deviceCore(), doc, record, &rules, s.codeLineReader());
  });
}

KJ_BI BiGetScanImage(std::int32_t handle, std::uint32_t number, MF_SCAN* record) {
  return Call("BiGetScanImage", handle, Arg(number) + Ptr(record), [=](DeviceSession& s) {
    if (record == nullptr) return std::int32_t{ERR_PARAM};
    if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
    DeviceSettings& settings = s.settings();
    ScanRequest request;
    settings.WithScan([&](ScanState& st) {
      request.face = st.scanFace[st.scanUnit & 1] & 1;
      request.settings = st.selected();
    });
    const RecordKind kind = request.face == 1 ? kScanBackRecord : kScanFrontRecord;
    if (settings.Caller(settings.runMode(), kind) == nullptr) return std::int32_t{ERR_NOT_EXEC};
    const auto doc = s.documents().FindByTransaction(number);
    if (!s.monitor().IsSet(kRunActive) || !doc) return std::int32_t{ERR_NOT_FOUND};
    request.resolution = record->resolution;
    request.scanId = record->scanId;
    request.cancelPending = s.monitor().IsSet(kCancelRequested);
    request.printTiming = PrintTimingOf(settings, settings.runMode());
    const FaultRules rules = RulesFor(s, settings.runMode());
    const std::int32_t result = FillScanRecord(s.deviceCore(), doc, request, record, &rules);
    s.documents().UpdateByKey(doc->documentKey, [&](DocumentEntry& e) {
      (request.face == 1 ? e.backScanId : e.frontScanId) = request.scanId;
    });
    return result;
  });
}

KJ_BI BiUpdateEndorseText(std::int32_t handle, const char* const* texts,
                          const std::int32_t* attributes, const std::uint16_t* fonts,
                          const std::uint16_t* sizes) {
  return Call("BiUpdateEndorseText", handle,
              Ptr(texts) + Ptr(attributes) + Ptr(fonts) + Ptr(sizes), [=](DeviceSession& s) {
    if (!texts || !attributes || !fonts || !sizes) return std::int32_t{ERR_PARAM};
    for (int i = 0; i < 3; ++i) {
      const std::uint16_t z = sizes[i];
      if ((fonts[i] != 1 && fonts[i] != 2) || (z != 17 && z != 18 && z != 33 && z != 34)) {
        return std::int32_t{ERR_PARAM};
      }
    }
    if (!s.monitor().IsSet(kRunActive)) return std::int32_t{ERR_NOT_EXEC};
    DeviceSettings& settings = s.settings();
    if (settings.runMode() != MF_MODE_POST_PRINT) return std::int32_t{ERR_EXEC_FUNCTION};
    std::array<std::optional<std::string>, 3> lines;
    std::array<std::uint32_t, 3> attrs;
    for (int i = 0; i < 3; ++i) {
      if (texts[i] != nullptr) lines[i] = std::string(texts[i]);
      attrs[i] = static_cast<std::uint32_t>(attributes[i]);
    }
    if (!settings.UpdatePostPrintTexts(lines, attrs, {fonts[0], fonts[1], fonts[2]},
                                       {sizes[0], sizes[1], sizes[2]})) {
      return std::int32_t{ERR_EXEC_FUNCTION};
    }
    return PrintEndorsement(s, MF_MODE_POST_PRINT, settings.PostPrintTexts()).value_or(0);
  });
}
