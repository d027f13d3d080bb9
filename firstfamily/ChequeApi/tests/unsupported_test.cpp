// The calls this family does not support: each is exported by name, answers ERR_NOT_SUPPORT after
// the handle check, writes nothing of the caller's and traces its arguments, one field per slot.
#include <cstring>
#include <regex>

#include "chequeapi_fixture.h"
#include "sim/vorla/settings.h"
#include "trace_log.h"

namespace chequeapi_test {
namespace {

using A = std::uintptr_t;

struct Export {
  const char* name;
  int slots;  // argument slots after the handle
};

// Every unsupported call with a handle, with the argument slots the application passes.
const Export kExports[] = {
    {"BiDirectIO", 6}, {"BiDirectIOEx", 7}, {"BiEjectSheet", 0}, {"BiRetractSheet", 0},
    {"BiSetPresenterTimeOut", 2}, {"BiCheckPrint", 1}, {"BiSetPresenterEventBackFunction", 1},
    {"BiSetPresenterEventBackWnd", 2}, {"BiCancelPresenterEventBack", 0},
    {"BiPreparePaperChange", 0}, {"BiGetInkStatus", 1}, {"BiSetInkStatusBackFunction", 1},
    {"BiSetInkStatusBackWnd", 2}, {"BiCancelInkStatusBack", 0},
    {"BiMICRSetReadBackFunction", 5}, {"BiMICRSetReadBackWnd", 5}, {"BiMICRReadCheck", 2},
    {"BiMICRCancelReadBack", 0}, {"BiMICRRetransmissionCheckData", 5}, {"BiMICREjectCheck", 0},
    {"BiMICRLoadCheck", 0}, {"BiOpenDrawer", 2}, {"BiSetMonEtherInterval", 1},
    {"BiMICRCancelWaitCheckInsertion", 0}, {"BiSetEtherEchoTime", 2}, {"BiSCNPreScan", 2},
    {"BiSCNSetReadBackFunction", 6}, {"BiSCNSetReadBackWnd", 6}, {"BiSCNCancelReadBack", 0},
    {"BiSCNReadImage", 6}, {"BiSCNRetransmissionImage", 7}, {"BiSCNGetClumpStatus", 1},
    {"BiSCNClumpPaper", 0}, {"BiSetReadWaitTimeOut", 1}, {"BiSCNDeleteImage", 1},
    {"BiSCNGetImageList", 2}, {"BiSCNGetImageRemainingCapacity", 1},
    {"BiSetInkStatusBackFunctionEx", 1}, {"BiMICRSetReadBackFunctionEx", 5},
    {"BiSetPresenterEventBackFunctionEx", 1}, {"BiSCNSetReadBackFunctionEx", 6},
    {"BiSendDataFile", 1}, {"BiDirectSendRead", 6}, {"BiGetBatteryStatus", 2},
    {"BiSetBatteryStatusBackFunctionEx", 1}, {"BiSetBatteryStatusBackWndEx", 4},
    {"BiCancelBatteryStatusBack", 0}, {"BiAutoPowerOffTime", 2}, {"BiPowerOff", 0},
    {"BiPrintBarCode", 4}, {"BiGetPrintAlignment", 1}, {"BiSetPrintAlignment", 1},
    {"BiInsertValidation", 1}, {"BiRemoveValidation", 1}, {"BiGetPrintControl", 2},
    {"BiSetPrintControl", 2}, {"BiSelectJamDetect", 1},
};

class UnsupportedTest : public ChequeApiTest {
 protected:
  // Calls `e` through a pointer of its own argument count; `arg` fills every slot.
  std::int32_t Invoke(const Export& e, std::int32_t handle, A arg) {
    void* symbol = ::dlsym(api_, e.name);
    if (symbol == nullptr) return 1;
    switch (e.slots) {
      case 0: return reinterpret_cast<std::int32_t (*)(std::int32_t)>(symbol)(handle);
      case 1: return reinterpret_cast<std::int32_t (*)(std::int32_t, A)>(symbol)(handle, arg);
      case 2:
        return reinterpret_cast<std::int32_t (*)(std::int32_t, A, A)>(symbol)(handle, arg, arg);
      case 4:
        return reinterpret_cast<std::int32_t (*)(std::int32_t, A, A, A, A)>(symbol)(
            handle, arg, arg, arg, arg);
      case 5:
        return reinterpret_cast<std::int32_t (*)(std::int32_t, A, A, A, A, A)>(symbol)(
            handle, arg, arg, arg, arg, arg);
      case 6:
        return reinterpret_cast<std::int32_t (*)(std::int32_t, A, A, A, A, A, A)>(symbol)(
            handle, arg, arg, arg, arg, arg, arg);
      case 7:
        return reinterpret_cast<std::int32_t (*)(std::int32_t, A, A, A, A, A, A, A)>(symbol)(
            handle, arg, arg, arg, arg, arg, arg, arg);
    }
    return 2;
  }
};

TEST_F(UnsupportedTest, EveryCallAnswersNotSupportedForAKnownHandleAndHandleErrorOtherwise) {
  ASSERT_EQ(sim::vorla::SetLogInfo(1, "", 0, ""), 0);
  TraceFolder();
  LoadLibrary();
  const std::int32_t h = Open();
  ASSERT_GT(h, 0);
  std::uint32_t status_before = 0;
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, std::uint32_t*)>("BiGetStatus")(h, &status_before), 0);
  std::int32_t transaction = 0;
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, std::uint32_t)>("BiSetTransactionNumber")(h, 4711), 0);
  // A buffer the calls could write into; the trace shows what it holds ("AAAA", a terminated
  // text, for the bar-code data).
  char buffer[64];
  std::memset(buffer, 'A', sizeof buffer);
  buffer[4] = '\0';
  char before[64];
  std::memcpy(before, buffer, sizeof buffer);
  const A pointer = reinterpret_cast<A>(buffer);
  for (const Export& e : kExports) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(Invoke(e, h, pointer), ERR_NOT_SUPPORT);
    EXPECT_EQ(Invoke(e, h, 0), ERR_NOT_SUPPORT);  // null pointers and zero values alike
    EXPECT_EQ(Invoke(e, h + 100, pointer), ERR_HANDLE);
  }
  EXPECT_EQ(std::memcmp(buffer, before, sizeof buffer), 0);
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, std::int32_t*)>("BiGetTransactionNumber")(h, &transaction), 0);
  EXPECT_EQ(transaction, 4711);  // no setting changed
  EXPECT_EQ(Close(h), 0);
  UnloadLibrary();

  // The trace shows each call's handle and exactly one field per argument slot: the zero call
  // gives 00000000 for a number and NULL for a pointer.
  const std::vector<std::string> lines = TraceLines();
  for (const Export& e : kExports) {
    const std::string head = std::string(".{19}FU([IO]),[0-9A-F]{8},") + "(USB001|    ):," + e.name +
                             ",(00000001|00000065)((,NULL|,00000000){" + std::to_string(e.slots) +
                             "})";
    const std::regex entry(head + "$"), known_exit(head + ",<FFFFFF9C>$");
    const std::regex zero_call(std::string(".{19}FUI,[0-9A-F]{8},USB001:,") + e.name +
                               ",00000001(,NULL|,00000000){" + std::to_string(e.slots) + "}$");
    const std::regex unknown_exit(std::string(".{19}FUO,[0-9A-F]{8},    :,") + e.name +
                                  ",00000065.*,<FFFFFFC4>$");
    bool zero = false, exit = false, unknown = false;
    for (const std::string& line : lines) {
      if (line.find(e.name) == std::string::npos) continue;
      zero |= std::regex_match(line, zero_call);
      exit |= std::regex_match(line, known_exit);
      unknown |= std::regex_match(line, unknown_exit);
    }
    EXPECT_TRUE(zero && exit && unknown) << e.name << " " << zero << exit << unknown;
  }
  // With the buffer passed in every slot: a pointer the format shows by what it points to gives
  // the buffer's first four bytes, a text gives the text, any other slot the pointer's value.
  const std::string p = chequeapi::Hex8(static_cast<std::uint32_t>(pointer));
  const std::string v = "41414141";
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"BiDirectIO", p + "," + v + "," + v + "," + v + "," + p + "," + p},
      {"BiSCNReadImage", p + "," + p + "," + p + "," + p + "," + v + "," + p},
      {"BiGetBatteryStatus", v + "," + v},
      {"BiSetBatteryStatusBackWndEx", p + "," + v + "," + v + "," + v},
      {"BiPrintBarCode", "AAAA," + p + "," + p + "," + p},
      {"BiGetInkStatus", p},
      {"BiAutoPowerOffTime", p + "," + p},
  };
  for (const auto& [name, fields] : shown) {
    const std::string line = ",USB001:," + name + ",00000001," + fields;
    bool found = false;
    for (const std::string& l : lines) found |= l.find("FUI," ) != std::string::npos &&
                                                  l.size() >= line.size() &&
                                                  l.compare(l.size() - line.size(), line.size(), line) == 0;
    EXPECT_TRUE(found) << line;
  }
}

TEST_F(UnsupportedTest, DefaultEchoTimeNeedsNoHandle) {
  LoadLibrary();
  EXPECT_EQ(Fn<std::int32_t(std::uint8_t, std::uint16_t)>("BiSetDefaultEchoTime")(3, 500),
            ERR_NOT_SUPPORT);
}

}  // namespace
}  // namespace chequeapi_test
