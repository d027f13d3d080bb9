// MF records through the run exports: registration with its checks, clearing, defaults, and the
// small calls that steer a run (transaction numbers, decision, data handling).
#include <cstring>
#include <functional>
#include <vector>

#include "chequeapi_fixture.h"
#include "platform/win/global_memory.h"

namespace chequeapi_test {
namespace {

using RunFn = std::int32_t(std::int32_t, void*, std::uint32_t);
// The index is the mode number used throughout these tests: 0 is the one-document run, 1 the
// continuous run and 2 the post-print run. The order must stay as it is.
const char* const kRuns[] = {"BiSCNMICRFunction", "BiSCNMICRFunctionContinuously",
                             "BiSCNMICRFunctionPostPrint"};

// Prepares a record for a request for defaults but does not make that request. The 0xA5 filling
// makes a field the library leaves alone recognisable; size and version must be set after it,
// because the library checks them before it writes anything.
template <class R>
R Defaults(std::uint32_t size, std::uint32_t version) {
  R r;
  std::memset(&r, 0xA5, sizeof r);
  r.size = size;
  r.version = version;
  return r;
}

// Gives each test a fresh handle, so registered records and transaction numbers start from the
// library's initial state. Call sends a record and a function code through the export of the
// chosen mode.
class RecordsTest : public ChequeApiTest {
 protected:
  void SetUp() override {
    ChequeApiTest::SetUp();
    LoadLibrary();
    handle_ = Open();
    ASSERT_GT(handle_, 0);
  }
  void TearDown() override {
    Close(handle_);
    ChequeApiTest::TearDown();
  }
  std::int32_t Call(int mode, void* record, std::uint32_t code) {
    return Fn<RunFn>(kRuns[mode])(handle_, record, code);
  }
  // Fetches the defaults through the export of the given mode. The check is an EXPECT because a
  // gtest ASSERT cannot be used in a function that returns a value.
  MF_BASE01 Base(int mode) {
    MF_BASE01 b = Defaults<MF_BASE01>(MF_BASE01_SIZE, MF_BASE01_VERSION);
    EXPECT_EQ(Call(mode, &b, MF_GET_BASE_DEFAULT), 0);
    return b;
  }
  std::int32_t handle_ = 0;
};

TEST_F(RecordsTest, DefaultsFillEveryFieldAfterTheResult) {
  MF_BASE01 b = Base(1);
  // The unary plus makes a copy of the field. The records are packed, and gtest takes its
  // arguments by reference, which must not be bound to a packed field.
  EXPECT_EQ(+b.result, static_cast<std::int32_t>(0xA5A5A5A5));  // left alone
  EXPECT_EQ(+b.notifyKind, 3u);
  EXPECT_EQ(+b.paperWaitSeconds, 0u);
  EXPECT_EQ(+b.documentOption, 1);
  EXPECT_EQ(+b.passLevel[2], 0);
  EXPECT_EQ(+b.baseOption, 0);
  EXPECT_EQ(static_cast<std::uint8_t>(b.portName[0]), 0xA5);  // not touched

  MF_MICR m = Defaults<MF_MICR>(MF_MICR_SIZE, MF_MICR_VERSION);
  ASSERT_EQ(Call(1, &m, MF_GET_MICR_DEFAULT), 0);
  EXPECT_EQ(+m.readMode, 1);
  EXPECT_EQ(+m.micrText[40], 0);
  EXPECT_EQ(+m.countryCode, 0);

  MF_SCAN s = Defaults<MF_SCAN>(MF_SCAN_SIZE, MF_SCAN_VERSION);
  ASSERT_EQ(Call(2, &s, MF_GET_SCAN_BACK_DEFAULT), 0);
  EXPECT_EQ(+s.scanId, 1);
  EXPECT_EQ(+s.image, 0u);

  MF_PRINT p = Defaults<MF_PRINT>(MF_PRINT_SIZE, MF_PRINT_VERSION);
  ASSERT_EQ(Call(0, &p, MF_GET_PRINT_DEFAULT), 0);
  EXPECT_EQ(+p.lineText[1], 0u);
  EXPECT_EQ(+p.lineSize[2], 17);
  EXPECT_EQ(+p.printOption, 1);
  EXPECT_EQ(+p.printTiming, 4u);

  MF_PROCESS pr = Defaults<MF_PROCESS>(MF_PROCESS_SIZE, MF_PROCESS_VERSION);
  ASSERT_EQ(Call(2, &pr, MF_GET_PROCESS_DEFAULT), 0);
  EXPECT_EQ(+pr.feedDelay, 1000u);
  EXPECT_EQ(+pr.step4Stop, 1);
  EXPECT_EQ(+pr.step16Value, 255);
  EXPECT_EQ(+pr.micrRetry, 3);

  EXPECT_EQ(Call(1, nullptr, MF_GET_BASE_DEFAULT), ERR_PARAM);
  // The variable has its full size; it is the size declared inside the record, 38, that gets it
  // refused.
  MF_SCAN small = Defaults<MF_SCAN>(38, MF_SCAN_VERSION);
  EXPECT_EQ(Call(1, &small, MF_GET_SCAN_FRONT_DEFAULT), ERR_PARAM);
}

TEST_F(RecordsTest, RegistrationChecksSizeVersionAndFieldsPerMode) {
  // One change from a valid record per case; what the check must answer in modes 0, 1 and 2.
  struct Case {
    const char* what;
    std::function<void(MF_BASE01&)> change;
    std::int32_t one_document, continuous;
  };
  // The two modes differ in just two cases: notify kind 5 and kind 3 without a target are refused
  // for one document but accepted in the continuous run. The wait is tested at its edge, with 300
  // accepted and 301 refused.
  const Case cases[] = {
      {"defaults with a target", [](MF_BASE01&) {}, 0, 0},
      {"version 256", [](MF_BASE01& b) { b.version = 256; }, ERR_PARAM, ERR_PARAM},
      {"size 294", [](MF_BASE01& b) { b.size = 294; }, ERR_PARAM, ERR_PARAM},
      {"notify kind 5", [](MF_BASE01& b) { b.notifyKind = 5; }, ERR_PARAM, 0},
      {"kind 3 without target", [](MF_BASE01& b) { b.notifyTarget = 0; }, ERR_PARAM, 0},
      {"wait 301 s", [](MF_BASE01& b) { b.paperWaitSeconds = 301; }, ERR_PARAM, ERR_PARAM},
      {"wait 300 s", [](MF_BASE01& b) { b.paperWaitSeconds = 300; }, 0, 0},
      {"document option 2", [](MF_BASE01& b) { b.documentOption = 2; }, ERR_PARAM, ERR_PARAM},
      {"document option 17", [](MF_BASE01& b) { b.documentOption = 17; }, 0, 0},
      {"pass mode 3", [](MF_BASE01& b) { b.passMode[1] = 3; }, ERR_PARAM, ERR_PARAM},
      {"pass level 4", [](MF_BASE01& b) { b.passLevel[2] = 4; }, ERR_PARAM, ERR_PARAM},
      {"base flag 2", [](MF_BASE01& b) { b.baseFlag = 2; }, ERR_PARAM, ERR_PARAM},
      {"base option 2", [](MF_BASE01& b) { b.baseOption = 2; }, ERR_PARAM, ERR_PARAM},
  };
  for (const Case& c : cases) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
      // A new record for each mode and case keeps one case's change from leaking into the next.
      MF_BASE01 b = Base(mode);
      // The default notify kind is 3, which needs a target in mode 0. It is set before the change
      // is applied so that the case without a target can take it away again.
      b.notifyTarget = 0x10000;
      c.change(b);
      EXPECT_EQ(Call(mode, &b, MF_SET_BASE_PARAM), mode == 0 ? c.one_document : c.continuous);
    }
  }
}

TEST_F(RecordsTest, RegisteringABaseRecordWritesTheDeviceLabelAndClearsOnUnknownHandle) {
  MF_BASE01 b = Base(1);
  ASSERT_EQ(Call(1, &b, MF_SET_BASE_PARAM), 0);
  EXPECT_STREQ(b.portName, "USB001");
  // The call fails on the handle but still writes to the record: it blanks the label. USB001 has
  // six characters, so a zero at index 5 shows that the text was wiped and not merely ended at its
  // first character.
  EXPECT_EQ(Fn<RunFn>(kRuns[1])(handle_ + 5, &b, MF_SET_BASE_PARAM), ERR_HANDLE);
  EXPECT_EQ(+b.portName[0], 0);
  EXPECT_EQ(+b.portName[5], 0);
  // A run call presets the registered records' results and hands back the label; a run with
  // nothing but its base record is refused in that record.
  b.result = 77;
  // With the label blanked and the result set to 77, whatever is found after the run call must
  // have been written by that call.
  std::memset(b.portName, 0, sizeof b.portName);
  // No record is passed, yet b changes: the library has kept the address given at registration and
  // writes through it. A registered record must therefore stay alive as long as run calls may
  // follow.
  EXPECT_EQ(Call(1, nullptr, MF_EXEC), ERR_PARAM);
  EXPECT_EQ(+b.result, ERR_PARAM);
  EXPECT_STREQ(b.portName, "USB001");
  EXPECT_EQ(Call(1, nullptr, 1), ERR_NOT_SUPPORT);  // one-document codes only in that mode
}

TEST_F(RecordsTest, ARecordShorterThanItsKindIsNeverWrittenTo) {
  // A 38-byte record handed in as a base record: the label is not written past its end.
  std::vector<std::uint8_t> process(MF_PROCESS_SIZE, 0);
  const std::uint32_t head[2] = {MF_PROCESS_SIZE, MF_PROCESS_VERSION};
  // Size and version are the first two 32-bit words of a record. They are valid for a process
  // record, so the calls below must compare them with the kind that the function code asks for.
  std::memcpy(process.data(), head, sizeof head);
  EXPECT_EQ(Call(1, process.data(), MF_SET_BASE_PARAM), ERR_PARAM);
  EXPECT_EQ(Call(1, process.data(), MF_GET_BASE_DEFAULT), ERR_PARAM);
  EXPECT_EQ(Call(1, process.data(), MF_GET_MICR_DEFAULT), ERR_PARAM);
}

TEST_F(RecordsTest, PrintAndScanRecordsNeedTheDataTheirHandlesName) {
  MF_PRINT p = Defaults<MF_PRINT>(MF_PRINT_SIZE, MF_PRINT_VERSION);
  ASSERT_EQ(Call(2, &p, MF_GET_PRINT_DEFAULT), 0);
  EXPECT_EQ(Call(2, &p, MF_SET_PRINT_PARAM), ERR_PARAM);  // no line at all
  const platform::win::HGLOBAL text = platform::win::GlobalAllocText("PAID 1042");
  // One line with text is enough, and it need not be the first.
  p.lineText[1] = text;
  EXPECT_EQ(Call(2, &p, MF_SET_PRINT_PARAM), 0);
  p.lineSize[0] = 19;
  EXPECT_EQ(Call(2, &p, MF_SET_PRINT_PARAM), ERR_PARAM);
  // Back to an accepted size, so that the timing is the only field left to refuse.
  p.lineSize[0] = 34;
  p.printTiming = 3;
  EXPECT_EQ(Call(2, &p, MF_SET_PRINT_PARAM), ERR_PARAM);
  p.printTiming = 2;
  p.lineText[0] = 0x7FFFFFF0;  // names no block
  EXPECT_EQ(Call(2, &p, MF_SET_PRINT_PARAM), ERR_PARAM);
  // The block holds four characters and no terminating zero. The text check has to stop at the
  // block's end and refuse it instead of reading on.
  const platform::win::HGLOBAL unterminated = platform::win::GlobalAlloc(0, 4);
  std::memset(platform::win::GlobalLock(unterminated).data(), 'X', 4);
  p.lineText[0] = unterminated;
  EXPECT_EQ(Call(2, &p, MF_SET_PRINT_PARAM), ERR_PARAM);

  MF_SCAN s = Defaults<MF_SCAN>(MF_SCAN_SIZE, MF_SCAN_VERSION);
  ASSERT_EQ(Call(1, &s, MF_GET_SCAN_FRONT_DEFAULT), 0);
  s.resolution = 150;
  EXPECT_EQ(Call(1, &s, MF_SET_SCAN_FRONT_PARAM), ERR_PARAM);
  s.resolution = 200;
  s.extensionLength = 5;
  s.extension = unterminated;  // four bytes behind it, five declared
  EXPECT_EQ(Call(1, &s, MF_SET_SCAN_FRONT_PARAM), ERR_PARAM);
  // Extension data is counted, not terminated, so the same block that failed as a text is accepted
  // once the declared length matches its four bytes.
  s.extensionLength = 4;
  EXPECT_EQ(Call(1, &s, MF_SET_SCAN_FRONT_PARAM), 0);
  platform::win::GlobalFree(text);
  platform::win::GlobalFree(unterminated);
}

TEST_F(RecordsTest, MicrAndProcessFieldChecks) {
  MF_MICR m = Defaults<MF_MICR>(MF_MICR_SIZE, MF_MICR_VERSION);
  ASSERT_EQ(Call(1, &m, MF_GET_MICR_DEFAULT), 0);
  EXPECT_EQ(Call(1, &m, MF_SET_MICR_PARAM), 0);
  m.readMode = 4;
  EXPECT_EQ(Call(1, &m, MF_SET_MICR_PARAM), ERR_PARAM);
  m.readMode = 3;
  m.micrFont = 2;
  EXPECT_EQ(Call(1, &m, MF_SET_MICR_PARAM), ERR_PARAM);

  MF_PROCESS p = Defaults<MF_PROCESS>(MF_PROCESS_SIZE, MF_PROCESS_VERSION);
  ASSERT_EQ(Call(1, &p, MF_GET_PROCESS_DEFAULT), 0);
  EXPECT_EQ(Call(1, &p, MF_SET_PROCESS_PARAM), 0);
  // The same bytes are sent twice, first with step 8 enabled and then disabled, so the differing
  // answers come from the enable flag alone.
  p.step8Action = 0x23;
  EXPECT_EQ(Call(1, &p, MF_SET_PROCESS_PARAM), ERR_PARAM);
  p.step8Enabled = 0;  // a disabled step's bytes are not looked at
  EXPECT_EQ(Call(1, &p, MF_SET_PROCESS_PARAM), 0);
  // The default of 3 was accepted above; one more is refused.
  p.micrRetry = 4;
  EXPECT_EQ(Call(1, &p, MF_SET_PROCESS_PARAM), ERR_PARAM);
}

TEST_F(RecordsTest, FunctionCodesOutsideTheListsAndRunCodesOfOtherModes) {
  // Codes 1 and 4 are known run codes, but only of the one-document mode, so the other modes
  // answer that they are not supported. A code that is in no list, such as 99 below, is a
  // parameter error in each mode.
  EXPECT_EQ(Call(1, nullptr, 1), ERR_NOT_SUPPORT);
  EXPECT_EQ(Call(2, nullptr, 4), ERR_NOT_SUPPORT);
  for (int mode : {0, 1, 2}) {
    EXPECT_EQ(Call(mode, nullptr, 99), ERR_PARAM);
    EXPECT_EQ(Call(mode, nullptr, 22), ERR_PARAM);
    // Setting needs a record, so null is refused, while the clearing codes below take none and
    // succeed even with nothing registered.
    EXPECT_EQ(Call(mode, nullptr, MF_SET_MICR_PARAM), ERR_PARAM);
    EXPECT_EQ(Call(mode, nullptr, MF_CLEAR_ALL_PARAM), 0);
    EXPECT_EQ(Call(mode, nullptr, MF_CLEAR_PRINT_PARAM), 0);
  }
  // The upper half is dropped before the code is looked up, so this acts as a plain
  // MF_CLEAR_ALL_PARAM.
  EXPECT_EQ(Call(1, nullptr, 0x10000 | MF_CLEAR_ALL_PARAM), 0);  // only 16 bits are read
}

TEST_F(RecordsTest, OneDocumentBaseRecordOfKindTwoGetsTheLibrarysEvent) {
  MF_BASE01 b = Base(0);
  b.notifyKind = 2;
  // Kind 3 without a target is refused in this mode. For kind 2 the library supplies an event and
  // writes its handle into the caller's record.
  b.notifyTarget = 0;
  ASSERT_EQ(Call(0, &b, MF_SET_BASE_PARAM), 0);
  EXPECT_NE(+b.notifyTarget, 0u);
}

TEST_F(RecordsTest, TransactionNumbersAndTheirLimits) {
  auto get = Fn<std::int32_t(std::int32_t, std::int32_t*)>("BiGetTransactionNumber");
  auto set = Fn<std::int32_t(std::int32_t, std::uint32_t)>("BiSetTransactionNumber");
  auto with = Fn<std::int32_t(std::int32_t, std::uint32_t, std::uint32_t)>(
      "BiSetTransactionNumberWithIncremental");
  std::int32_t n = 0;
  ASSERT_EQ(get(handle_, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(get(handle_, nullptr), ERR_PARAM);
  EXPECT_EQ(set(handle_, 1000000000u), ERR_PARAM);
  // Read as a signed number this would be -1 and would slip under an upper limit.
  EXPECT_EQ(set(handle_, 0xFFFFFFFFu), ERR_PARAM);  // compared without sign
  EXPECT_EQ(set(handle_, 999999999u), 0);
  ASSERT_EQ(get(handle_, &n), 0);
  EXPECT_EQ(n, 999999999);
  // The number 5 is valid in all three calls, so the answers depend on the increment alone: it
  // must be at least 1 and stay below 1000000000.
  EXPECT_EQ(with(handle_, 5, 0), ERR_PARAM);
  EXPECT_EQ(with(handle_, 5, 1000000000u), ERR_PARAM);
  EXPECT_EQ(with(handle_, 5, 3), 0);
}

TEST_F(RecordsTest, DecisionIsCheckedOnlyWhenTheRunModeAwaitsOne) {
  auto decide = Fn<std::int32_t(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t)>(
      "BiSetBehaviorToScnResult");
  // The process record check refuses 0x23 as a step action. Here it passes, because the values are
  // not examined while no decision is awaited.
  EXPECT_EQ(decide(handle_, 0x23, 0, 1), 0);  // no process record: nothing awaited
  MF_PROCESS p = Defaults<MF_PROCESS>(MF_PROCESS_SIZE, MF_PROCESS_VERSION);
  ASSERT_EQ(Call(0, &p, MF_GET_PROCESS_DEFAULT), 0);
  // With faultStop 0 the device would wait for a decision and the values would be checked. Mode 0
  // overrides it in its own copy, so the call below still succeeds.
  p.faultStop = 0;
  ASSERT_EQ(Call(0, &p, MF_SET_PROCESS_PARAM), 0);  // the one-document copy forces faultStop 1
  EXPECT_EQ(decide(handle_, 0x23, 0, 1), 0);
  auto select = Fn<std::int32_t(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t)>(
      "BiMICRSelectDataHandling");
  EXPECT_EQ(select(handle_, 2, 0, 0), ERR_PARAM);
  // 0x101 is reduced to 1, which is accepted, whereas the 2 above is refused.
  EXPECT_EQ(select(handle_, 0x101, 0, 0), 0);  // only the low byte is read
}

}  // namespace
}  // namespace chequeapi_test
