// The calls this scanner family does not support. They exist so that an application written
// against the whole API links and runs: after the handle check each answers ERR_NOT_SUPPORT, asks
// no state gate and changes nothing. Nothing of the caller's memory is read except what the
// trace line shows while tracing is on: the 32-bit value a pointer of kind S points to, the text
// of kind T; a plain pointer (P) shows its own value. Each shows "NULL" for a null pointer.
#include <cstdint>
#include <cstring>
#include <string>

#include "chequeapi/result_codes.h"
#include "export_frame.h"
#include "library.h"
#include "trace_log.h"

namespace chequeapi {
namespace {

using U = std::uint32_t;
using P = void*;
using S = const std::uint32_t*;
using T = const char*;

std::string Field(U v) { return Arg(v); }
std::string Field(const void* p) { return Ptr(p); }
std::string Field(S p) {
  if (p == nullptr) return ",NULL";
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return "," + Hex8(value);
}
std::string Field(T text) { return Arg(text); }

template <class... A>
std::int32_t Unsupported(const char* name, std::int32_t handle, A... args) {
  std::string text;
  if (Library().trace() != nullptr) ((text += Field(args)), ...);
  return Call(name, handle, text, [](DeviceSession&) { return std::int32_t{ERR_NOT_SUPPORT}; });
}

}  // namespace
}  // namespace chequeapi

using chequeapi::P;
using chequeapi::S;
using chequeapi::T;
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
KJ_UNSUPPORTED6(BiDirectIO, U, S, S, S, U, U)
KJ_UNSUPPORTED7(BiDirectIOEx, U, S, S, S, U, U, U)
KJ_UNSUPPORTED1(BiSendDataFile, P)
KJ_UNSUPPORTED6(BiDirectSendRead, S, S, S, S, U, U)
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
KJ_UNSUPPORTED5(BiMICRSetReadBackFunction, S, S, S, S, S)
KJ_UNSUPPORTED5(BiMICRSetReadBackWnd, U, S, S, S, S)
KJ_UNSUPPORTED2(BiMICRReadCheck, U, U)
KJ_UNSUPPORTED0(BiMICRCancelReadBack)
KJ_UNSUPPORTED5(BiMICRRetransmissionCheckData, S, S, S, S, U)
KJ_UNSUPPORTED0(BiMICREjectCheck)
KJ_UNSUPPORTED0(BiMICRLoadCheck)
KJ_UNSUPPORTED0(BiMICRCancelWaitCheckInsertion)
KJ_UNSUPPORTED5(BiMICRSetReadBackFunctionEx, S, S, S, S, S)
// Drawer, network and battery.
KJ_UNSUPPORTED2(BiOpenDrawer, U, U)
KJ_UNSUPPORTED1(BiSetMonEtherInterval, U)
KJ_UNSUPPORTED2(BiSetEtherEchoTime, U, U)
KJ_UNSUPPORTED2(BiGetBatteryStatus, S, S)
KJ_UNSUPPORTED1(BiSetBatteryStatusBackFunctionEx, P)
KJ_UNSUPPORTED4(BiSetBatteryStatusBackWndEx, U, S, S, S)
KJ_UNSUPPORTED0(BiCancelBatteryStatusBack)
// Scan read-back and image list.
KJ_UNSUPPORTED2(BiSCNPreScan, S, S)
KJ_UNSUPPORTED6(BiSCNSetReadBackFunction, S, S, S, S, S, S)
KJ_UNSUPPORTED6(BiSCNSetReadBackWnd, U, S, S, S, S, S)
KJ_UNSUPPORTED0(BiSCNCancelReadBack)
KJ_UNSUPPORTED6(BiSCNReadImage, U, U, U, U, S, U)
KJ_UNSUPPORTED7(BiSCNRetransmissionImage, U, S, S, S, S, S, U)
KJ_UNSUPPORTED1(BiSCNGetClumpStatus, P)
KJ_UNSUPPORTED0(BiSCNClumpPaper)
KJ_UNSUPPORTED1(BiSCNDeleteImage, U)
KJ_UNSUPPORTED2(BiSCNGetImageList, S, S)
KJ_UNSUPPORTED1(BiSCNGetImageRemainingCapacity, P)
KJ_UNSUPPORTED6(BiSCNSetReadBackFunctionEx, S, S, S, S, S, S)
// Check, bar-code, alignment, validation and print-control printing.
KJ_UNSUPPORTED1(BiCheckPrint, P)
KJ_UNSUPPORTED4(BiPrintBarCode, T, U, U, U)
KJ_UNSUPPORTED1(BiGetPrintAlignment, P)
KJ_UNSUPPORTED1(BiSetPrintAlignment, U)
KJ_UNSUPPORTED1(BiInsertValidation, U)
KJ_UNSUPPORTED1(BiRemoveValidation, U)
KJ_UNSUPPORTED2(BiGetPrintControl, S, S)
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
