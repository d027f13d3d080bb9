// The scanners' result-code texts, each case as the scanner layer's callers see it.
#include "app/checkscanner/result_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kj::checkscanner {
namespace {

TEST(ResultTextsTest, FailureDescriptions) {
  const struct {
    std::int32_t code, extended;
    std::string text;
  } kCases[] = {
      // An OPOS code alone, whatever the extended code says.
      {101, 20014, "CLOSED: The scanner is closed."},
      {113, 0, "BUSY: The scanner is currently busy with a previously requested operation."},
      {100, 0, ""},
      // Vendor-extended: text, CR LF, advice.
      {114, 20014, "Error: Service object - Not enough resource.\r\nPlease check PC memory."},
      {114, 10001,
       "Warning: Scanner - Possible document double-feed detected.\r\n"
       "Please verify that only one document was scanned."},
      {114, 20061,
       "Error: Service object - Imager does not support ImageOptions setting.\r\n"
       "Please change the color option or change the desired dpi setting."},
      {114, 20034, "Error: Service object - Creating a mutex.\r\n"},
      // Inside a range without an entry: the line break alone.
      {114, 20004, "\r\n"},
      {114, 10002, "\r\n"},
      {114, 19999, "\r\n"},
      {114, 20062, "\r\n"},
      // Outside both ranges.
      {114, 20063, "Unexpected ResultCodeExtended [20063]"},
      {114, 0, "Unexpected ResultCodeExtended [0]"},
      {114, 10004, "Unexpected ResultCodeExtended [10004]"},
      {120, 9999, "Unexpected ResultCodeExtended [9999]"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ResultCodeText(c.code, c.extended), c.text) << c.code << "/" << c.extended;
  }
}

TEST(ResultTextsTest, SingleEntries) {
  EXPECT_EQ(ResultCodeStr(7), "7");
  EXPECT_EQ(ResultCodeStr(112),
            "TIMEOUT: The scanner is not responding to the requested operation.");
  EXPECT_EQ(ResultCodeStr(114), "Extended");
  EXPECT_EQ(ResultCodeStr(100), "");
  EXPECT_EQ(ResultCodeStr(115), "115");
  EXPECT_EQ(ResultCodeExtendedStr(10002), "10002");  // above 10001: outside the errors' table
  EXPECT_EQ(ResultCodeExtendedStr(10000),
            "Warning: Scanner - Auto Clear Timeout setting not optimum.");
  EXPECT_EQ(ResultCodeExtendedStr(20004), "");
  EXPECT_EQ(ResultCodeExtendedStr(20047), "Error: Service object - Printer is out of paper.");
  EXPECT_EQ(ResultCodeExtendedStr(9999), "9999");
  EXPECT_EQ(ResultCodeExtendedStr(10005), "10005");  // above 10001: the errors' table
  EXPECT_EQ(ResultCodeExtendedStr(20063), "20063");
  EXPECT_EQ(LocusStr(0), "0 - Not defined");
  EXPECT_EQ(LocusStr(3), "3 - Input Data");
  EXPECT_EQ(LocusStr(4), "4");
  EXPECT_EQ(LocusStr(-1), "-1");
}

TEST(ResultTextsTest, OpenResults) {
  EXPECT_EQ(OposOpenResultText(302),
            "The registry does not contain a key for the specified device name.");
  EXPECT_EQ(OposOpenResultText(307), "The service object major version number is not 1.");
  EXPECT_EQ(OposOpenResultText(403), "Service Object Configuration information error.");
  EXPECT_EQ(OposOpenResultText(300), "Not expected.");
  EXPECT_EQ(OposOpenResultText(404), "Not expected.");
}

// Every name of the first family's list, and the gaps between them.
TEST(ResultTextsTest, FirstFamilyNames) {
  const struct {
    std::int32_t code;
    const char* name;
  } kCases[] = {
      {0, "SUCCESS"},
      {-10, "ERR_TYPE"},
      {-20, "ERR_OPENED"},
      {-60, "ERR_HANDLE"},
      {-120, "ERR_NOT_VORLA"},
      {-350, "ERR_SPL_NOT_EXIST"},
      {-360, "-360"},
      {-370, "ERR_SPL_PAUSED"},
      {-380, "-380"},
      {-390, "-390"},
      {-400, "ERR_RESET"},
      {-410, "-410"},
      {-470, "ERR_NOT_EXEC"},
      {-1000, "ERR_SIZE"},
      {-1100, "ERR_PAPER_INSERT"},
      {-2000, "ERR_EXEC_SCAN_CHECK_CONTINUOUS"},
      {-2060, "ERR_MECHANICAL"},
      {-5, "-5"},
      {1, "1"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ChangeErrorCode(c.code), c.name) << c.code;
  int named = 0;
  for (int code = 0; code >= -2100; --code) {
    if (ChangeErrorCode(code) != std::to_string(code)) ++named;
  }
  EXPECT_EQ(named, 62);
}

}  // namespace
}  // namespace kj::checkscanner

namespace kj::checkscanner {
namespace {

// What the person is told of a fault, by the codes of either family: each code that says the
// scanner is not there, held by another program, jammed, and so on gets its own words, and no
// advice names a code, a call or a procedure.
TEST(ResultTextsTest, FaultsInPlainWords) {
  const struct {
    std::int32_t code, extended;
    ScannerFault fault;
  } opos_cases[] = {
      {101, 0, ScannerFault::kNotConnected}, {104, 0, ScannerFault::kNotConnected},
      {107, 0, ScannerFault::kNotConnected}, {108, 0, ScannerFault::kNotConnected},
      {111, 0, ScannerFault::kNotConnected}, {102, 0, ScannerFault::kInUse},
      {112, 0, ScannerFault::kNotAnswering}, {113, 0, ScannerFault::kNotAnswering},
      {999, 0, ScannerFault::kNotAnswering}, {114, 20012, ScannerFault::kNotConnected},
      {114, 20025, ScannerFault::kNotRead},  {114, 20014, ScannerFault::kOther},
      {114, 20026, ScannerFault::kNotRead},  {114, 20028, ScannerFault::kNotRead},
      {114, 20029, ScannerFault::kOther},    {114, 20054, ScannerFault::kJam},
      {114, 10001, ScannerFault::kDoubleFeed}, {114, 10000, ScannerFault::kOther},
      {106, 0, ScannerFault::kOther},        {-2147221164, 0, ScannerFault::kOther},
      // A scanner that stays on the bus and gives no reply (20001) does not answer, in its error
      // event or with the failure of a call its loss ended; one that left (20000), or a lost
      // link of another kind, is not connected.
      {114, 20001, ScannerFault::kNotAnswering}, {111, 20001, ScannerFault::kNotAnswering},
      {114, 20000, ScannerFault::kNotConnected}, {111, 20000, ScannerFault::kNotConnected},
      {114, 20013, ScannerFault::kNotConnected}, {111, 20013, ScannerFault::kNotConnected},
  };
  for (const auto& c : opos_cases) {
    SCOPED_TRACE(::testing::Message() << c.code << "/" << c.extended);
    EXPECT_EQ(OposFault(c.code, c.extended), c.fault);
  }
  const struct {
    std::int32_t code;
    ScannerFault fault;
  } api_cases[] = {
      {-30, ScannerFault::kNotConnected},   {-80, ScannerFault::kNotConnected},
      {-20, ScannerFault::kInUse},          {-70, ScannerFault::kNotAnswering},
      {-300, ScannerFault::kNoCheck},       {-1020, ScannerFault::kJam},
      {-2060, ScannerFault::kJam},          {-1030, ScannerFault::kCoverOpen},
      {-1050, ScannerFault::kNotRead},      {-90, ScannerFault::kOther},
      {-1010, ScannerFault::kDoubleFeed},   {-450, ScannerFault::kNotRead},
      {-1100, ScannerFault::kBadInsert},    {-1070, ScannerFault::kNotRead},
  };
  for (const auto& c : api_cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ApiFault(c.code), c.fault);
    EXPECT_EQ(ApiFaultNamed(ChangeErrorCode(c.code)), c.fault);
  }
  EXPECT_EQ(ApiFaultNamed("not a name"), ScannerFault::kOther);

  std::vector<std::string> seen;
  for (ScannerFault f :
       {ScannerFault::kNotInstalled, ScannerFault::kNotConnected, ScannerFault::kInUse,
        ScannerFault::kNotAnswering, ScannerFault::kNoCheck, ScannerFault::kBadInsert,
        ScannerFault::kJam, ScannerFault::kFeedFailed, ScannerFault::kFeedFailedMaybeDouble,
        ScannerFault::kCoverOpen, ScannerFault::kNotRead, ScannerFault::kDoubleFeed,
        ScannerFault::kOther}) {
    const std::string advice = FaultAdvice(f);
    for (const char* technical : {"ERR_", "OPOS", "_Click", "Result", "Service object"}) {
      EXPECT_EQ(advice.find(technical), std::string::npos) << advice;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), advice), 0) << advice;
    seen.push_back(advice);
  }
  // Of a document's faults the double feed comes first, whichever way round they are met.
  const struct {
    ScannerFault a, b, first;
  } order[] = {
      {ScannerFault::kNotRead, ScannerFault::kDoubleFeed, ScannerFault::kDoubleFeed},
      {ScannerFault::kDoubleFeed, ScannerFault::kJam, ScannerFault::kDoubleFeed},
      {ScannerFault::kDoubleFeed, ScannerFault::kFeedFailedMaybeDouble, ScannerFault::kDoubleFeed},
      {ScannerFault::kFeedFailedMaybeDouble, ScannerFault::kJam,
       ScannerFault::kFeedFailedMaybeDouble},
      {ScannerFault::kFeedFailed, ScannerFault::kJam, ScannerFault::kJam},
      {ScannerFault::kNotRead, ScannerFault::kFeedFailed, ScannerFault::kFeedFailed},
      {ScannerFault::kOther, ScannerFault::kNotRead, ScannerFault::kNotRead},
  };
  for (const auto& c : order) {
    EXPECT_EQ(FirstToAct(c.a, c.b), c.first);
    EXPECT_EQ(FirstToAct(c.b, c.a), c.first);
  }
  for (std::int32_t code : {10001, 20023, 20025, 20029, 20030, 20054}) {
    EXPECT_TRUE(IsDocumentFlagCode(code)) << code;
  }
  for (std::int32_t code : {10000, 20001, 20013, 20024, 20031, 20053}) {
    EXPECT_FALSE(IsDocumentFlagCode(code)) << code;
  }
  EXPECT_EQ(FaultAdvice(ScannerFault::kNotConnected),
            "The check scanner is not connected.  Connect it and turn it on, then press Scan "
            "again.");
}

}  // namespace
}  // namespace kj::checkscanner
