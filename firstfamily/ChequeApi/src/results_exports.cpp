// The result calls of a run: the MICR text and the images of a listed document, fetched by the
// application while the run waits in its status-back of the document's results.
#include <cstring>

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "export_frame.h"
#include "scan_results.h"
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
    return FillMicrRecord(s.deviceCore(), doc, record);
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
    const std::int32_t result = FillScanRecord(s.deviceCore(), doc, request, record);
    s.documents().UpdateByKey(doc->documentKey, [&](DocumentEntry& e) {
      (request.face == 1 ? e.backScanId : e.frontScanId) = request.scanId;
    });
    return result;
  });
}
