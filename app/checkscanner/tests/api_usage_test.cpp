// The first-family scan driver over the real ChequeApi library (loaded by path from the driver
// folder) and the simulated scanner: the window's side is a recording fake, its status button a
// hidden window whose parent's handler calls MicrStatusCallback, as the check-scan window does.
#include "app/checkscanner/api_usage.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "app/checkscanner/api_usage_records.h"
#include "app/checkscanner/result_texts.h"
#include "chequeapi/result_codes.h"
#include "platform/win/known_folders.h"
#include "platform/win/message_queue.h"
#include "platform/win/testing/wait_for.h"
#include "sim/vorla/engine_control.h"
#include "sim/vorla/settings.h"

namespace kj::checkscanner {
namespace {

using namespace std::chrono_literals;
namespace win = platform::win;

// The records are handed to the library by address: the driver may never move.
static_assert(!std::is_move_constructible_v<ApiUsage> && !std::is_copy_constructible_v<ApiUsage>);

std::string DriverPath(const char* file) { return std::string(KJ_DRIVER_DIR) + "/" + file; }

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

int ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// An independent reader's exit status on a file.
int Tool(std::vector<std::string> argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fields {
  std::string track, routing, account, check;
};

class RecordingWindow : public ScanWindow {
 public:
  void Complate(std::int32_t number) override { ended.push_back(number); }
  void VoidDocuments(std::int32_t fault) override { voided.push_back(fault); }
  void SetImage(std::span<const std::uint8_t> image, bool front) override {
    shown.emplace_back(front, std::vector<std::uint8_t>(image.begin(), image.end()));
  }
  void LoadCheckImage(const std::filesystem::path& file) override {
    loaded.push_back(file);
    if (throw_on_load) throw std::runtime_error("thumbnail failed");
  }
  void SetImageFileName(bool front, const std::filesystem::path& file) override {
    (front ? front_file : back_file) = file;
  }
  void SetMicrFields(const std::string& track, const std::string& routing,
                     const std::string& account, const std::string& check) override {
    fields.push_back({track, routing, account, check});
  }
  void ShowMessage(const std::string& text, const std::string& title) override {
    messages.emplace_back(text, title);
  }
  void ReportError(const kj::base::Status& error) override { errors.push_back(error); }

  std::vector<std::int32_t> ended, voided;
  std::vector<std::pair<bool, std::vector<std::uint8_t>>> shown;
  std::vector<std::filesystem::path> loaded;
  std::filesystem::path front_file, back_file;
  std::vector<Fields> fields;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<kj::base::Status> errors;
  bool throw_on_load = false;
};

class ApiUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim::vorla::InstallDevice("QK-R4200U", "USB001"), 0);
    sim_ = ::dlopen(DriverPath("libEngineHub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sim_, nullptr) << ::dlerror();
    Sim<void()>("EngineHubSim_Reset")();
    auto folder = ScanFolder::Create(root_.path() / "logs");
    ASSERT_TRUE(folder.ok()) << folder.status().ToString();
    folder_ = std::move(folder).value();
    // The window's form and its hidden status button: the library sends WM_COMMAND to the
    // button's parent, whose handler runs the driver's status handling.
    form_ = win::CreateHiddenWindow(
        [this](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM) -> win::LRESULT {
          if (msg == win::WM_COMMAND && w == kButtonId && driver_) driver_->MicrStatusCallback();
          return 0;
        });
    button_ = win::CreateHiddenWindow({}, form_, kButtonId);
  }
  void TearDown() override {
    driver_.reset();
    win::DestroyWindow(button_);
    win::DestroyWindow(form_);
    folder_.reset();
    library_.reset();
    if (sim_ != nullptr) ::dlclose(sim_);
  }

  template <class F>
  F* Sim(const char* name) {
    void* symbol = ::dlsym(sim_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F*>(symbol);
  }
  void Load(const char* micr, const char* account = "0012345678", const char* serial = "1001") {
    SimDocumentSpec document{};
    document.micrLine = micr;
    document.fields[0] = account;
    document.fields[3] = serial;
    document.fields[5] = "123456789";
    ASSERT_EQ(Sim<std::int32_t(const SimDocumentSpec*)>("EngineHubSim_LoadDocument")(&document), 0);
  }
  std::string PrintLog() {
    auto log = Sim<std::int32_t(char*, std::int32_t)>("EngineHubSim_PrintLog");
    std::string text(static_cast<std::size_t>(log(nullptr, 0)) + 1, '\0');
    log(text.data(), static_cast<std::int32_t>(text.size()));
    text.pop_back();
    return text;
  }
  // Creates the driver as the window does at Scan: the window's settings replace its own.
  void Open(const PropertiseClass& config) {
    library_ = std::make_unique<ChequeApiLibrary>(DriverPath("libChequeApi.so"));
    auto driver = ApiUsage::Create(*library_, window_, *folder_);
    ASSERT_TRUE(driver.ok()) << driver.status().ToString();
    driver_ = std::move(driver).value();
    driver_->m_objConfig = config;
  }
  // SetStatusBackWnd, Configure, GetTransactionNumber and Scan, then the run to its end.
  void RunScan() {
    ASSERT_TRUE(driver_->SetStatusBackWnd(button_).ok());
    ASSERT_TRUE(driver_->Configure().ok());
    first_number_ = driver_->GetTransactionNumber();
    ASSERT_TRUE(driver_->Scan().ok());
    auto queue = win::MessageQueue::ForCurrentThread();
    ASSERT_TRUE(win::testing::WaitFor([&] { return !window_.ended.empty(); }, [&] {
      queue->RunPending();
      std::this_thread::sleep_for(win::testing::kLookAgain);
    })) << "the run did not end";
  }
  static PropertiseClass WindowConfig() {
    PropertiseClass config;
    config.SetValue("Front Save", -1);
    config.SetValue("Back Save", -1);
    return config;
  }

  static constexpr int kButtonId = 41;
  win::ScopedTempDataRoot root_;
  void* sim_ = nullptr;
  RecordingWindow window_;
  std::unique_ptr<ScanFolder> folder_;
  std::unique_ptr<ChequeApiLibrary> library_;
  std::unique_ptr<ApiUsage> driver_;
  win::HWND form_ = 0, button_ = 0;
  std::int32_t first_number_ = -1;
};

std::string Padded(std::int32_t number) {
  std::string text = std::to_string(number);
  return std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text;
}

TEST_F(ApiUsageTest, ContinuousRunDeliversMicrImagesEndorsementsAndTheFilesGoWithThePayment) {
  PropertiseClass config = WindowConfig();
  config.SetValue("Electronic Endorse Text", 1);
  config.SetValue("Micr Save", 1);
  const char* const lines[] = {"T123456789T 0012345678O 1001", "T123456789T 0012345678O 1002",
                               "T123456789T 0012345678O 1003"};
  for (int i = 0; i < 3; ++i)
    Load(lines[i], "0012345678", i == 0 ? "1001" : i == 1 ? "1002" : "1003");
  Open(config);
  RunScan();
  EXPECT_TRUE(window_.errors.empty()) << window_.errors.front().ToString();
  EXPECT_TRUE(window_.messages.empty()) << window_.messages.front().first;
  ASSERT_EQ(window_.ended.size(), 1u);
  const std::int32_t last = window_.ended[0];
  EXPECT_EQ(last, first_number_ + 2);

  ASSERT_EQ(window_.fields.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(window_.fields[i].track, lines[i]);
    EXPECT_EQ(window_.fields[i].routing, "123456789");
    EXPECT_EQ(window_.fields[i].account, "0012345678");
    EXPECT_EQ(window_.fields[i].check, std::string("100") + char('1' + i));
    const std::int32_t number = first_number_ + i;
    const std::filesystem::path front = folder_->PathOf(Padded(number) + ".front.tif");
    const std::filesystem::path back = folder_->PathOf(Padded(number) + ".back.tif");
    // The images are TIFF files to an independent reader, and private to the user.
    EXPECT_EQ(Tool({"tiffinfo", front.string()}), 0);
    EXPECT_EQ(Tool({"tiffinfo", back.string()}), 0);
    EXPECT_EQ(ModeOf(front), 0600);
    EXPECT_EQ(ModeOf(back), 0600);
    EXPECT_EQ(window_.loaded[i], front);  // only the front is loaded into the window
    // The dump: the account shows its last four digits only.
    const std::string dump = ReadAll(folder_->PathOf(std::to_string(number) + ".Micr.txt"));
    EXPECT_EQ(dump.rfind("# MICR Data Output\r\n\r\n# General Transaction Information:\r\n\r\n"
                         "m_lTransactionNumber = " +
                             std::to_string(number) + "\r\nResult = SUCCESS\r\n",
                         0),
              0u)
        << dump;
    EXPECT_EQ(dump.find("0012345678"), std::string::npos) << dump;
    EXPECT_NE(
        dump.find(std::string("Account Number = ******5678") + std::string(71, '\0') + "\r\n"),
        std::string::npos);
    EXPECT_NE(dump.find("Raw Data       = T123456789T ******5678O 100"), std::string::npos);
    EXPECT_NE(dump.find("Check Type     = "), std::string::npos);
    // Each check was endorsed with its own number.
    EXPECT_NE(
        PrintLog().find("Transaction#:" + std::string(8 - std::to_string(number).size(), '0') +
                        std::to_string(number)),
        std::string::npos)
        << PrintLog();
  }
  EXPECT_EQ(window_.loaded.size(), 3u);
  EXPECT_EQ(window_.front_file, folder_->PathOf(Padded(last) + ".front.tif"));
  EXPECT_EQ(window_.back_file, folder_->PathOf(Padded(last) + ".back.tif"));
  // Display images: a front and a back per check, as BMP.
  ASSERT_EQ(window_.shown.size(), 6u);
  EXPECT_TRUE(window_.shown[0].first);
  EXPECT_FALSE(window_.shown[1].first);
  EXPECT_EQ(std::string(window_.shown[0].second.begin(), window_.shown[0].second.begin() + 2),
            "BM");
  EXPECT_EQ(ModeOf(folder_->path()), 0700);
  // The library wrote the run's print result into the record at the address it was given.
  EXPECT_EQ(+driver_->records().print.result, ERR_NOT_EXEC);

  EXPECT_TRUE(driver_->ScanEnd().ok());
  EXPECT_EQ(driver_->handle(), 0);
  EXPECT_TRUE(driver_->ScanEnd().ok());  // the second does nothing
  // The payment is submitted: the images and dumps go.
  const std::filesystem::path where = folder_->path();
  EXPECT_TRUE(folder_->Discard().ok());
  EXPECT_FALSE(std::filesystem::exists(where));
}

TEST_F(ApiUsageTest, PostPrintModeWithTheDumpNotEnabledAndNoSavesWritesNoFile) {
  PropertiseClass config;  // no saves: the library's table as it is
  config.SetValue("ScanFunction", 1);
  config.SetValue("Micr Save", 1);
  config.SetValue("Micr Save Enable", 2);  // 1 And 2 is 0
  config.SetValue("Back Scan", 0);
  config.SetValue("Micr Font", 1);
  config.SetValue("Noise Cancel", 0);
  config.SetValue("Double EjectType", 2);
  Load("T111111111T 22O 3");
  Open(config);
  RunScan();
  ASSERT_EQ(window_.fields.size(), 1u);
  EXPECT_EQ(window_.fields[0].track, "T111111111T 22O 3");
  EXPECT_EQ(window_.shown.size(), 1u);  // the front only
  EXPECT_TRUE(window_.loaded.empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder_->path()));
  // What Configure wrote over the library's defaults.
  const ApiUsageRecords& r = driver_->records();
  EXPECT_EQ(+r.micr.micrFont, 1);
  EXPECT_EQ(+r.process.faultStop, 1);
  EXPECT_EQ(+r.process.step4Stop, 0);
  EXPECT_EQ(+r.process.step8Action, 40);
  EXPECT_EQ(+r.process.step16Value, 255);
  EXPECT_EQ(+r.print.lineText[0], 0u);  // the empty text lived through the set call only
  EXPECT_EQ(driver_->GetStartWaitTime(), std::min<std::int32_t>(+r.process.feedDelay, 6400));
}

// A failed open leaves a negative handle; each checked call then shows its text and the ERR_
// name of the library's answer, and a scan that cannot start ends the run with 0.
TEST_F(ApiUsageTest, WithoutTheDeviceEveryCheckedCallShowsItsMessage) {
  Sim<void(std::int32_t, std::int32_t)>("EngineHubSim_FailOperation")(1, -103);  // no answer
  library_ = std::make_unique<ChequeApiLibrary>(DriverPath("libChequeApi.so"));
  auto driver = ApiUsage::Create(*library_, window_, *folder_);
  ASSERT_TRUE(driver.ok());
  driver_ = std::move(driver).value();
  ASSERT_LT(driver_->handle(), 0);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].first,
            "Unable to connect to printer\r\n\r\nEnsure Driver installed correctly\r\n"
            "and Printer is powered on");
  EXPECT_EQ(window_.messages[0].second, ChangeErrorCode(driver_->handle()));
  EXPECT_TRUE(driver_->SetStatusBackWnd(button_).ok());  // does nothing
  EXPECT_EQ(window_.messages.size(), 1u);
  EXPECT_TRUE(driver_->Configure().ok());
  EXPECT_EQ(window_.messages.back(),
            (std::pair<std::string, std::string>{
                "BiSetPrintStation(m_lHandle, MF_ST_E_ENDORSEMENT)", "ERR_HANDLE"}));
  EXPECT_EQ(driver_->GetTransactionNumber(), 0);
  EXPECT_TRUE(driver_->Scan().ok());
  EXPECT_EQ(window_.messages.back().first,
            "BiSCNMICRFunctionContinuously(m_lHandle, Null, MF_EXEC)");
  EXPECT_EQ(window_.ended, std::vector<std::int32_t>{0});
  EXPECT_TRUE(driver_->ScanEnd().ok());
  EXPECT_EQ(window_.messages.size(), 3u);  // a negative handle is not closed
}

TEST_F(ApiUsageTest, ConfigureStopsAtTheFirstFailedStepAndAValueTooLargeForAByte) {
  PropertiseClass config;
  config.SetValue("ScanFunction", 1);
  config.SetValue("Electronic Endorse Image", 1);  // no Image.JPG in the program folder
  Open(config);
  ASSERT_TRUE(driver_->Configure().ok());
  ASSERT_FALSE(window_.messages.empty());
  EXPECT_EQ(window_.messages.back(),
            (std::pair<std::string, std::string>{"BiPrintImage(m_lHandle, Image.JPG",
                                                 "ERR_IMAGE_FILEOPEN"}));
  driver_->m_objConfig.SetValue("Electronic Endorse Image", 0);
  driver_->m_objConfig.SetValue("Noise Detect", 300);
  const kj::base::Status overflow = driver_->Configure();
  EXPECT_EQ(overflow.code(), 6);
  EXPECT_NE(overflow.description().find("Noise Detect"), std::string::npos);
}

// A fetch that brings no image must not leave an earlier check's file under its name.
TEST_F(ApiUsageTest, AFailedFetchLeavesNoEarlierImageUnderTheName) {
  Open(WindowConfig());
  const std::int32_t next = driver_->GetTransactionNumber();
  const std::string stale[] = {Padded(next) + ".front.tif", Padded(next) + ".back.tif"};
  for (const std::string& name : stale) {
    const std::vector<std::uint8_t> old = {'I', 'I', 42, 0, 8, 0, 0, 0, 1};
    ASSERT_TRUE(folder_->Write(name, old).ok());
  }
  Load("T123456789T 0012345678O 1001");
  Sim<void(std::int32_t, std::int32_t)>("EngineHubSim_FailOperation")(30, -1);  // no image
  RunScan();
  EXPECT_EQ(window_.front_file, folder_->PathOf(stale[0]));
  for (const std::string& name : stale)
    EXPECT_FALSE(std::filesystem::exists(folder_->PathOf(name))) << name;
  EXPECT_TRUE(window_.loaded.empty());
}

// Whatever the window's part throws stays in the status handling: the run goes on to its end and
// the failure is reported.
TEST_F(ApiUsageTest, NothingThrownInTheStatusHandlingReachesTheLibrary) {
  window_.throw_on_load = true;
  Load("T123456789T 0012345678O 1001");
  Load("T123456789T 0012345678O 1002");
  Open(WindowConfig());
  RunScan();
  EXPECT_EQ(window_.loaded.size(), 2u);
  ASSERT_EQ(window_.errors.size(), 2u);
  EXPECT_EQ(window_.errors[0].description(), "thumbnail failed");
  EXPECT_EQ(window_.fields.size(), 2u);
  EXPECT_EQ(window_.ended.size(), 1u);
}

// A document fault the run goes on after (status 299) voids the run's documents at its end, the
// double feed before a fault that came first; one message names it. A code line read with a gap
// is left to the window's review of the line, and a run without a fault voids nothing.
TEST_F(ApiUsageTest, ADocumentFaultOfTheRunVoidsItsDocumentsTheDoubleFeedFirst) {
  const auto load = [&](const char* micr, std::uint32_t document_status, std::uint32_t scan) {
    SimDocumentSpec document{};
    document.micrLine = micr;
    document.fields[0] = "0012345678";
    document.fields[3] = "1001";
    document.fields[5] = "123456789";
    document.documentStatus = document_status;
    document.scanStatus = scan;
    ASSERT_EQ(Sim<std::int32_t(const SimDocumentSpec*)>("EngineHubSim_LoadDocument")(&document),
              0);
  };
  load("T123456789T 0012345678O 1001", 0, 0x20001);  // no image
  load("T123456789T 0012345678O 1002", 5, 0);        // two sheets taken at once
  Open(WindowConfig());
  RunScan();
  EXPECT_EQ(window_.voided, (std::vector<std::int32_t>{ERR_PAPER_PILED}));
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].second, "ERR_PAPER_PILED");
  EXPECT_EQ(window_.ended.size(), 1u);

  for (const char* micr : {"T123456789T 0012345678O 1003", "T1234?6789T 0012345678O 1004"}) {
    SCOPED_TRACE(micr);
    driver_.reset();
    window_ = RecordingWindow();
    Sim<void()>("EngineHubSim_Reset")();
    load(micr, 0, 0);
    Open(WindowConfig());
    RunScan();
    EXPECT_TRUE(window_.voided.empty());
    EXPECT_TRUE(window_.messages.empty());
    EXPECT_EQ(window_.fields.size(), 1u);
  }
}

TEST_F(ApiUsageTest, AMissingLibraryIsAFailureOfTheCall) {
  ChequeApiLibrary missing(DriverPath("libNoSuchApi.so"));
  auto driver = ApiUsage::Create(missing, window_, *folder_);
  EXPECT_FALSE(driver.ok());
  library_ = std::make_unique<ChequeApiLibrary>(DriverPath("libChequeApi.so"));
  EXPECT_EQ(library_->Function<void()>("BiNoSuchCall").status().code(), win::ERROR_PROC_NOT_FOUND);
}

}  // namespace
}  // namespace kj::checkscanner
