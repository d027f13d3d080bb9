// The call wrappers and the per-thread interface cache against the scripted scanner.
#include "ScannerProxy/ScannerCalls.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kvxcommon/ErrorUtils.h"
#include "ScannerProxy/Marshal.h"
#include "ScannerProxy/ServiceInterface.h"
#include "ScriptedScanner.h"
#include "platform/win/debug_trace.h"
#include "platform/win/thread_id.h"

namespace kvxso {
namespace {

namespace com = platform::com;
using namespace KVXScannerLib;
using testing::Fault;
using testing::Family;
using testing::Op;
using testing::ScriptedScanner;

// The expected trace lines as patterns: "L" stands for any line number.
std::string Pattern(const std::string& line) {
  // Turns an expected line into a regular expression: "line L of" becomes "line \d+ of", and
  // characters special to regular expressions get a backslash, so "rc=0x80040201." matches a real
  // dot. Every capital L is replaced, so expected texts must not contain one for any other
  // purpose.
  std::string out;
  for (char c : line) {
    if (c == 'L') out += R"(\d+)";
    else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += std::string("\\") + c;
    else out += c;
  }
  return out;
}

// Compares the whole trace, in order. The ASSERT leaves only this helper and not the calling test,
// but it keeps the loop from reading past the shorter list.
void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
  // Each traced line starts with a number in parentheses and the module name that the fixtures set
  // through SetTraceModule; both are added here so the tests can leave them out.
  const std::string prefix = R"(\(\d+\)KVXSO: )";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // regex_match has to cover the entire line, so the trailing line feeds count as well.
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(prefix + Pattern(expected[i]))))
        << "line " << i << ": " << lines[i] << " expected " << expected[i];
  }
}

// The tests append the code to these two beginnings as lower-case hex without leading zeros: 20001
// is written 4e21 and 20017 is 4e31.
const std::string kRaised = "***ERROR: Error raised at line L of soscannerinterface, rc=0x";
const std::string kAssert = "Assertion failed at line L of soscannerinterface, rc=0x";

// Runs the wrappers in direct mode: SetActive is not called, so the cache hands the held pointer
// to whichever thread asks.
class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorUtils::SetTraceModule("KVXSO");
    // The cache is one instance shared by the whole process, so state from an earlier test has to
    // go before this one puts its scanner in.
    ResetMarshalCacheForTesting();
    scanner_ = testing::MakeScriptedScanner(Family::kNewer, &object_);
    CMarshalCache::Instance().SetInterface(IID_ITarnXInterface, scanner_, 0);
  }
  void TearDown() override { ResetMarshalCacheForTesting(); }

  ComPtr<IKVXScanner> scanner_;
  // Borrowed view of the object behind scanner_, used for scripting and inspection; it lives only
  // as long as a reference to that scanner does.
  ScriptedScanner* object_ = nullptr;
};

TEST_F(WrapperTest, ProcessCmdFailurePathsTraceExactlyAsDescribed) {
  // Each injected fault makes the driver's last return code this value, 0x4e31 in the trace.
  object_->state().fail_code = 20017;
  struct Case {
    Fault fault;
    bool result;
    std::vector<std::string> lines;
  } cases[] = {
      // The command reports failure: the last return code, then one assertion line with the command.
      {{Fault::Kind::kFailFlag}, false, {kRaised + "4e31\n\n", kAssert + "e\n\n"}},
      // The call fails with a COM result: that result, no query of the last code.
      {{Fault::Kind::kResult, com::E_FAIL}, false, {kRaised + "80004005\n\n", kAssert + "e\n\n"}},
      {{Fault::Kind::kThrowCom, com::MakeItfError(0x201)}, false,
       {"***ERROR: COM error raised at line L of soscannerinterface, rc=0x80040201.\n More Info: IDispatch error #1\n\n",
        kAssert + "e\n\n"}},
      {{Fault::Kind::kThrowOther}, false,
       {"***ERROR: Unknown error raised at line L of soscannerinterface.\n\n", kAssert + "e\n\n"}},
  };
  for (const Case& c : cases) {
    // The command itself would succeed, so each failure below comes from the fault alone.
    object_->InjectFault(Op::kCmd, SI_RESET_STATUS, c.fault);
    platform::win::ScopedTraceCapture capture;
    EXPECT_EQ(SI_ProcessCmd(SI_RESET_STATUS, 0, 0), c.result);
    ExpectLines(capture.lines(), c.lines);
    // A fault without a use count stays in force, so it has to be removed before the next row.
    object_->ClearFaults();
  }
  // The call log has run through all four rows, hence a single query in total. It is read before
  // the successful call below can add to it.
  const std::size_t last_code_queries = object_->calls(Op::kLastCode, 0).size();
  EXPECT_EQ(last_code_queries, 1u);  // only the failed-flag case asked
  platform::win::ScopedTraceCapture capture;
  EXPECT_TRUE(SI_ProcessCmd(SI_RESET_STATUS, 0, 0));
  // Success is silent: a line here would mean that the wrapper traces or queries the last code
  // without need.
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(WrapperTest, DataWrappersTraceTheIdThenTheLastCodeAndForceTheirResults) {
  object_->state().fail_code = 20001;
  object_->state().document_count = 9;
  // SI_GetDataLong keeps the value as far as the call set it.
  object_->InjectFault(Op::kGet, SI_DOCUMENT_COUNT, {Fault::Kind::kResult, com::S_FALSE, 1});
  {
    platform::win::ScopedTraceCapture capture;
    // S_FALSE is formally a COM success code, yet the wrapper takes anything but S_OK as failure.
    // The driver had zeroed the value before failing, so the result is 0 and not the scripted 9.
    EXPECT_EQ(SI_GetDataLong(SI_DOCUMENT_COUNT, 0), 0);
    // The three codes in order: 1 is S_FALSE, 0x11 the data id and 0x4e21 the scripted last return
    // code 20001.
    ExpectLines(capture.lines(), {kRaised + "1\n\n", kAssert + "11\n\n", kAssert + "4e21\n\n"});
  }
  // The fault was good for one use, so the same read now brings the real count.
  EXPECT_EQ(SI_GetDataLong(SI_DOCUMENT_COUNT, 0), 9);

  object_->InjectFault(Op::kPut, SI_RETRYCOUNT, {Fault::Kind::kResult, com::S_FALSE, 1});
  {
    platform::win::ScopedTraceCapture capture;
    // Same pattern as the read, but the result is forced to FALSE. The 0 in the second line is the
    // id of the retry count and not a missing code.
    EXPECT_FALSE(SI_PutDataLong(SI_RETRYCOUNT, 3, 0));
    ExpectLines(capture.lines(), {kRaised + "1\n\n", kAssert + "0\n\n", kAssert + "4e21\n\n"});
  }
  // Bytes: a reply that is no array gives no buffer (the buffer's address, null, as code).
  {
    platform::win::ScopedTraceCapture capture;
    // The driver call itself succeeds here; it is the wrapper that rejects the empty VARIANT. The
    // driver's last code is therefore its success code, traced as 10 in hex.
    BytesReply r = SI_GetDataBytes(SI_VTC_STATUS, 0);  // the newer driver leaves the VARIANT empty
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.bytes.empty());
    ExpectLines(capture.lines(), {kRaised + "0\n\n", kAssert + "a\n\n", kAssert + "10\n\n"});
  }
  // Bytes out: a null block with a size cannot be made into an array (the size as code).
  {
    platform::win::ScopedTraceCapture capture;
    // The first code is the size in hex: 12 gives c and 28 gives 1c. The last code remains 0x10,
    // since the latest driver call before these succeeded.
    EXPECT_FALSE(SI_PutDataBytes(SI_VTC_PARMS, nullptr, 12, 0, 0));
    EXPECT_FALSE(SI_ProcessCmdBytes(SI_MOVE_DOCUMENT, nullptr, 28, 0, 0));
    ExpectLines(capture.lines(), {kRaised + "c\n\n", kAssert + "b\n\n", kAssert + "10\n\n",
                                  kRaised + "1c\n\n", kAssert + "1a\n\n", kAssert + "10\n\n"});
  }
  // A command of the bytes form that reports failure: the command as code.
  object_->InjectFault(Op::kCmd, SI_PRINT_BUFFER, {Fault::Kind::kFailFlag, 0, 1});
  {
    const std::uint8_t line[] = {'A', 'B'};
    platform::win::ScopedTraceCapture capture;
    // The driver returns S_OK with the flag at FALSE, so there is no COM result to show and the
    // command id 0x1b takes its place in the first line too.
    EXPECT_FALSE(SI_ProcessCmdBytes(SI_PRINT_BUFFER, line, 2, 0, 0));
    ExpectLines(capture.lines(), {kRaised + "1b\n\n", kAssert + "1b\n\n", kAssert + "4e21\n\n"});
  }
}

TEST_F(WrapperTest, TextWrappers) {
  object_->state().name = u"JANE Q PUBLIC";
  Bstr text(u"before");
  std::int32_t value = 5;
  // The optional fourth argument receives the number that comes with the text. The driver sets it
  // to 0, so the 5 must be gone afterwards.
  EXPECT_TRUE(SI_GetDataString(SI_MSR_NAME, &text, 0, &value));
  EXPECT_EQ(text.ToUtf8(), "JANE Q PUBLIC");
  EXPECT_EQ(value, 0);
  // A successful call whose data is not text leaves the caller's text.
  EXPECT_TRUE(SI_GetDataString(SI_DOCUMENT_COUNT, &text, 0));
  // The document count comes back as a number with an empty VARIANT, and the wrapper changes the
  // caller's text only when it was given text.
  EXPECT_EQ(text.ToUtf8(), "JANE Q PUBLIC");
  // A failed call hands back "[Error]" and FALSE.
  object_->InjectFault(Op::kGet, SI_MSR_NAME, {Fault::Kind::kResult, com::S_FALSE, 1});
  {
    platform::win::ScopedTraceCapture capture;
    EXPECT_FALSE(SI_GetDataString(SI_MSR_NAME, &text, 0));
    EXPECT_EQ(text.ToUtf8(), "[Error]");
    // The usual three: the COM result, the data id and the last return code.
    EXPECT_EQ(capture.lines().size(), 3u);
  }
  // A null out pointer is refused before any call, with the id as code.
  {
    // Empties the call log so that the zero count further down covers this block alone.
    object_->ClearCalls();
    platform::win::ScopedTraceCapture capture;
    EXPECT_FALSE(SI_GetDataString(SI_MSR_NAME, nullptr, 0));
    EXPECT_FALSE(SI_PutDataString(SI_MSR_TRACKDATA, nullptr, 0, 0));
    EXPECT_FALSE(SI_ProcessCmdString(SI_OCR_SET_CURRENT_ZONE, nullptr, 0, 0));
    // (the last return code is still that of the failed read above)
    ExpectLines(capture.lines(), {kRaised + "1c\n\n", kAssert + "1c\n\n", kAssert + "4e21\n\n",
                                  kRaised + "25\n\n", kAssert + "25\n\n", kAssert + "4e21\n\n",
                                  kRaised + "22\n\n", kAssert + "22\n\n", kAssert + "4e21\n\n"});
    EXPECT_EQ(object_->calls(Op::kGet, SI_MSR_NAME).size(), 0u);
  }
  // Put forms send a VT_BSTR copy up to the terminator; a null text is a null BSTR.
  const char16_t* record = u"PAYEE";
  // The wrapper takes the address of the text pointer, so two kinds of null exist: a null address,
  // refused above, and a null text behind a good address, which is sent.
  EXPECT_TRUE(SI_ProcessCmdString(SI_MODIFY_RECORD, &record, 7, 0));
  const char16_t* none = nullptr;
  EXPECT_TRUE(SI_ProcessCmdString(SI_MODIFY_RECORD, &none, 7, 0));
  std::vector<testing::RecordedCall> calls = object_->calls(Op::kCmd, SI_MODIFY_RECORD);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].vt, com::VT_BSTR);
  EXPECT_EQ(calls[0].text, u"PAYEE");
  EXPECT_EQ(calls[1].vt, com::VT_BSTR);
  // The scripted scanner notes a null BSTR apart from an empty one, since both would otherwise
  // show up as an empty text.
  EXPECT_TRUE(calls[1].null_text);
}

TEST_F(WrapperTest, BytesFromTextAreTheAnsiCharactersWithoutTerminator) {
  object_->state().name = u"AB\u00e9";
  // U+00E9 becomes the single byte E9 and not the two bytes of its UTF-8 form. The array holds
  // three bytes for three characters, with no NUL behind them.
  BytesReply r = SI_GetDataBytes(SI_MSR_NAME, 0);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, (std::vector<std::uint8_t>{'A', 'B', 0xE9}));
}

TEST_F(WrapperTest, NoInterfaceHeldIsAnUnknownError) {
  // Takes out the scanner SetUp installed, so the wrappers find no pointer to call through.
  ResetMarshalCacheForTesting();
  platform::win::ScopedTraceCapture capture;
  EXPECT_EQ(SI_GetLastScannerReturnCode(), 0);
  EXPECT_FALSE(SI_PutDataLong(SI_RETRYCOUNT, 1, 0));
  // The first line belongs to the query of the last code, which yields 0. The other four belong to
  // the write: its own failure, its id 0, then the failing query of the last code and the 0 that
  // query returned.
  ExpectLines(capture.lines(), {"***ERROR: Unknown error raised at line L of soscannerinterface.\n\n",
                                "***ERROR: Unknown error raised at line L of soscannerinterface.\n\n",
                                kAssert + "0\n\n",
                                "***ERROR: Unknown error raised at line L of soscannerinterface.\n\n",
                                kAssert + "0\n\n"});
}

// ---- The per-thread cache ----

class ServiceCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorUtils::SetTraceModule("KVXSO");
    ResetMarshalCacheForTesting();
    scanner_ = testing::MakeScriptedScanner(Family::kNewer, &object_);
    // Switches the cache to per-thread pointers. It has to come before SetInterface, which in this
    // mode also marshals the interface into stream slot 0 for other threads to pick up.
    CMarshalCache::Instance().SetActive();
    CMarshalCache::Instance().SetInterface(IID_IServiceInterface, scanner_, 0);
  }
  void TearDown() override { ResetMarshalCacheForTesting(); }

  ComPtr<IKVXScanner> scanner_;
  ScriptedScanner* object_ = nullptr;
};

TEST_F(ServiceCacheTest, ThreeThreadsEachCallThroughTheirOwnPointer) {
  ASSERT_TRUE(StreamInSlot(0));
  // Sized before the threads start, so each can write its own element without a lock and nothing
  // is reallocated under them.
  std::vector<const void*> pointers(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // `i` is captured by value because the loop goes on changing it while the thread runs; the
    // rest is shared by reference and outlives the joins.
    threads.emplace_back([&, i] {
      CMarshalCache::Instance().SetScannerInterface(i + 1, StreamInSlot(0));
      CMarshalCache::Instance().SetScannerInterface(i + 1, StreamInSlot(0));  // changes nothing
      pointers[static_cast<std::size_t>(i)] = CMarshalCache::Instance().GetInterface().get();
      EXPECT_TRUE(SI_PutDataLong(SI_RETRYCOUNT, 10 + i, 0));
      ReleaseStreamSlot(i + 1);
    });
  }
  for (std::thread& t : threads) t.join();
  // The threads have ended, but their entries remain: releasing a stream slot does not remove a
  // thread from the table, only ForgetThread does.
  EXPECT_EQ(CMarshalCache::Instance().registered_threads(), 3u);
  const void* owner = CMarshalCache::Instance().GetInterface().get();
  // The thread that installed the interface uses the original pointer and needs no registration.
  EXPECT_EQ(owner, static_cast<const void*>(scanner_.get()));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(pointers[static_cast<std::size_t>(i)], owner);
    for (int k = i + 1; k < 3; ++k) EXPECT_NE(pointers[static_cast<std::size_t>(i)], pointers[static_cast<std::size_t>(k)]);
  }
  // Three different pointers, yet all three writes arrive at the one scanner object.
  EXPECT_EQ(object_->calls(Op::kPut, SI_RETRYCOUNT).size(), 3u);
}

// A short-lived thread (the service object's per-document image thread) forgets itself before
// it ends: a run of them leaves no entry behind, and forgetting an unknown thread changes nothing.
TEST_F(ServiceCacheTest, ThreadsThatForgetThemselvesLeaveNothingBehind) {
  // Each thread is joined before the next starts, so the count inside a thread must be exactly 1.
  // A leftover from an earlier round would make it 2.
  for (int i = 0; i < 5; ++i) {
    std::thread([&] {
      CMarshalCache::Instance().SetScannerInterface(1, StreamInSlot(0));
      EXPECT_NE(CMarshalCache::Instance().GetInterface().get(), static_cast<const void*>(scanner_.get()));
      EXPECT_TRUE(SI_PutDataLong(SI_RETRYCOUNT, 3, 0));
      EXPECT_EQ(CMarshalCache::Instance().registered_threads(), 1u);
      // Done while the thread still runs, because ForgetThread takes no argument and acts on the
      // calling thread's own entry.
      CMarshalCache::Instance().ForgetThread();
      ReleaseStreamSlot(1);
    }).join();
  }
  EXPECT_EQ(CMarshalCache::Instance().registered_threads(), 0u);
  CMarshalCache::Instance().ForgetThread();  // the owner never registered
  EXPECT_EQ(CMarshalCache::Instance().GetInterface().get(), static_cast<const void*>(scanner_.get()));
  EXPECT_EQ(object_->calls(Op::kPut, SI_RETRYCOUNT).size(), 5u);
}

TEST_F(ServiceCacheTest, AThreadThatNeverRegisteredUsesTheLoadingThreadsPointerAndSaysSo) {
  const void* used = nullptr;
  std::uint32_t thread_id = 0;
  platform::win::ScopedTraceCapture capture;
  // The thread skips SetScannerInterface. The cache still serves it, but leaves a trace of the
  // omission.
  std::thread([&] {
    thread_id = platform::win::GetCurrentThreadId();
    used = CMarshalCache::Instance().GetInterface().get();
  }).join();
  EXPECT_EQ(used, static_cast<const void*>(scanner_.get()));
  // Room for the eight hex digits of a 32-bit id and the terminator.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", thread_id);
  // The code in this line is the id of the offending thread, so the expected text can be put
  // together only after the thread has run.
  ExpectLines(capture.lines(),
              {"***Error: SetScannerInterface() not called for worker thread!: Assertion failed at line L of Marshal, rc=0x" +
               std::string(hex) + "\n\n"});
}

TEST_F(ServiceCacheTest, FailedUnmarshalLeavesTheThreadWithoutAPointerAndItsCallsFail) {
  // Makes the unmarshal step fail for as long as this object lives, while slot 0 still holds the
  // good stream from SetUp.
  ScopedMarshalFault fault(MarshalStep::kUnmarshal, com::E_OUTOFMEMORY);
  platform::win::ScopedTraceCapture capture;
  std::thread([&] {
    CMarshalCache::Instance().SetScannerInterface(3, StreamInSlot(0));
    EXPECT_FALSE(SI_PutDataLong(SI_RETRYCOUNT, 1, 0));
  }).join();
  std::vector<std::string> lines = capture.lines();
  // Only the first two lines are checked, since the failed write traces more after them; the
  // ASSERT keeps the indexing in range.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\(\d+\)KVXSO: Assertion failed at line \d+ of Marshal, rrc=0x8007000e\n\n)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\(\d+\)KVXSO: \*\*\*ERROR: Unknown error raised at line \d+ of soscannerinterface.\n\n)")))
      << lines[1];
  // Unlike a thread that never registered, one whose registration failed does not fall back to the
  // loading thread's pointer, so nothing reaches the driver.
  EXPECT_TRUE(object_->calls(Op::kPut, SI_RETRYCOUNT).empty());
}

TEST_F(ServiceCacheTest, ThreadsRegisterLookUpAndResetConcurrently) {
  // The thread table is shared by every thread of the service object; it must stay whole while
  // threads register, call and the proxy reloads.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
      threads.emplace_back([] {
        for (int k = 0; k < 20; ++k) {
          // Registers again on every pass, so table updates keep overlapping with lookups and with
          // the reloads in the thread below.
          CMarshalCache::Instance().SetScannerInterface(2, StreamInSlot(0));
          (void)SI_GetDataLong(SI_DOCUMENT_COUNT, 0);
        }
      });
    }
    threads.emplace_back([&] {
      // Plays the proxy reloading: the held interface and slot 0 are replaced while the other
      // threads read them.
      for (int k = 0; k < 5; ++k) CMarshalCache::Instance().SetInterface(IID_IServiceInterface, scanner_, 0);
    });
    for (std::thread& t : threads) t.join();
  }
  // An upper bound only: 12 threads in each of 20 rounds give at most 240 entries if each thread
  // has one. The exact number depends on timing.
  EXPECT_LE(CMarshalCache::Instance().registered_threads(), 12u * 20u);
}

TEST_F(ServiceCacheTest, AFailedMarshalOfTheHeldInterfaceLeavesSlotZeroEmpty) {
  // SetUp has already filled slot 0, so the cache is reset and made active again before the fault
  // is set; otherwise the old stream could hide the failure.
  ResetMarshalCacheForTesting();
  CMarshalCache::Instance().SetActive();
  ScopedMarshalFault fault(MarshalStep::kMarshal, com::E_ACCESSDENIED);
  platform::win::ScopedTraceCapture capture;
  CMarshalCache::Instance().SetInterface(IID_IServiceInterface, scanner_, 0);
  EXPECT_FALSE(StreamInSlot(0));
  // The result stays readable after the call, as SetInterface gives the caller no other sign here
  // than the trace line.
  EXPECT_EQ(CMarshalCache::Instance().last_result(), com::E_ACCESSDENIED);
  ExpectLines(capture.lines(), {"Assertion failed at line L of Marshal, rrc=0x80070005\n\n"});
}

TEST_F(WrapperTest, DirectModeGivesEveryThreadTheHeldPointer) {
  const void* used = nullptr;
  platform::win::ScopedTraceCapture capture;
  std::thread([&] {
    // In direct mode this registers nothing and traces nothing, so callers can make the same call
    // in both modes.
    CMarshalCache::Instance().SetScannerInterface(3, StreamInSlot(0));
    used = CMarshalCache::Instance().GetInterface().get();
  }).join();
  EXPECT_EQ(used, static_cast<const void*>(scanner_.get()));
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(CMarshalCache::Instance().registered_threads(), 0u);
}

}  // namespace
}  // namespace kvxso
