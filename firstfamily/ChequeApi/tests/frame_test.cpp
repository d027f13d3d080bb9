// The frame every export shares: handles, the unknown-handle answer, the device core's codes.
#include "chequeapi_fixture.h"
#include "device_session.h"

namespace chequeapi_test {
namespace {

// Gives the three callback-setting exports below a non-null function address. Those calls are
// expected to be refused, so no check depends on the 0 it returns.
std::int32_t AnyCallback(std::uint32_t) { return 0; }

TEST(MapCoreResult, EveryCoreCodeHasItsApiCode) {
  // The device core's codes and what the API reports for them, from the API's code list.
  struct Case { std::int32_t core; std::int32_t at_open; std::int32_t later; };
  // Each row holds the core code, the answer expected while opening and the answer expected later.
  // Only -104 and -4 differ between the two: both give -30 at open and -80 afterwards. The last
  // row shows that a positive code is not taken for success, since 1 maps to -80 in both columns.
  const Case cases[] = {
      {0, 0, 0},           {-401, -470, -470},  {-311, -1040, -1040}, {-321, -1040, -1040},
      {-312, -1050, -1050}, {-301, -450, -450}, {-202, -430, -430},    {-205, -430, -430},
      {-204, -1090, -1090}, {-201, -1100, -1100}, {-105, -40, -40},    {-104, -30, -80},
      {-4, -30, -80},       {-103, -70, -70},   {-7, -70, -70},        {-11, -240, -240},
      {-9, -120, -120},     {-5, -20, -20},     {-2, -50, -50},        {-1, -9559313, -9559313},
      {-3, -9559313, -9559313}, {-101, -80, -80}, {-102, -80, -80},    {-6, -80, -80},
      {1, -80, -80},
  };
  // Every row runs through the same two checks, so the trace puts the core code into a failure
  // message. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.core);
    EXPECT_EQ(chequeapi::MapCoreResult(c.core, true), c.at_open);
    EXPECT_EQ(chequeapi::MapCoreResult(c.core, false), c.later);
  }
  // Ties the decimal form in the table to its 32-bit pattern: 0xFF6E22EF is 0x0091DD11, or
  // 9559313, short of 2^32, so it reads as -9559313 when signed.
  EXPECT_EQ(-9559313, static_cast<std::int32_t>(0xFF6E22EF));
}

TEST_F(ChequeApiTest, HandlesCountUpAndAreNeverIssuedTwice) {
  LoadLibrary();
  // The refused opens come first because the next check depends on them: if one of them used up a
  // number, the first good open would not return 1.
  EXPECT_EQ(Open(3), ERR_TYPE);
  EXPECT_EQ(Open(2, nullptr), ERR_PARAM);
  EXPECT_EQ(Open(1, nullptr), ERR_PARAM);
  const std::int32_t first = Open();
  EXPECT_EQ(first, 1);  // refused opens took no number
  EXPECT_EQ(Close(first), 0);
  // Handle 1 is closed by now, so a library that reused free numbers would return 1 here instead
  // of 2.
  const std::int32_t second = Open();
  EXPECT_EQ(second, 2);
  // While 2 is open, this tries the numbers around it: 0 and -1 lie below the first handle, 1 is
  // already closed and 3 has not been issued.
  for (std::int32_t h : {0, -1, 1, 3}) EXPECT_EQ(Close(h), ERR_HANDLE) << h;
  EXPECT_EQ(Close(second), 0);
  // The first close retires the handle, so a repeated close gets the same answer as a number that
  // never existed.
  EXPECT_EQ(Close(second), ERR_HANDLE);
}

TEST_F(ChequeApiTest, EveryExportAnswersAnUnknownHandle) {
  LoadLibrary();
  // One session stays open throughout, so the refusals below come from the handle value and not
  // from having no session at all.
  const std::int32_t open = Open();
  // A failed open has to stop the test here, because open + 1 is used below as a number that has
  // not been issued.
  ASSERT_GT(open, 0);
  std::uint32_t word = 0;
  std::uint8_t byte = 0, bytes[5] = {};
  std::int32_t number = 0;
  std::uint16_t w1 = 0, w2 = 0;
  // Zeroed so that the check after the loop can tell whether a refused call wrote to it. Its size
  // and version stay unset, and the run exports must still answer ERR_HANDLE.
  MF_PROCESS process{};
  using H = std::int32_t(std::int32_t);
  using HP = std::int32_t(std::int32_t, void*);
  using HU = std::int32_t(std::int32_t, std::uint32_t);
  using HUU = std::int32_t(std::int32_t, std::uint32_t, std::uint32_t);
  using HUUU = std::int32_t(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t);
  using Run = std::int32_t(std::int32_t, void*, std::uint32_t);
  // Handles start at 1, so 0 and -5 can never be valid, and open + 1 is the next number not yet
  // given out.
  for (std::int32_t h : {0, -5, open + 1}) {
    SCOPED_TRACE(h);
    // Exports are looked up by a string, so the compiler cannot compare the signature given to Fn
    // with the real one. When an export's arguments change, its type here has to be changed by
    // hand.
    EXPECT_EQ(Fn<H>("BiCloseMonPrinter")(h), ERR_HANDLE);
    EXPECT_EQ(Fn<H>("BiCancelError")(h), ERR_HANDLE);
    EXPECT_EQ(Fn<H>("BiCancelStatusBack")(h), ERR_HANDLE);
    EXPECT_EQ(Fn<H>("BiSCNMICRCancelStatusBack")(h), ERR_HANDLE);
    EXPECT_EQ(Fn<HP>("BiGetStatus")(h, &word), ERR_HANDLE);
    EXPECT_EQ(Fn<HP>("BiGetRealStatus")(h, &word), ERR_HANDLE);
    EXPECT_EQ(Fn<HP>("BiMICRGetStatus")(h, &byte), ERR_HANDLE);
    EXPECT_EQ(Fn<HP>("BiGetOfflineCode")(h, bytes), ERR_HANDLE);
    EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::int32_t, void*)>("BiGetOfflineCodeByIndex")(h, 1, &byte), ERR_HANDLE);
    // The callback's address is passed as void*, which lets the common HP signature serve here
    // too.
    EXPECT_EQ(Fn<HP>("BiSetStatusBackFunction")(h, reinterpret_cast<void*>(&AnyCallback)), ERR_HANDLE);
    EXPECT_EQ(Fn<HP>("BiSetStatusBackFunctionEx")(h, reinterpret_cast<void*>(&AnyCallback)), ERR_HANDLE);
    EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::uint32_t, void*)>("BiSetStatusBackWnd")(h, 8, &word), ERR_HANDLE);
    EXPECT_EQ(Fn<HUU>("BiSetMonInterval")(h, 1, 1), ERR_HANDLE);
    EXPECT_EQ(Fn<HP>("BiGetTransactionNumber")(h, &number), ERR_HANDLE);
    EXPECT_EQ(Fn<HU>("BiSetTransactionNumber")(h, 5), ERR_HANDLE);
    EXPECT_EQ(Fn<HUU>("BiSetTransactionNumberWithIncremental")(h, 5, 1), ERR_HANDLE);
    EXPECT_EQ(Fn<HUUU>("BiSetBehaviorToScnResult")(h, 0x22, 0, 1), ERR_HANDLE);
    EXPECT_EQ(Fn<HUUU>("BiMICRSelectDataHandling")(h, 1, 1, 1), ERR_HANDLE);
    EXPECT_EQ(Fn<HP>("BiSCNMICRSetStatusBackFunction")(h, reinterpret_cast<void*>(&AnyCallback)), ERR_HANDLE);
    EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::uint32_t, void*, void*, void*)>(
                  "BiSCNMICRSetStatusBackWnd")(h, 8, &number, &w1, &w2),
              ERR_HANDLE);
    EXPECT_EQ(Fn<HU>("BiSCNMICRCancelFunction")(h, 0), ERR_HANDLE);
    // The three run exports share one signature. The name is streamed into the message because a
    // failure would otherwise point to the same line for each of them.
    for (const char* run : {"BiSCNMICRFunction", "BiSCNMICRFunctionContinuously",
                            "BiSCNMICRFunctionPostPrint"}) {
      EXPECT_EQ(Fn<Run>(run)(h, &process, MF_GET_PROCESS_DEFAULT), ERR_HANDLE) << run;
    }
    // Printing, results, device information and maintenance, each with its argument slots.
    using U = std::uint32_t;
    EXPECT_EQ(Fn<HP>("BiGetPrintStation")(h, &w1), ERR_HANDLE);
    EXPECT_EQ(Fn<HU>("BiSetPrintStation")(h, 4), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, void*, void*)>("BiGetPrintSize")(h, &w1, &w2)), ERR_HANDLE);
    EXPECT_EQ(Fn<HUU>("BiSetPrintSize")(h, 1, 1), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, void*, void*)>("BiGetPrintPosition")(h, &w1, &w2)), ERR_HANDLE);
    EXPECT_EQ(Fn<HUU>("BiSetPrintPosition")(h, 1, 1), ERR_HANDLE);
    EXPECT_EQ(Fn<HU>("BiBufferedPrint")(h, 1), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, const char*, U, U, U)>("BiPrintText")(h, "x", 0, 3, 0)), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, const char*)>("BiPrintImage")(h, "x")), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, const void*, U)>("BiPrintMemoryImage")(h, bytes, 1)), ERR_HANDLE);
    // The zeroed process record serves as a non-null output pointer here and for the scan image,
    // so a write to its start could show up in the size check after the loop.
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, U, void*)>("BiGetMicrText")(h, 1, &process)), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, U, void*)>("BiGetScanImage")(h, 1, &process)), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, void*, void*, void*, void*)>("BiUpdateEndorseText")(
                  h, bytes, bytes, bytes, bytes)),
              ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, U, void*)>("BiGetCounter")(h, 20, &number)), ERR_HANDLE);
    EXPECT_EQ(Fn<HU>("BiResetCounter")(h, 20), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, void*, void*, void*, void*)>("BiGetType")(
                  h, bytes, bytes, bytes, bytes)),
              ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, U, void*, void*)>("BiGetPrnCapability")(h, 1, bytes, bytes)), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, U, void*, void*)>("BiGetMicrWave")(h, 1, bytes, &word)), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, U, void*)>("BiGetMicrCharLocation")(h, 1, bytes)), ERR_HANDLE);
    // The string argument is null here, yet the expected answer is still ERR_HANDLE and not a
    // parameter error.
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, U, U, const char*, void*)>("BiGetOcrABText")(
                  h, 1, 0, nullptr, bytes)),
              ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, U, U, U, U)>("BiRingBuzzer")(h, 0, 1, 100, 100)), ERR_HANDLE);
    EXPECT_EQ(Fn<H>("BiMICRCleaning")(h), ERR_HANDLE);
    EXPECT_EQ(Fn<H>("BiResetPrinter")(h), ERR_HANDLE);
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, U, const void*, void*, void*, U, U, U)>("BiDeviceIO")(
                  h, 1, bytes, &word, bytes, 0, 0, 0)),
              ERR_HANDLE);
  }
  // This array was the output argument of several calls, BiGetOfflineCode and BiGetType among
  // them, for all three handle values.
  EXPECT_EQ(bytes[0], 0);  // nor here
  // The unary plus makes a temporary copy, so EXPECT_EQ binds no reference to the field itself,
  // which a packed record would not permit.
  EXPECT_EQ(+process.size, 0u);  // nothing was written for an unknown handle
  // The refused calls, BiCloseMonPrinter on other numbers included, must leave the open session
  // usable, so its own close still succeeds.
  EXPECT_EQ(Close(open), 0);
}

}  // namespace
}  // namespace chequeapi_test
