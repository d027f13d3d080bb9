// The trace file: where it goes, its line format, the roll at its limit, and what it never shows.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <fstream>
#include <regex>

#include "chequeapi_fixture.h"
#include "sim/vorla/settings.h"
#include "trace_log.h"

namespace chequeapi_test {
namespace {

// The fixture tests drive the loaded library and then read back the trace it wrote. Each first
// sets the log settings, then loads the library and makes its calls; the line checks mostly follow
// the unload. The simulator supplies status words, events and link changes, so that lines written
// outside a direct call can be checked too. The two TraceDump tests need no library or file: they
// call the record formatter and the digit mask directly.
const std::regex kStamp("^[0-9]{14}\\.[0-9]{3},.*");

TEST_F(ChequeApiTest, DefaultsGiveTheDefaultFileAndEveryLineHasItsStampAndCrLf) {
  ASSERT_EQ(sim::vorla::SetLogInfo(1, "", 0, ""), 0);
  TraceFolder();
  LoadLibrary();
  EXPECT_EQ(Close(7), ERR_HANDLE);
  const std::int32_t h = Open();
  ASSERT_GT(h, 0);
  EXPECT_EQ(Sim<std::int32_t(std::int32_t)>("EngineHubSim_Drain")(kDrainMs), 1);
  EXPECT_EQ(Close(h), 0);
  UnloadLibrary();
  const std::vector<std::string> lines = TraceLines();
  ASSERT_GE(lines.size(), 4u);
  // The stamp is 14 digits, a dot, 3 digits and a comma, 19 characters in all, which is why the
  // patterns below start with ".{19}".
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kStamp)) << line;
  // An unknown handle: four blanks as the device label, ERR_HANDLE as the result.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(".{19}FUI,[0-9A-F]{8},    :,BiCloseMonPrinter,00000007")))
      << lines[0];
  // The result is printed as the 32-bit two's complement in hex: FFFFFFC4 is -60.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(".{19}FUO,[0-9A-F]{8},    :,BiCloseMonPrinter,00000007,<FFFFFFC4>")))
      << lines[1];
  // The entry line of an open still has the blank label; the port name appears only on its exit
  // line, checked below.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(".{19}FUI,[0-9A-F]{8},    :,BiOpenMonPrinter,00000002,QK-R4200U,UNKNOWN")))
      << lines[2];
  // Only the first three lines have a fixed place. The open's exit and the first status word may
  // come in either order, so the loop looks for each of them anywhere in the trace.
  bool open_exit = false, status = false;
  for (const std::string& line : lines) {
    open_exit |= std::regex_match(line, std::regex(".{19}FUO,[0-9A-F]{8},USB001:,BiOpenMonPrinter,00000002,QK-R4200U,<00000001>"));
    status |= std::regex_match(line, std::regex(".{19}ASB,[0-9A-F]{8},USB001:,00000001,00000000"));
  }
  EXPECT_TRUE(open_exit);
  EXPECT_TRUE(status);  // the first status word of the started device
}

TEST_F(ChequeApiTest, FileOfExactlyTheLimitIsKeptOneByteMoreIsRolled) {
  // The limit of 1 stands for 1048576 bytes here: a file of that size must survive the load, and
  // one of 1048577 must not.
  ASSERT_EQ(sim::vorla::SetLogInfo(1, "Driver.log", 1, "1.07"), 0);
  const auto path = TraceFolder() / "Driver.log";
  const auto backup = TraceFolder() / "Driver_Bak.log";
  std::filesystem::resize_file(std::ofstream(path).good() ? path : path, 1048576);
  std::ofstream(backup) << "older backup";
  LoadLibrary();
  EXPECT_EQ(Close(1), ERR_HANDLE);
  UnloadLibrary();
  EXPECT_GT(std::filesystem::file_size(path), 1048576u);  // kept and appended to
  // "older backup" is 12 characters, so a size of 12 shows that no roll touched the backup.
  EXPECT_EQ(std::filesystem::file_size(backup), 12u);

  // The first round's lines made the file longer, so it is set back to one byte over the limit.
  std::filesystem::resize_file(path, 1048577);
  LoadLibrary();
  EXPECT_EQ(Close(1), ERR_HANDLE);
  UnloadLibrary();
  EXPECT_EQ(std::filesystem::file_size(backup), 1048577u);  // the older backup was replaced
  const auto lines = TraceLines("Driver.log");
  // The new file holds just the entry and exit lines of the one failing close; the old content has
  // moved to the backup.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("FUI,"), std::string::npos);
}

TEST_F(ChequeApiTest, NoTraceWhenLoggingIsOffOrTheFolderIsMissing) {
  ASSERT_EQ(sim::vorla::SetLogInfo(0, "", 0, ""), 0);
  TraceFolder();
  LoadLibrary();
  const std::int32_t h = Open();
  EXPECT_GT(h, 0);
  EXPECT_EQ(Close(h), 0);
  UnloadLibrary();
  EXPECT_FALSE(std::filesystem::exists(TraceFolder() / "QK-R4200DriverTrace.log"));

  ASSERT_EQ(sim::vorla::SetLogInfo(1, "", 0, ""), 0);
  // The folder is removed after the last use of TraceFolder() and before the load, so the library
  // starts with tracing on and nowhere to write.
  std::filesystem::remove_all(TraceFolder());
  LoadLibrary();
  EXPECT_GT(Open(), 0);  // the library works without its trace
}

// The value 0x55 is easy to recognise: it must come back as <00000055> on the callback's exit
// line, which shows that the receiver's own result is traced.
std::int32_t TracedReceiver(std::uint32_t) { return 0x55; }

TEST_F(ChequeApiTest, StatusEventsCallbacksAndRecordsHaveTheirLines) {
  ASSERT_EQ(sim::vorla::SetLogInfo(1, "", 0, "3.1"), 0);
  TraceFolder();
  LoadLibrary();
  const std::int32_t h = Open();
  ASSERT_EQ(h, 1);
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, void*)>("BiSetStatusBackFunction")(
                h, reinterpret_cast<void*>(&TracedReceiver)),
            0);
  Sim<void(std::uint32_t)>("EngineHubSim_PushStatus")(0x0000000C);
  std::uint8_t event[36] = {};
  // The expected SRC line takes the third, fifth and fourth of these values, in that order:
  // 00000001, 00001000, 0000002A. The first value equals the 36 bytes pushed.
  const std::uint32_t fields[] = {36, 3, 1, 0x2A, 0x1000};
  std::memcpy(event, fields, sizeof fields);
  Sim<void(const std::uint8_t*, std::int32_t)>("EngineHubSim_PushEvent")(event, 36);
  Sim<void(std::int32_t)>("EngineHubSim_PushLinkState")(2);
  ASSERT_EQ(Sim<std::int32_t(std::int32_t)>("EngineHubSim_Drain")(kDrainMs), 1);
  // The status thread hands the words on; wait for the link-loss word's callback line.
  EXPECT_TRUE(platform::win::testing::WaitFor([&] {
    const auto lines = TraceLines();
    // The "<" matters: the handle is also 00000001, but on a callback exit line only the last
    // argument is followed by the result. The line for word 00000008 therefore does not end the
    // wait early.
    return !lines.empty() && lines.back().find("CBO") != std::string::npos &&
           lines.back().find(",00000001,<") != std::string::npos;
  }));
  MF_PROCESS process{};
  process.size = MF_PROCESS_SIZE;
  process.version = MF_PROCESS_VERSION;
  using RunFn = std::int32_t(std::int32_t, void*, std::uint32_t);
  // The test sets only size and version, and this call fills in the rest. The next call passes the
  // same record on, so its trace line can show values such as 000003E8 that the test never wrote.
  ASSERT_EQ(Fn<RunFn>("BiSCNMICRFunctionContinuously")(h, &process, MF_GET_PROCESS_DEFAULT), 0);
  ASSERT_EQ(Fn<RunFn>("BiSCNMICRFunctionContinuously")(h, &process, MF_SET_PROCESS_PARAM), 0);
  EXPECT_EQ(Close(h), 0);
  UnloadLibrary();
  const std::string t = "[0-9]{14}\\.[0-9]{3},";
  const std::string who = "[0-9A-F]{8},USB001:,00000001,";
  const std::vector<std::regex> wanted = {
      std::regex(t + "ASB," + who + "0000000C"),
      std::regex(t + "CBI," + who + "00000008"),
      std::regex(t + "CBO," + who + "00000008,<00000055>"),
      std::regex(t + "SRC," + who + "00000001,00001000,0000002A"),
      std::regex(t + "ASB," + who + "00000001"),
      // Get-defaults shows a zeroed record; a registration shows the record as given.
      std::regex(t + "FUI,[0-9A-F]{8},USB001:,BiSCNMICRFunctionContinuously,00000001,\\{00000000,"
                 "00000000,00000000,00000000,00000000(,00000000){24}\\},00000035"),
      std::regex(t + "FUI,[0-9A-F]{8},USB001:,BiSCNMICRFunctionContinuously,00000001,\\{00000026,"
                 "00000100,00000001,00000001,000003E8,00000000,00000001,00000022.*\\},00000015"),
      std::regex(t + "FUO,[0-9A-F]{8},USB001:,BiSCNMICRFunctionContinuously,00000001,\\{00000026,"
                 ".*\\},00000015,<00000000>"),
  };
  const auto lines = TraceLines();
  // Each pattern needs one matching line anywhere; order and extra lines do not count, because the
  // status thread writes between the calls.
  for (const std::regex& r : wanted) {
    bool found = false;
    for (const std::string& line : lines) found |= std::regex_match(line, r);
    EXPECT_TRUE(found);
  }
  // A failed search does not say which pattern was missed, so the whole trace is printed to
  // compare by eye.
  if (HasFailure()) {
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  }
}

TEST_F(ChequeApiTest, AFileNameLongerThanAPathIsNotTaken) {
  ASSERT_EQ(sim::vorla::SetLogInfo(1, std::string(300, 'n') + ".log", 0, "2.0"), 0);
  TraceFolder();
  LoadLibrary();
  EXPECT_EQ(Close(3), ERR_HANDLE);
  UnloadLibrary();
  // The close leaves two lines, its entry and its exit.
  EXPECT_EQ(TraceLines().size(), 2u);  // the default file instead
}

TEST(TraceDump, MicrRecordNeverShowsAFullAccountNumber) {
  MF_MICR r{};
  r.size = MF_MICR_SIZE;
  r.version = MF_MICR_VERSION;
  r.readMode = 2;
  r.parseFields = 1;
  std::strcpy(r.micrText, "T123456789T 0012345678U 1042");
  std::strcpy(r.account, "0012345678");
  std::strcpy(r.transit, "123456789");
  for (int i = 0; i < 10; ++i) r.characters[i].firstChoice = static_cast<std::uint8_t>('0' + i);
  const std::string dump = chequeapi::DumpMfRecord(&r, MF_SET_MICR_PARAM, true);
  EXPECT_EQ(dump.find("0012345678"), std::string::npos) << dump;
  // A mask that hid only the leading zeros would pass the check above, since "**12345678U" no
  // longer holds the full number; this one catches it.
  EXPECT_EQ(dump.find("12345678U"), std::string::npos) << dump;
  EXPECT_NE(dump.find("******5678"), std::string::npos) << dump;
  EXPECT_NE(dump.find("T*********T **********U 1042"), std::string::npos) << dump;
  EXPECT_EQ(chequeapi::MaskDigits("12-34"), "12-34");
  // The last four digits stay readable and earlier ones become stars, so five digits lose one and
  // the four of "12-34" lose none. The dash is kept.
  EXPECT_EQ(chequeapi::MaskDigits("98765"), "*8765");
}

TEST(TraceDump, RecordsOfTheWrongSizeShowAsZeroedRecords) {
  MF_SCAN scan{};
  scan.size = 40;  // not a scan record
  // If the formatter trusted a record of the wrong size, this 7 would show up in the dump.
  scan.scanId = 7;
  EXPECT_EQ(chequeapi::DumpMfRecord(&scan, MF_SET_SCAN_FRONT_PARAM, false),
            "{00000000,00000000,00000000,00000000,00000000,NULL}");
  EXPECT_EQ(chequeapi::DumpMfRecord(nullptr, MF_SET_BASE_PARAM, false),
            "{00000000,00000000,00000000,00000000,{00000000,00000000},00000000,00000000,"
            "{00000000,00000000,00000000},{00000000,00000000,00000000},00000000,00000000}");
  // An unknown record kind has no layout to print as zeros, so it gives plain NULL, unlike a null
  // record of a known kind.
  EXPECT_EQ(chequeapi::DumpMfRecord(&scan, 99, false), "NULL");
}

}  // namespace
}  // namespace chequeapi_test
