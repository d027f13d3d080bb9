// The MICR-and-scan runs end to end: the library loaded by path, the simulated device core
// feeding scripted checks, and the application's side as a window on the test thread that hears
// each step (a synchronous send) and fetches results from its handler.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <tuple>
#include <vector>

#include "GlyphRead/Synth.h"
#include "chequeapi_fixture.h"
#include "platform/win/clock.h"
#include "platform/win/global_memory.h"
#include "platform/win/message_queue.h"
#include "platform/win/testing/wait_for.h"
#include "platform/win/testing/watchdog.h"
#include "platform/win/window.h"
#include "sim/vorla/settings.h"

namespace chequeapi_test {
namespace {

using namespace std::chrono_literals;
using RunFn = std::int32_t(std::int32_t, void*, std::uint32_t);
using U = std::uint32_t;
const char* const kRuns[] = {"BiSCNMICRFunction", "BiSCNMICRFunctionContinuously",
                             "BiSCNMICRFunctionPostPrint"};

// Threads of this process now.
std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Runs an independent reader on a file; its exit status and standard output.
std::pair<int, std::string> Tool(std::vector<std::string> argv) {
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(out[0]);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

struct Step {
  std::int32_t transaction;
  std::uint16_t status, detail;
};

struct Fetched {
  std::int32_t micrResult = 1;
  MF_MICR micr{};
  std::array<std::int32_t, 2> imageResult{1, 1};
  std::array<std::vector<std::uint8_t>, 2> image;
  std::array<std::uint8_t, 2> imageStatus{};
  std::array<std::uint32_t, 2> imageWidth{}, imageHeight{};
};

class RunTest : public ChequeApiTest {
 protected:
  void SetUp() override {
    ChequeApiTest::SetUp();
    BeforeLoad();
    LoadLibrary();
    threadsBefore_ = ThreadCount();
    h_ = Open();
    ASSERT_GT(h_, 0);
    form_ = platform::win::CreateHiddenWindow(
        [this](platform::win::HWND, platform::win::UINT msg, platform::win::WPARAM w,
               platform::win::LPARAM) -> platform::win::LRESULT {
          if (msg == platform::win::WM_COMMAND && w == 9) OnStep();
          return 0;
        });
    button_ = platform::win::CreateHiddenWindow({}, form_, 9);
  }
  void TearDown() override {
    // A feeder a failed test left held before its take-up is let go, so the close ends.
    if (sim_ != nullptr) Sim<std::int32_t(std::int32_t)>("EngineHubSim_ReleaseTakeUp")(0);
    if (h_ > 0) {
      EXPECT_EQ(Close(h_), 0);
    }
    platform::win::DestroyWindow(button_);
    platform::win::DestroyWindow(form_);
    ChequeApiTest::TearDown();
  }

  // Settings the library reads at its start.
  virtual void BeforeLoad() {}

  std::int32_t Run(int mode, void* record, std::uint32_t code) {
    return Fn<RunFn>(kRuns[mode])(h_, record, code);
  }
  template <class R>
  R Defaults(std::uint32_t size, std::uint32_t version, std::uint32_t code) {
    R r{};
    r.size = size;
    r.version = version;
    EXPECT_EQ(Run(1, &r, code), 0);
    return r;
  }
  // Registers base, MICR (with its fields parsed), both faces and a print record for `mode`.
  void RegisterAll(int mode, std::uint32_t timing = 2, const char* line = "Paid <000000>") {
    base_ = Defaults<MF_BASE01>(MF_BASE01_SIZE, MF_BASE01_VERSION, MF_GET_BASE_DEFAULT);
    micr_ = Defaults<MF_MICR>(MF_MICR_SIZE, MF_MICR_VERSION, MF_GET_MICR_DEFAULT);
    micr_.parseFields = 1;
    front_ = Defaults<MF_SCAN>(MF_SCAN_SIZE, MF_SCAN_VERSION, MF_GET_SCAN_FRONT_DEFAULT);
    back_ = Defaults<MF_SCAN>(MF_SCAN_SIZE, MF_SCAN_VERSION, MF_GET_SCAN_BACK_DEFAULT);
    back_.scanId = 2;
    print_ = Defaults<MF_PRINT>(MF_PRINT_SIZE, MF_PRINT_VERSION, MF_GET_PRINT_DEFAULT);
    text_ = platform::win::GlobalAllocText(line);
    print_.lineText[0] = text_;
    print_.printTiming = timing;
    ASSERT_EQ(Run(mode, &base_, MF_SET_BASE_PARAM), 0);
    ASSERT_EQ(Run(mode, &micr_, MF_SET_MICR_PARAM), 0);
    ASSERT_EQ(Run(mode, &front_, MF_SET_SCAN_FRONT_PARAM), 0);
    ASSERT_EQ(Run(mode, &back_, MF_SET_SCAN_BACK_PARAM), 0);
    ASSERT_EQ(Run(mode, &print_, MF_SET_PRINT_PARAM), 0);
    platform::win::GlobalFree(text_);
  }
  void Process(int mode, std::uint8_t step8_stop, std::uint8_t fault_stop = 1) {
    process_ = Defaults<MF_PROCESS>(MF_PROCESS_SIZE, MF_PROCESS_VERSION, MF_GET_PROCESS_DEFAULT);
    process_.feedDelay = 0;
    process_.faultStop = fault_stop;
    process_.step8Stop = step8_stop;
    ASSERT_EQ(Run(mode, &process_, MF_SET_PROCESS_PARAM), 0);
  }
  void UseWindow() {
    ASSERT_EQ((Fn<std::int32_t(std::int32_t, U, std::int32_t*, std::uint16_t*, std::uint16_t*)>(
                  "BiSCNMICRSetStatusBackWnd")(h_, button_, &transaction_, &status_, &detail_)),
              0);
  }
  std::int32_t Load(const char* micr, std::int32_t fault = SIM_DOC_OK, std::uint32_t status = 0,
                    const char* account = "0012345678") {
    SimDocumentSpec spec{};
    spec.micrLine = micr;
    spec.fields[0] = account;
    spec.fields[5] = "123456789";
    spec.fault = fault;
    spec.documentStatus = status;
    spec.ocrText = "ACCOUNT 0012345678";
    return Sim<std::int32_t(const SimDocumentSpec*)>("EngineHubSim_LoadDocument")(&spec);
  }
  std::string PrintLog() {
    auto log = Sim<std::int32_t(char*, std::int32_t)>("EngineHubSim_PrintLog");
    std::string text(static_cast<std::size_t>(log(nullptr, 0)) + 1, '\0');
    log(text.data(), static_cast<std::int32_t>(text.size()));
    text.pop_back();
    return text;
  }
  // A continuous run in which the device waits for the application's decision on each check
  // (faultStop 0), of one check whose results report a jam: the run ends with -1020 before its
  // status 203, so no decision is given.
  void RunTheJammedCheck(const char* micr) {
    ASSERT_EQ(Load(micr, SIM_DOC_OK, 0x80000001), 0);
    ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(Statuses(), (std::vector<std::uint16_t>{200, 201, 202, 205}));
    EXPECT_EQ(steps_.back().detail, 0xFC04);  // -1020
  }

  // Serves this thread's messages until the run has ended (in real time: a test may have put a
  // simulated clock in place).
  bool PumpUntilEnded() {
    return platform::win::testing::PumpFor(
        [&] { return !steps_.empty() && steps_.back().status == 205; });
  }

  // The application's handler: runs on this thread while the worker waits in its send.
  void OnStep() {
    steps_.push_back({transaction_, status_, detail_});
    handlerThreads_.push_back(std::this_thread::get_id());
    if (onStatus_) onStatus_(status_);
    if (status_ == 203) {
      Fetched f;
      f.micr.size = MF_MICR_SIZE;
      f.micr.version = MF_MICR_VERSION;
      f.micr.parseFields = 1;
      f.micrResult = Fn<std::int32_t(std::int32_t, U, MF_MICR*)>("BiGetMicrText")(
          h_, static_cast<U>(transaction_), &f.micr);
      for (int face = 0; face < 2; ++face) {
        Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace")(h_, static_cast<U>(face));
        MF_SCAN scan = face == 0 ? front_ : back_;
        f.imageResult[face] = Fn<std::int32_t(std::int32_t, U, MF_SCAN*)>("BiGetScanImage")(
            h_, static_cast<U>(transaction_), &scan);
        f.imageStatus[face] = scan.imageStatus;
        f.imageWidth[face] = scan.imageValue1;
        f.imageHeight[face] = scan.imageValue2;
        std::span<std::uint8_t> bytes = platform::win::GlobalLock(scan.image);
        f.image[face].assign(bytes.begin(), bytes.end());
        // The caller owns the memory: one free, and a second is refused.
        EXPECT_EQ(platform::win::GlobalFree(scan.image), 0u);
        EXPECT_NE(platform::win::GlobalFree(scan.image), 0u);
      }
      Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace")(h_, 0);
      fetched_.push_back(std::move(f));
      if (on203_) on203_();
    }
  }
  std::vector<std::uint16_t> Statuses() const {
    std::vector<std::uint16_t> out;
    for (const Step& s : steps_) out.push_back(s.status);
    return out;
  }
  std::filesystem::path WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = TraceFolder() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::int32_t h_ = 0;
  std::size_t threadsBefore_ = 0;
  platform::win::HWND form_ = 0, button_ = 0;
  std::int32_t transaction_ = 0;
  std::uint16_t status_ = 0, detail_ = 0;
  MF_BASE01 base_{};
  MF_MICR micr_{};
  MF_SCAN front_{}, back_{};
  MF_PRINT print_{};
  MF_PROCESS process_{};
  platform::win::HGLOBAL text_ = 0;
  std::vector<Step> steps_;
  std::vector<std::thread::id> handlerThreads_;
  std::vector<Fetched> fetched_;
  std::function<void()> on203_;
  std::function<void(std::uint16_t)> onStatus_;
  std::string log_before_, log_after_;
  std::int32_t printed_ = 1;
};

TEST_F(RunTest, ContinuousRunReportsEachCheckAndItsHandlerFetchesMicrAndBothImages) {
  RegisterAll(MF_MODE_CONTINUOUS);
  UseWindow();
  // The back face in JPEG, the front in the default bilevel TIFF.
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace")(h_, 1), 0);
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSetImageFormat")(h_, 5), 0);
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace")(h_, 0), 0);
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSetTransactionNumber")(h_, 41), 0);
  const char* const lines[] = {"T123456789T 0012345678U 1001", "T123456789T 0012345678U 1002",
                               "T123456789T 0012345678U 1003"};
  for (const char* line : lines) ASSERT_EQ(Load(line), 0);
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());

  const std::vector<std::uint16_t> expected = {200, 201, 202, 203, 204, 201, 202,
                                               203, 204, 201, 202, 203, 204, 205};
  EXPECT_EQ(Statuses(), expected);
  EXPECT_EQ(steps_.front().transaction, 41);
  EXPECT_EQ(steps_.back().transaction, 43);  // the last document's number
  EXPECT_EQ(steps_.back().detail, 0);
  EXPECT_EQ(+base_.result, 0);
  EXPECT_EQ(+print_.result, 0);
  for (std::thread::id id : handlerThreads_) EXPECT_EQ(id, std::this_thread::get_id());
  ASSERT_EQ(fetched_.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Fetched& f = fetched_[i];
    EXPECT_EQ(f.micrResult, 0);
    EXPECT_STREQ(f.micr.micrText, lines[i]);
    EXPECT_STREQ(f.micr.account, "0012345678");
    EXPECT_STREQ(f.micr.transit, "123456789");
    EXPECT_EQ(f.micr.micrStatus, '@');
    EXPECT_EQ(f.imageResult, (std::array<std::int32_t, 2>{0, 0}));
    EXPECT_EQ(f.imageStatus, (std::array<std::uint8_t, 2>{'@', '@'}));
    // Independent readers take the images as what they claim to be.
    const auto tif = WriteFile("front.tif", f.image[0]);
    const auto [tiff_status, tiff_text] = Tool({"tiffinfo", tif.string()});
    EXPECT_EQ(tiff_status, 0);
    EXPECT_NE(tiff_text.find("Image Width: 1700 Image Length: 598"), std::string::npos)
        << tiff_text;
    EXPECT_NE(tiff_text.find("Bits/Sample: 1"), std::string::npos) << tiff_text;
    const auto jpg = WriteFile("back.jpg", f.image[1]);
    const auto [jpeg_status, pgm] = Tool({"djpeg", "-pnm", jpg.string()});
    EXPECT_EQ(jpeg_status, 0);
    EXPECT_EQ(pgm.rfind("P5\n1700 598\n255\n", 0), 0u) << pgm.substr(0, 20);
  }
  // Each check got its endorsement with its own number, in the run's stage.
  const std::string log = PrintLog();
  for (const char* number : {"000041", "000042", "000043"}) {
    EXPECT_NE(log.find(std::string("position 40,340\nopen 2\nclear 2\ncell 2 Paid ") + number +
                       "|12x24|0 0 0 0\nclose 2\n"),
              std::string::npos)
        << number << "\n"
        << log;
  }
  std::int32_t next = 0;
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, std::int32_t*)>("BiGetTransactionNumber")(h_, &next), 0);
  EXPECT_EQ(next, 44);
  // After the run nothing is listed any more.
  MF_MICR late{};
  late.size = MF_MICR_SIZE;
  late.version = MF_MICR_VERSION;
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U, MF_MICR*)>("BiGetMicrText")(h_, 43, &late),
            ERR_NOT_FOUND);
  // The worker is gone once the handle is closed.
  EXPECT_EQ(Close(h_), 0);
  h_ = 0;
  EXPECT_EQ(ThreadCount(), threadsBefore_);
}

TEST_F(RunTest, EveryImageFormatIsAValidFileOfItsKind) {
  RegisterAll(MF_MODE_POST_PRINT, 4);
  Process(MF_MODE_POST_PRINT, 0);
  UseWindow();
  struct Case {
    U format;
    const char* file;
    std::vector<std::string> tool;
    const char* expect;  // in the tool's output
  };
  const Case cases[] = {
      {1, "a.tif", {"identify", "-format", "%m %w %h %z"}, "TIFF 1700 598 1"},
      {4, "b.tif", {"identify", "-format", "%m %w %h %z"}, "TIFF 1700 598 8"},
      {3, "c.bmp", {"identify", "-format", "%m %w %h"}, "BMP3 1700 598"},
      {5, "d.jpg", {"identify", "-format", "%m %w %h %Q"}, "JPEG 1700 598 50"},
      {7, "e.jpg", {"identify", "-format", "%m %w %h %Q"}, "JPEG 1700 598 90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSetImageFormat")(h_, c.format), 0);
    ASSERT_EQ(Load("T111111111T 22U 3"), 0);
    steps_.clear();
    fetched_.clear();
    ASSERT_EQ(Run(MF_MODE_POST_PRINT, nullptr, MF_EXEC), 0);
    ASSERT_TRUE(PumpUntilEnded());
    ASSERT_EQ(fetched_.size(), 1u);
    ASSERT_EQ(fetched_[0].imageResult[0], 0);
    std::vector<std::string> argv = c.tool;
    argv.push_back(WriteFile(c.file, fetched_[0].image[0]).string());
    const auto [status, out] = Tool(argv);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, c.expect);
  }
  EXPECT_EQ(+print_.result, ERR_NOT_EXEC);  // printTiming 4: the run prints nothing
  EXPECT_EQ(PrintLog().find("open 2"), std::string::npos);
}

TEST_F(RunTest, PostPrintRunPrintsTheExpandedEndorsementAndTakesAnUpdateAtOnce) {
  RegisterAll(MF_MODE_POST_PRINT, 2, "No <0000000> &<<xxxx>&>");
  UseWindow();
  auto update = Fn<std::int32_t(std::int32_t, const char* const*, const std::int32_t*,
                                const std::uint16_t*, const std::uint16_t*)>("BiUpdateEndorseText");
  const char* texts[3] = {"Deposit <llll>", nullptr, "only"};
  const std::int32_t attributes[3] = {0x200, 0, 0x1};
  const std::uint16_t fonts[3] = {2, 1, 1};
  const std::uint16_t sizes[3] = {34, 17, 18};
  const std::uint16_t bad_sizes[3] = {34, 19, 18};
  EXPECT_EQ(update(h_, texts, attributes, fonts, sizes), ERR_NOT_EXEC);  // no run
  std::int32_t update_result = 1, bad_result = 1;
  on203_ = [&] {
    bad_result = update(h_, texts, attributes, fonts, bad_sizes);
    update_result = update(h_, texts, attributes, fonts, sizes);
  };
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSetTransactionNumber")(h_, 1234567), 0);
  ASSERT_EQ(Load("T222222222T 33U 4"), 0);
  ASSERT_EQ(Run(MF_MODE_POST_PRINT, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  EXPECT_EQ(Statuses(), (std::vector<std::uint16_t>{200, 201, 202, 203, 204, 205}));
  EXPECT_EQ(steps_.back().detail, 0);
  EXPECT_EQ(bad_result, ERR_PARAM);
  EXPECT_EQ(update_result, 0);
  EXPECT_EQ(PrintLog(),
            "position 270,340\nopen 2\nclear 2\ncell 2 No 1234567 <4567>|12x24|0 0 0 0\nclose 2\n"
            "position 270,340\nopen 2\nclear 2\ncell 2 Deposit 4567|18x34|255 0 0 0\n"
            "cell 2 only|12x48|0 1 0 0\nclose 2\n"
            "open 1\nclear 1\nclose 1\n");
}

// During a continuous run the endorsement cannot be changed, and a text printed from the
// handler goes into the run's stage without clearing the stages.
TEST_F(RunTest, UpdateOfTheEndorsementIsRefusedDuringAContinuousRunAndPrintsGoToItsStage) {
  RegisterAll(MF_MODE_CONTINUOUS);
  UseWindow();
  const char* texts[3] = {"x", nullptr, nullptr};
  const std::int32_t attributes[3] = {};
  const std::uint16_t fonts[3] = {1, 1, 1};
  const std::uint16_t sizes[3] = {17, 17, 17};
  std::int32_t result = 1;
  on203_ = [&] {
    result = Fn<std::int32_t(std::int32_t, const char* const*, const std::int32_t*,
                             const std::uint16_t*, const std::uint16_t*)>("BiUpdateEndorseText")(
        h_, texts, attributes, fonts, sizes);
    log_before_ = PrintLog();
    printed_ = Fn<std::int32_t(std::int32_t, const char*, U, U, U)>("BiPrintText")(
        h_, "Seen <llll>", 0, 3, 12u << 16);
    log_after_ = PrintLog();
  };
  ASSERT_EQ(Load("T1T 2U 3"), 0);
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  EXPECT_EQ(result, ERR_EXEC_FUNCTION);
  EXPECT_EQ(printed_, 0);
  EXPECT_EQ(log_after_.substr(log_before_.size()),
            "position 0,0\nsize 0,0\nopen 1\ntext 1 Seen 1|Arial 12|0 0 0 0\nclose 1\n");
}

TEST_F(RunTest, FaultsEndTheRunOrGoOnAsADetail) {
  struct Case {
    const char* name;
    bool process;          // a process record whose step 8 stops the run
    std::int32_t fault;    // of the second check
    std::uint32_t status;  // its document status
    std::vector<std::uint16_t> statuses;
    std::uint16_t detail;  // of the last status
  };
  const Case cases[] = {
      // Taken up, then lost in the path: the second step is reported all the same.
      {"jam", false, SIM_DOC_JAM, 0, {200, 201, 202, 203, 204, 201, 202, 205}, 0xFC04},  // -1020
      {"removed", false, SIM_DOC_REMOVED, 0, {200, 201, 202, 203, 204, 201, 202, 205}, 0xFBB4},
      {"piled, passed on",
       false,
       SIM_DOC_OK,
       5,
       {200, 201, 202, 203, 204, 201, 202, 299, 203, 204, 205},
       0},
      {"piled, stops", true, SIM_DOC_OK, 5, {200, 201, 202, 203, 204, 201, 202, 205}, 0xFC0E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steps_.clear();
    RegisterAll(MF_MODE_CONTINUOUS);
    if (c.process) {
      Process(MF_MODE_CONTINUOUS, 1);
    } else {
      ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_CLEAR_PROCESS_PARAM), 0);
    }
    UseWindow();
    ASSERT_EQ(Load("T1T 2U 3"), 0);
    ASSERT_EQ(Load("T1T 2U 4", c.fault, c.status), 0);
    ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(Statuses(), c.statuses);
    EXPECT_EQ(steps_.back().detail, c.detail);
    EXPECT_EQ(static_cast<std::uint16_t>(base_.result), c.detail);
  }
  EXPECT_EQ(Close(h_), 0);
  h_ = 0;
  EXPECT_EQ(ThreadCount(), threadsBefore_);
}

TEST_F(RunTest, PaperWaitEndsTheRunWithTheInsertTimeout) {
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use(clock);
  RegisterAll(MF_MODE_CONTINUOUS);
  base_.paperWaitSeconds = 5;
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, &base_, MF_SET_BASE_PARAM), 0);
  UseWindow();
  const auto start = clock.Now();
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  EXPECT_EQ(Statuses(), (std::vector<std::uint16_t>{200, 205}));
  EXPECT_EQ(steps_.back().detail, 0xFED4);  // -300
  EXPECT_EQ(+base_.result, ERR_PAPERINSERT_TIMEOUT);
  EXPECT_GE(clock.Now() - start, 5s);
  EXPECT_GE(Sim<std::int32_t(std::int32_t)>("EngineHubSim_Calls")(17), 1);  // stopped
}

TEST_F(RunTest, CancelWhileWaitingForTheFirstCheckEndsTheRunWithAbort) {
  auto cancel = Fn<std::int32_t(std::int32_t, U)>("BiSCNMICRCancelFunction");
  EXPECT_EQ(cancel(h_, 0), ERR_WITHOUT_CB);  // no run
  EXPECT_EQ(cancel(h_, 2), ERR_PARAM);
  RegisterAll(MF_MODE_CONTINUOUS);
  // Without a status back the run is refused in its base record.
  EXPECT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), ERR_WITHOUT_CB);
  EXPECT_EQ(+base_.result, ERR_WITHOUT_CB);
  UseWindow();
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
  // A second run while this one waits is refused.
  EXPECT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), ERR_EXEC_FUNCTION);
  EXPECT_EQ(cancel(h_, 0), 0);
  ASSERT_TRUE(PumpUntilEnded());
  EXPECT_EQ(Statuses(), (std::vector<std::uint16_t>{200, 205}));
  EXPECT_EQ(steps_.back().detail, 0xFE52);  // -430
  EXPECT_EQ(cancel(h_, 0), ERR_WITHOUT_CB);
}

// The handler of a status back cancels: the worker waits for that very handler, so the cancel
// returns at once instead of waiting for the run's end.
TEST_F(RunTest, CancelFromTheStatusBackHandlerReturnsAtOnceAndStopsFeeding) {
  RegisterAll(MF_MODE_CONTINUOUS);
  // The device waits for the application's decision on each check, so none runs ahead.
  Process(MF_MODE_CONTINUOUS, 0, 0);
  UseWindow();
  std::int32_t cancelled = 1;
  std::chrono::steady_clock::duration took{};
  on203_ = [&] {
    if (fetched_.size() != 1) return;
    const auto start = std::chrono::steady_clock::now();
    cancelled = Fn<std::int32_t(std::int32_t, U)>("BiSCNMICRCancelFunction")(h_, 0);
    took = std::chrono::steady_clock::now() - start;
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Load("T1T 2U 3"), 0);
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  EXPECT_EQ(cancelled, 0);
  EXPECT_LT(took, 20s);  // below the cancel's own twenty-second wait: it did not wait for it
  EXPECT_EQ(Statuses(), (std::vector<std::uint16_t>{200, 201, 202, 203, 204, 205}));
  EXPECT_EQ(steps_.back().detail, 0xFE52);                                  // -430
  EXPECT_EQ(Sim<std::int32_t(std::int32_t)>("EngineHubSim_Calls")(19), 1);  // feeding stopped
}

using platform::win::testing::Watchdog;

std::uint32_t Word(const std::uint8_t* bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes + at, 4);
  return v;
}

// What the device core is asked, checked byte by byte as the device sees it: the image request
// with the face's quality settings, the scan record's extension bytes and the print timing, the
// MICR answer's characters and font flag, and the run settings of a one-check run.
TEST_F(RunTest, TheDeviceGetsEveryImageSettingAndItsMicrAnswerReachesTheRecord) {
  RegisterAll(MF_MODE_POST_PRINT, 4);
  micr_.micrFont = 1;
  ASSERT_EQ(Run(MF_MODE_POST_PRINT, &micr_, MF_SET_MICR_PARAM), 0);
  const std::uint8_t extra[3] = {0xE1, 0xE2, 0xE3};
  const platform::win::HGLOBAL extension = platform::win::GlobalAlloc(0, 8);
  std::memcpy(platform::win::GlobalLock(extension).data(), extra, 3);
  back_.extension = extension;
  back_.extensionLength = 3;
  ASSERT_EQ(Run(MF_MODE_POST_PRINT, &back_, MF_SET_SCAN_BACK_PARAM), 0);
  UseWindow();
  auto select = Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace");
  ASSERT_EQ(select(h_, 1), 0);
  ASSERT_EQ((Fn<std::int32_t(std::int32_t, U, U, U, U)>("BiSCNSetImageQuality")(h_, 8, 5, 0x31,
                                                                                0x32)),
            0);
  ASSERT_EQ(select(h_, 0), 0);
  const std::string line = "T123456789T 0012345678U 1001";
  ASSERT_EQ(Load(line.c_str()), 0);
  ASSERT_EQ(Load("T123456789T 0012345678U 1002"), 0);  // left for the next run
  ASSERT_EQ(Run(MF_MODE_POST_PRINT, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  EXPECT_EQ(Statuses(), (std::vector<std::uint16_t>{200, 201, 202, 203, 204, 205}));
  ASSERT_EQ(fetched_.size(), 1u);
  const Fetched& f = fetched_[0];
  EXPECT_EQ(f.micr.micrFlags, 25);  // read in the alternative font
  for (std::size_t i = 0; i < line.size(); ++i) {
    EXPECT_EQ(f.micr.characters[i].firstChoice, static_cast<std::uint8_t>(line[i])) << i;
    EXPECT_EQ(+f.micr.characters[i].position, 10u + 13 * i) << i;
    EXPECT_EQ(+f.micr.characters[i].firstConfidence, 98u) << i;
  }
  EXPECT_EQ(f.micr.characters[line.size()].firstChoice, 0);
  EXPECT_EQ(f.imageWidth, (std::array<std::uint32_t, 2>{1700, 1700}));
  EXPECT_EQ(f.imageHeight, (std::array<std::uint32_t, 2>{598, 598}));
  // The back face was asked last.
  std::uint8_t request[64];
  Sim<void(std::uint8_t*)>("EngineHubSim_LastImageRequest")(request);
  EXPECT_EQ(Word(request, 0), 1u);        // back
  EXPECT_EQ(Word(request, 4), 513u);      // TIFF bilevel
  EXPECT_EQ(Word(request, 8), 1u);        // colour
  EXPECT_EQ(Word(request, 12), 8u);       // depth
  EXPECT_EQ(Word(request, 16), 1u);       // resolution 0x32
  EXPECT_EQ(Word(request, 20), 133u);     // 128 + extra
  EXPECT_EQ(Word(request, 28), 2000u);
  EXPECT_EQ(Word(request, 32), 2000u);
  EXPECT_EQ(Word(request, 40), 3u);
  EXPECT_EQ(Word(request, 44), 1u);       // printTiming 4
  std::uint8_t seen[8] = {};
  EXPECT_EQ(Sim<std::int32_t(std::uint8_t*, std::int32_t)>("EngineHubSim_LastImageExtension")(
                seen, 8),
            3);
  EXPECT_EQ(std::memcmp(seen, extra, 3), 0);
  // A run that is not continuous took one check; the next run takes the second.
  std::uint8_t micr_settings[28];
  ASSERT_EQ((Sim<std::int32_t(std::int32_t, std::uint8_t*, std::int32_t)>(
                "EngineHubSim_RunSettings")(4, micr_settings, 28)),
            28);
  EXPECT_EQ(micr_settings[2] | micr_settings[3] << 8, 100);
  steps_.clear();
  ASSERT_EQ(Run(MF_MODE_POST_PRINT, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  ASSERT_EQ(fetched_.size(), 2u);
  EXPECT_STREQ(fetched_[1].micr.micrText, "T123456789T 0012345678U 1002");
  platform::win::GlobalFree(extension);
}

// The device goes away while a check is in its path: it reports nothing further, the run ends
// with the access error, and close returns.
TEST_F(RunTest, ADeviceThatGoesAwayMidScanEndsTheRunWithAccessError) {
  RegisterAll(MF_MODE_CONTINUOUS);
  UseWindow();
  ASSERT_EQ(Load("T1T 2U 3"), 0);
  ASSERT_EQ(Load("T1T 2U 4", SIM_DOC_LINK_LOST), 0);
  ASSERT_EQ(Load("T1T 2U 5"), 0);
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  // The second step is reported all the same, as for a check lost in the path.
  EXPECT_EQ(Statuses(), (std::vector<std::uint16_t>{200, 201, 202, 203, 204, 201, 202, 205}));
  EXPECT_EQ(steps_.back().detail, 0xFFB0);  // -80
  EXPECT_EQ(fetched_.size(), 1u);
  {
    Watchdog bound("BiCloseMonPrinter");
    EXPECT_EQ(Close(h_), 0);
  }
  // The third check stayed in the hopper: opened again, the device feeds it.
  h_ = Open();
  ASSERT_GT(h_, 0);
  RegisterAll(MF_MODE_CONTINUOUS);
  UseWindow();
  steps_.clear();
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  ASSERT_EQ(fetched_.size(), 2u);
  EXPECT_STREQ(fetched_[1].micr.micrText, "T1T 2U 5");
}

// The device waits for the application's decision on each check (faultStop 0); a check whose
// results end the run leaves no decision to give. The run's end lets the device go, so the next
// run feeds and close returns.
TEST_F(RunTest, ARunThatAFaultEndsBeforeTheDecisionLetsTheDeviceGo) {
  RegisterAll(MF_MODE_CONTINUOUS);
  Process(MF_MODE_CONTINUOUS, 0, 0);
  UseWindow();
  ASSERT_NO_FATAL_FAILURE(RunTheJammedCheck("T1T 2U 3"));
  {
    Watchdog bound("the next run");
    steps_.clear();
    ASSERT_EQ(Load("T1T 2U 4"), 0);
    ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
    ASSERT_TRUE(PumpUntilEnded());
  }
  EXPECT_EQ(Statuses(), (std::vector<std::uint16_t>{200, 201, 202, 203, 204, 205}));
  EXPECT_EQ(steps_.back().detail, 0);
  // The same fault again, then close.
  steps_.clear();
  ASSERT_EQ(Load("T1T 2U 5", SIM_DOC_OK, 0x80000001), 0);
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  {
    Watchdog bound("BiCloseMonPrinter");
    EXPECT_EQ(Close(h_), 0);
  }
  h_ = 0;
  EXPECT_EQ(ThreadCount(), threadsBefore_);
}

// The same run with the device slow to take up its next sheet: the check loaded for the next run
// is in the hopper by the time the device would take it, and the next run's worker is waiting for
// its start to be heard. The run that the fault ended has stopped the feed, so the check stays
// for the next run, which takes it up, decides it and ends normally.
TEST_F(RunTest, ARunThatAFaultEndsLeavesTheNextCheckToTheNextRun) {
  RegisterAll(MF_MODE_CONTINUOUS);
  Process(MF_MODE_CONTINUOUS, 0, 0);
  UseWindow();
  Sim<void(std::int32_t)>("EngineHubSim_HoldTakeUp")(1);  // holds before the second take-up
  ASSERT_NO_FATAL_FAILURE(RunTheJammedCheck("T1T 2U 3"));
  {
    Watchdog bound("the next run");
    steps_.clear();
    ASSERT_EQ(Load("T1T 2U 4"), 0);
    ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
    // A feeder still going from the first run would take the check now; none is left.
    EXPECT_EQ(Sim<std::int32_t(std::int32_t)>("EngineHubSim_ReleaseTakeUp")(kDrainMs), 0);
    ASSERT_TRUE(PumpUntilEnded());
  }
  EXPECT_EQ(Statuses(), (std::vector<std::uint16_t>{200, 201, 202, 203, 204, 205}));
  EXPECT_EQ(steps_.back().detail, 0);
  ASSERT_EQ(fetched_.size(), 1u);
  EXPECT_STREQ(fetched_[0].micr.micrText, "T1T 2U 4");
}

// The same runs with the library's trace on from its start.
class TracedRunTest : public RunTest {
 protected:
  void BeforeLoad() override {
    ASSERT_EQ(sim::vorla::SetLogInfo(1, "", 0, "3.1"), 0);
    TraceFolder();
  }
};

// Each document taken up gets its transaction number in a record of its own, shaped as a
// document event: code 00000100, the document's key, then the number.
TEST_F(TracedRunTest, TheTransactionNumberRecordNamesTheDocumentThenItsNumber) {
  RegisterAll(MF_MODE_CONTINUOUS);
  UseWindow();
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSetTransactionNumber")(h_, 0x41), 0);
  ASSERT_EQ(Load("T1T 2U 3"), 0);
  ASSERT_EQ(Load("T1T 2U 4"), 0);
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  EXPECT_EQ(Close(h_), 0);
  h_ = 0;
  std::vector<std::string> numbered;
  for (const std::string& line : TraceLines()) {
    if (line.find(",SRC,") != std::string::npos && line.find(",00000100,") != std::string::npos) {
      numbered.push_back(std::regex_replace(line, std::regex("^[0-9.]{18},SRC,[0-9A-F]{8},"),
                                            "<stamp>,SRC,<thread>,"));
    }
  }
  EXPECT_EQ(numbered, (std::vector<std::string>{
                          "<stamp>,SRC,<thread>,USB001:,00000001,00000100,00001000,00000041",
                          "<stamp>,SRC,<thread>,USB001:,00000001,00000100,00001001,00000042"}));
}

TEST_F(RunTest, ALostLinkEndsTheRunWithAccessError) {
  RegisterAll(MF_MODE_CONTINUOUS);
  UseWindow();
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);   // waits for paper
  Sim<void(std::int32_t)>("EngineHubSim_PushLinkState")(2);  // lost
  ASSERT_TRUE(PumpUntilEnded());
  EXPECT_EQ(steps_.back().detail, 0xFFB0);  // -80
}

TEST_F(RunTest, OneDocumentRunOnTheCallingThreadFillsTheRecordsAndRereadsOnRequest) {
  const int m = MF_MODE_ONE_DOCUMENT;
  base_ = Defaults<MF_BASE01>(MF_BASE01_SIZE, MF_BASE01_VERSION, MF_GET_BASE_DEFAULT);
  base_.notifyKind = 1;
  micr_ = Defaults<MF_MICR>(MF_MICR_SIZE, MF_MICR_VERSION, MF_GET_MICR_DEFAULT);
  micr_.parseFields = 1;
  front_ = Defaults<MF_SCAN>(MF_SCAN_SIZE, MF_SCAN_VERSION, MF_GET_SCAN_FRONT_DEFAULT);
  back_ = Defaults<MF_SCAN>(MF_SCAN_SIZE, MF_SCAN_VERSION, MF_GET_SCAN_BACK_DEFAULT);
  back_.scanId = 2;
  for (auto [record, code] : {std::pair<void*, U>{&base_, MF_SET_BASE_PARAM},
                              {&micr_, MF_SET_MICR_PARAM},
                              {&front_, MF_SET_SCAN_FRONT_PARAM},
                              {&back_, MF_SET_SCAN_BACK_PARAM}}) {
    ASSERT_EQ(Run(m, record, code), 0);
  }
  Process(m, 0);
  EXPECT_EQ(Run(m, nullptr, 1), ERR_PARAM);  // nothing waits for continue
  ASSERT_EQ(Load("T333333333T 44U 5"), 0);
  ASSERT_EQ(Run(m, nullptr, MF_EXEC), 0);  // the run's own result
  EXPECT_EQ(+base_.result, 0);
  EXPECT_EQ(+micr_.result, 0);
  EXPECT_STREQ(micr_.micrText, "T333333333T 44U 5");
  EXPECT_STREQ(micr_.account, "0012345678");
  for (MF_SCAN* scan : {&front_, &back_}) {
    EXPECT_EQ(+scan->result, 0);
    EXPECT_EQ(scan->imageStatus, '@');
    const std::uint32_t image = scan->image;
    ASSERT_NE(image, 0u);
    EXPECT_EQ(platform::win::GlobalSize(image), +scan->imageSize);
    EXPECT_EQ(platform::win::GlobalFree(image), 0u);
  }
  // The document stays listed: its front image and MICR result can be read again.
  ASSERT_EQ(Run(m, nullptr, 3), 0);
  EXPECT_NE(+front_.image, 0u);
  EXPECT_EQ(platform::win::GlobalFree(front_.image), 0u);
  micr_.micrText[0] = '\0';
  ASSERT_EQ(Run(m, nullptr, 2), 0);
  EXPECT_STREQ(micr_.micrText, "T333333333T 44U 5");
  // Another scan id for the back than the run used: no image of it is listed.
  back_.scanId = 9;
  ASSERT_EQ(Run(m, &back_, MF_SET_SCAN_BACK_PARAM), 0);
  EXPECT_EQ(Run(m, nullptr, 4), ERR_PARAM);
}

// Without a multiple feed, and with one that the application lets go on (code 1).
TEST_F(RunTest, OneDocumentRunPostsItsProgressAndDone) {
  for (const bool piled : {false, true}) {
    SCOPED_TRACE(piled);
    std::int32_t continued = 1;
    const int m = MF_MODE_ONE_DOCUMENT;
    std::vector<std::pair<platform::win::WPARAM, platform::win::LPARAM>> progress;
    std::optional<platform::win::LPARAM> done;
    const platform::win::HWND window = platform::win::CreateHiddenWindow(
        [&](platform::win::HWND, platform::win::UINT msg, platform::win::WPARAM w,
            platform::win::LPARAM l) -> platform::win::LRESULT {
          if (msg == platform::win::WM_USER + 2) progress.emplace_back(w, l);
          if (msg == platform::win::WM_USER + 2 && w == 0 && l == 103) {
            continued = Run(MF_MODE_ONE_DOCUMENT, nullptr, 1);  // the worker waits for this
          }
          if (msg == platform::win::WM_USER + 1) done = l;
          return 0;
        });
    base_ = Defaults<MF_BASE01>(MF_BASE01_SIZE, MF_BASE01_VERSION, MF_GET_BASE_DEFAULT);
    base_.notifyKind = 3;
    base_.notifyTarget = window;
    base_.progressWindow = window;
    front_ = Defaults<MF_SCAN>(MF_SCAN_SIZE, MF_SCAN_VERSION, MF_GET_SCAN_FRONT_DEFAULT);
    ASSERT_EQ(Run(m, &base_, MF_SET_BASE_PARAM), 0);
    ASSERT_EQ(Run(m, &front_, MF_SET_SCAN_FRONT_PARAM), 0);
    Process(m, 0);
    ASSERT_EQ(Load("T1T 2U 3", SIM_DOC_OK, piled ? 5 : 0), 0);
    ASSERT_EQ(Run(m, nullptr, MF_EXEC), 0);  // the worker runs it
    ASSERT_TRUE(platform::win::testing::PumpFor([&] { return done.has_value(); }));
    EXPECT_EQ(*done, 0);
    std::vector<std::pair<platform::win::WPARAM, platform::win::LPARAM>> expected = {
        {0, 0}, {0, 102}, {0, 100}, {2, 0}, {2, 100}, {4, 0}, {4, 100}};
    if (piled) expected.insert(expected.begin() + 3, {0, 103});
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(continued, piled ? 0 : 1);
    EXPECT_EQ(platform::win::GlobalFree(front_.image), 0u);
    platform::win::DestroyWindow(window);
  }
}

// The application starts its next run from the handler of the last one's end, while that run's
// worker still waits in its send.
TEST_F(RunTest, ANewRunCanStartFromTheHandlerOfTheLastRunsEnd) {
  RegisterAll(MF_MODE_POST_PRINT, 4);
  Process(MF_MODE_POST_PRINT, 0);
  UseWindow();
  ASSERT_EQ(Load("T1T 2U 3"), 0);
  std::int32_t second = 1;
  onStatus_ = [&](std::uint16_t status) {
    if (status != 205 || second != 1) return;
    ASSERT_EQ(Load("T1T 2U 4"), 0);
    second = Run(MF_MODE_POST_PRINT, nullptr, MF_EXEC);
  };
  ASSERT_EQ(Run(MF_MODE_POST_PRINT, nullptr, MF_EXEC), 0);
  auto ends = [&] {
    const std::vector<std::uint16_t> all = Statuses();
    return std::count(all.begin(), all.end(), std::uint16_t{205});
  };
  EXPECT_TRUE(platform::win::testing::PumpFor([&] { return ends() >= 2; }));
  EXPECT_EQ(second, 0);
  ASSERT_EQ(ends(), 2);
  EXPECT_EQ(steps_.back().detail, 0);
  EXPECT_EQ(fetched_.size(), 2u);
}

TEST_F(RunTest, AListedCheckAlsoAnswersItsWaveformCharacterPlacesAndOcrText) {
  RegisterAll(MF_MODE_POST_PRINT, 4);
  Process(MF_MODE_POST_PRINT, 0);
  UseWindow();
  const std::string line = "T123456789T 0012345678U 1001";
  std::int32_t small = 1, big = 1, unknown = 1, places = 1, ocr_result = 1;
  std::uint32_t small_length = 0, big_length = 0;
  std::vector<std::uint8_t> wave(1000, 0xAB);
  std::vector<std::uint8_t> location(261, 0xAB);
  std::vector<std::uint8_t> ocr(1943, 0);
  on203_ = [&] {
    auto wave_fn = Fn<std::int32_t(std::int32_t, U, std::uint8_t*, U*)>("BiGetMicrWave");
    const U number = static_cast<U>(transaction_);
    small_length = 10;
    small = wave_fn(h_, number, wave.data(), &small_length);
    big_length = static_cast<U>(wave.size());
    big = wave_fn(h_, number, wave.data(), &big_length);
    U any = 10;
    unknown = wave_fn(h_, number + 1, wave.data(), &any);
    places = Fn<std::int32_t(std::int32_t, U, std::uint8_t*)>("BiGetMicrCharLocation")(
        h_, number, location.data());
    const std::uint32_t head[2] = {1943, 256};
    std::memcpy(ocr.data(), head, 8);
    ocr[12] = 1;
    ocr[13] = 1;
    const std::uint16_t s1 = 0, s2 = 5, e1 = 0xFFFF, e2 = 15;
    std::memcpy(&ocr[14], &s1, 2);
    std::memcpy(&ocr[16], &s2, 2);
    std::memcpy(&ocr[18], &e1, 2);
    std::memcpy(&ocr[20], &e2, 2);
    ocr_result = Fn<std::int32_t(std::int32_t, U, U, const char*, std::uint8_t*)>("BiGetOcrABText")(
        h_, number, 0, nullptr, ocr.data());
  };
  ASSERT_EQ(Load(line.c_str()), 0);
  ASSERT_EQ(Run(MF_MODE_POST_PRINT, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  // Too small a buffer: the length only.
  EXPECT_EQ(small, 0);
  EXPECT_EQ(small_length, line.size() * 10);
  EXPECT_EQ(big, 0);
  EXPECT_EQ(big_length, line.size() * 10);
  EXPECT_EQ(wave[0], static_cast<std::uint8_t>(line[0]));
  EXPECT_EQ(wave[big_length], 0xAB);
  EXPECT_EQ(unknown, ERR_NOT_FOUND);
  EXPECT_EQ(places, 0);
  EXPECT_EQ(location[0], line.size());
  EXPECT_EQ(ocr_result, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&ocr[23]), "ACCOUNT 0012345678");
}

// The whole first-family stack: the device's CheckScanner settings ask for the code line to be
// read from the picture, so the library reads each check's front through the line recogniser and
// splits the text with the code-line parser, both loaded from the driver folder. The device's own
// magnetic reading is scripted wrong on purpose: what the application gets can only come from
// the picture.
class RealStackRunTest : public RunTest {
 protected:
  void BeforeLoad() override {
    ASSERT_EQ(sim::vorla::SetDeviceNumber("QK-R4200U", "CheckScanner", "CodeLineFromImage", 1), 0);
  }
  // The upright front of a generated check (the generator hands it over turned, with the
  // transport's belt beside it), loaded as a raw grey picture with its size.
  std::int32_t LoadPictured(const std::string& line, std::uint64_t seed) {
    const glyphread::synth::MicrSample s =
        glyphread::synth::MakeMicrCheck(line, seed, glyphread::synth::Level::kStandard, true);
    const int length = s.image.height, across = s.image.width - s.image.rightMargin;
    pictures_.emplace_back(static_cast<std::size_t>(length) * across);
    std::vector<std::uint8_t>& up = pictures_.back();
    for (int y = 0; y < across; ++y)
      for (int x = 0; x < length; ++x)
        up[static_cast<std::size_t>(y) * length + x] =
            s.pixels[static_cast<std::size_t>(length - 1 - x) * s.image.width + y];
    SimDocumentSpec spec{};
    spec.micrLine = "T999999999T 999999O 9999";
    spec.fields[0] = "999999";
    spec.front = up.data();
    spec.frontLength = static_cast<std::uint32_t>(up.size());
    spec.frontWidth = static_cast<std::uint32_t>(length);
    spec.frontHeight = static_cast<std::uint32_t>(across);
    return Sim<std::int32_t(const SimDocumentSpec*)>("EngineHubSim_LoadDocument")(&spec);
  }
  std::vector<std::vector<std::uint8_t>> pictures_;
};

TEST_F(RealStackRunTest, ContinuousRunHandsTheApplicationTheLinesReadFromThePictures) {
  RegisterAll(MF_MODE_CONTINUOUS);
  UseWindow();
  struct Check {
    const char* line;
    const char *transit, *account, *serial, *amount;
  };
  const Check checks[] = {
      {"T123456780T 1234D5678O 1001  A0000012345A", "123456780", "12345678", "1001", "0000012345"},
      {"T021000021T 98765O 2002  A0000100000A", "021000021", "98765", "2002", "0000100000"},
      {"T111000025T 4400D123O 3003  A0000000199A", "111000025", "4400123", "3003", "0000000199"},
  };
  std::uint64_t seed = 0xC0DE0001;
  for (const Check& c : checks) ASSERT_EQ(LoadPictured(c.line, seed++), 0);
  // A check whose picture carries no code line (blank paper): nothing is read from it.
  std::vector<std::uint8_t> blank(1700u * 598u, 250);
  SimDocumentSpec plain{};
  plain.micrLine = "T123456789T 0012345678U 1001";
  plain.front = blank.data();
  plain.frontLength = static_cast<std::uint32_t>(blank.size());
  plain.frontWidth = 1700;
  plain.frontHeight = 598;
  ASSERT_EQ(Sim<std::int32_t(const SimDocumentSpec*)>("EngineHubSim_LoadDocument")(&plain), 0);
  ASSERT_EQ(Run(MF_MODE_CONTINUOUS, nullptr, MF_EXEC), 0);
  ASSERT_TRUE(PumpUntilEnded());
  ASSERT_EQ(fetched_.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const MF_MICR& m = fetched_[i].micr;
    EXPECT_EQ(fetched_[i].micrResult, 0);
    EXPECT_STREQ(m.micrText, checks[i].line);
    EXPECT_EQ(m.micrStatus, '@');
    EXPECT_STREQ(m.transit, checks[i].transit);
    EXPECT_STREQ(m.account, checks[i].account);
    EXPECT_STREQ(m.serial, checks[i].serial);
    EXPECT_STREQ(m.amount, checks[i].amount);
    // One character record per character of the line, numbered from 1, confident.
    const std::size_t n = std::strlen(checks[i].line);
    for (std::size_t k = 0; k <= n; ++k) {
      // Packed fields: copied before they are compared.
      const std::uint32_t position = m.characters[k].position;
      const std::uint8_t choice = m.characters[k].firstChoice;
      const std::uint32_t confidence = m.characters[k].firstConfidence;
      if (k == n) {
        EXPECT_EQ(position, 0u);
        break;
      }
      EXPECT_EQ(position, k + 1);
      EXPECT_EQ(choice, static_cast<std::uint8_t>(checks[i].line[k]));
      EXPECT_GE(confidence, 33u);
    }
    // The application's own picture of the front is the one that was read.
    EXPECT_EQ(fetched_[i].imageWidth[0], pictures_[i].size() / fetched_[i].imageHeight[0]);
  }
  EXPECT_STREQ(fetched_[3].micr.micrText, "");
  EXPECT_EQ(fetched_[3].micrResult, ERR_MICR_NODATA);
}

}  // namespace
}  // namespace chequeapi_test
