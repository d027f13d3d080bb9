// The calls this scanner family does not support. They exist so that an application written
// against the whole API links and runs: after the handle check each answers ERR_NOT_SUPPORT, reads
// and writes none of the caller's memory, asks no state gate and changes nothing. Pointer
// arguments are traced by their value (or "NULL"), never followed.
#include <cstdint>
#include <string>

#include "chequeapi/result_codes.h"
#include "export_frame.h"
#include "library.h"
#include "trace_log.h"

namespace chequeapi {
namespace {

using U = std::uint32_t;
using P = void*;

std::string Field(U v) { return Arg(v); }
std::string Field(const void* p) { return Ptr(p); }

template <class... A>
std::int32_t Unsupported(const char* name, std::int32_t handle, A... args) {
  std::string text;
  ((text += Field(args)), ...);
  return Call(name, handle, text, [](DeviceSession&) { return std::int32_t{ERR_NOT_SUPPORT}; });
}

}  // namespace
}  // namespace chequeapi

using chequeapi::P;
using chequeapi::U;
using chequeapi::Unsupported;

#define KJ_BI extern "C" __attribute__((visibility("default"))) std::int32_t
#define KJ_UNSUPPORTED0(name) \
  KJ_BI name(std::int32_t h) { return Unsupported(#name, h); }
#define KJ_UNSUPPORTED1(name, A) \
  KJ_BI name(std::int32_t h, A a) { return Unsupported(#name, h, a); }
#define KJ_UNSUPPORTED2(name, A, B) \
  KJ_BI name(std::int32_t h, A a, B b) { return Unsupported(#name, h, a, b); }
#define KJ_UNSUPPORTED4(name, A, B, C, D) \
  KJ_BI name(std::int32_t h, A a, B b, C c, D d) { return Unsupported(#name, h, a, b, c, d); }
#define KJ_UNSUPPORTED5(name, A, B, C, D, E)             \
  KJ_BI name(std::int32_t h, A a, B b, C c, D d, E e) { \
    return Unsupported(#name, h, a, b, c, d, e);         \
  }
#define KJ_UNSUPPORTED6(name, A, B, C, D, E, F)               \
  KJ_BI name(std::int32_t h, A a, B b, C c, D d, E e, F f) { \
    return Unsupported(#name, h, a, b, c, d, e, f);           \
  }
#define KJ_UNSUPPORTED7(name, A, B, C, D, E, F, G)                 \
  KJ_BI name(std::int32_t h, A a, B b, C c, D d, E e, F f, G g) { \
    return Unsupported(#name, h, a, b, c, d, e, f, g);             \
  }

// Direct input/output.
KJ_UNSUPPORTED6(BiDirectIO, U, P, P, P, U, U)
KJ_UNSUPPORTED7(BiDirectIOEx, U, P, P, P, U, U, U)
KJ_UNSUPPORTED1(BiSendDataFile, P)
KJ_UNSUPPORTED6(BiDirectSendRead, P, P, P, P, U, U)
// Presenter.
KJ_UNSUPPORTED0(BiEjectSheet)
KJ_UNSUPPORTED0(BiRetractSheet)
KJ_UNSUPPORTED2(BiSetPresenterTimeOut, U, U)
KJ_UNSUPPORTED1(BiSetPresenterEventBackFunction, P)
KJ_UNSUPPORTED2(BiSetPresenterEventBackWnd, U, P)
KJ_UNSUPPORTED0(BiCancelPresenterEventBack)
KJ_UNSUPPORTED0(BiPreparePaperChange)
KJ_UNSUPPORTED1(BiSetPresenterEventBackFunctionEx, P)
// Ink.
KJ_UNSUPPORTED1(BiGetInkStatus, P)
KJ_UNSUPPORTED1(BiSetInkStatusBackFunction, P)
KJ_UNSUPPORTED2(BiSetInkStatusBackWnd, U, P)
KJ_UNSUPPORTED0(BiCancelInkStatusBack)
KJ_UNSUPPORTED1(BiSetInkStatusBackFunctionEx, P)
// Stand-alone MICR reading.
KJ_UNSUPPORTED5(BiMICRSetReadBackFunction, P, P, P, P, P)
KJ_UNSUPPORTED5(BiMICRSetReadBackWnd, U, P, P, P, P)
KJ_UNSUPPORTED2(BiMICRReadCheck, U, U)
KJ_UNSUPPORTED0(BiMICRCancelReadBack)
KJ_UNSUPPORTED5(BiMICRRetransmissionCheckData, P, P, P, P, U)
KJ_UNSUPPORTED0(BiMICREjectCheck)
KJ_UNSUPPORTED0(BiMICRLoadCheck)
KJ_UNSUPPORTED0(BiMICRCancelWaitCheckInsertion)
KJ_UNSUPPORTED5(BiMICRSetReadBackFunctionEx, P, P, P, P, P)
// Drawer, network and battery.
KJ_UNSUPPORTED2(BiOpenDrawer, U, U)
KJ_UNSUPPORTED1(BiSetMonEtherInterval, U)
KJ_UNSUPPORTED2(BiSetEtherEchoTime, U, U)
KJ_UNSUPPORTED2(BiGetBatteryStatus, P, P)
KJ_UNSUPPORTED1(BiSetBatteryStatusBackFunctionEx, P)
KJ_UNSUPPORTED4(BiSetBatteryStatusBackWndEx, U, P, P, P)
KJ_UNSUPPORTED0(BiCancelBatteryStatusBack)
// Scan read-back and image list.
KJ_UNSUPPORTED2(BiSCNPreScan, P, P)
KJ_UNSUPPORTED6(BiSCNSetReadBackFunction, P, P, P, P, P, P)
KJ_UNSUPPORTED6(BiSCNSetReadBackWnd, U, P, P, P, P, P)
KJ_UNSUPPORTED0(BiSCNCancelReadBack)
KJ_UNSUPPORTED6(BiSCNReadImage, U, U, U, U, P, U)
KJ_UNSUPPORTED7(BiSCNRetransmissionImage, U, P, P, P, P, P, U)
KJ_UNSUPPORTED1(BiSCNGetClumpStatus, P)
KJ_UNSUPPORTED0(BiSCNClumpPaper)
KJ_UNSUPPORTED1(BiSCNDeleteImage, U)
KJ_UNSUPPORTED2(BiSCNGetImageList, P, P)
KJ_UNSUPPORTED1(BiSCNGetImageRemainingCapacity, P)
KJ_UNSUPPORTED6(BiSCNSetReadBackFunctionEx, P, P, P, P, P, P)
// Check, bar-code, alignment, validation and print-control printing.
KJ_UNSUPPORTED1(BiCheckPrint, P)
KJ_UNSUPPORTED4(BiPrintBarCode, P, U, U, U)
KJ_UNSUPPORTED1(BiGetPrintAlignment, P)
KJ_UNSUPPORTED1(BiSetPrintAlignment, U)
KJ_UNSUPPORTED1(BiInsertValidation, U)
KJ_UNSUPPORTED1(BiRemoveValidation, U)
KJ_UNSUPPORTED2(BiGetPrintControl, P, P)
KJ_UNSUPPORTED2(BiSetPrintControl, U, U)
// Device control.
KJ_UNSUPPORTED1(BiSetReadWaitTimeOut, U)
KJ_UNSUPPORTED2(BiAutoPowerOffTime, U, P)
KJ_UNSUPPORTED0(BiPowerOff)
KJ_UNSUPPORTED1(BiSelectJamDetect, U)

// No handle: answers at once, with four blanks as the port text of its trace lines.
KJ_BI BiSetDefaultEchoTime(std::uint8_t first, std::uint16_t second) {
  const std::int32_t result = ERR_NOT_SUPPORT;
  if (chequeapi::TraceLog* trace = chequeapi::Library().trace()) {
    const std::string entry = chequeapi::ThreadText() + "," + chequeapi::kBlanks +
                              ":,BiSetDefaultEchoTime" + chequeapi::Arg(first) +
                              chequeapi::Arg(second);
    trace->Write("FUI," + entry);
    trace->Write("FUO," + entry + ",<" + chequeapi::Hex8(static_cast<std::uint32_t>(result)) + ">");
  }
  return result;
}
