// The agent as its client sees it: the shared library loaded by absolute path, started with a
// window, a scanner arriving in boot-loader state on the simulated bus, brought up to date,
// re-enumerating and reported ready; device 0 opened and its pipe spoken to.
#include "KVXSorl_AgentDll/Agent.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "KVXSorl_AgentDll/CommandPipe.h"
#include "KVXSorl_AgentDll/FirmwareLoader.h"
#include "TarnXScannerInterface/DeviceCapabilities.h"
#include "TarnXScannerInterface/ScannerComm.h"
#include "platform/win/message_queue.h"
#include "platform/win/shared_library.h"
#include "platform/win/testing/temp_folder.h"
#include "platform/win/testing/wait_for.h"
#include "sim/usbscanner/check_documents.h"
#include "sim/usbscanner/pipe_client.h"
#include "sim/usbscanner/sim_scanner.h"
#include "sim/usbscanner/synthetic_images.h"

namespace {

namespace win = platform::win;

// A reply through the agent's pipe is waited for up to the tests' hang guard.
const int kGuardMs = static_cast<int>(std::chrono::milliseconds(win::testing::kHangGuard).count());
using sim::usbscanner::SimScanner;

constexpr std::uint32_t kTableFirmware = sim::usbscanner::kSyntheticFirmwareVersion;
using sim::usbscanner::HexLine;

// A scanner's images in a folder of their own, removed when the test ends however it ends.
struct Images : sim::usbscanner::SyntheticImages {
  std::unique_ptr<platform::win::testing::TempFolder> home;
};

Images WriteImages(const std::string& tag, bool corrupt_fpga = false, std::uint8_t model = 1) {
  Images im;
  im.home = std::make_unique<platform::win::testing::TempFolder>("kvxsorl-images-" + tag);
  EXPECT_FALSE(im.home->path().empty());
  static_cast<sim::usbscanner::SyntheticImages&>(im) =
      sim::usbscanner::WriteSyntheticImages(*im.home / "images", model, corrupt_fpga);
  return im;
}

struct AgentApi {
  std::shared_ptr<win::SharedLibrary> lib;
  std::int32_t (*set_bus)(void*);
  std::int32_t (*init)(std::uint32_t);
  std::int32_t (*close)();
  std::int32_t (*device_init)(std::int32_t);
  std::int32_t (*device_close)(std::int32_t);
  std::int32_t (*pipe_id)(std::int32_t, char*, std::int32_t);
  std::int32_t (*data_status)(std::int32_t, std::int32_t, std::uint8_t*);
  std::int32_t (*get_data)(std::int32_t, std::int32_t, std::uint8_t*, std::int32_t);
  std::int32_t (*version)();
};

AgentApi LoadAgent() {
  AgentApi a{};
  auto r = win::SharedLibrary::Load(KVXSORL_AGENT_LIBRARY);
  EXPECT_TRUE(r.ok());
  a.lib = r.value();
  if (!a.lib) return a;
  a.set_bus = a.lib->Function<std::int32_t(void*)>("KVXSORLAGENT_SetUsbBus").value();
  a.init = a.lib->Function<std::int32_t(std::uint32_t)>("KVXSORLAGENT_Init").value();
  a.close = a.lib->Function<std::int32_t()>("KVXSORLAGENT_Close").value();
  a.device_init = a.lib->Function<std::int32_t(std::int32_t)>("KVXSORLAGENT_DeviceInit").value();
  a.device_close = a.lib->Function<std::int32_t(std::int32_t)>("KVXSORLAGENT_DeviceClose").value();
  a.pipe_id = a.lib->Function<std::int32_t(std::int32_t, char*, std::int32_t)>(
                       "KVXSORLAGENT_GetPipeID").value();
  a.data_status = a.lib->Function<std::int32_t(std::int32_t, std::int32_t, std::uint8_t*)>(
                           "KVXSORLAGENT_GetDataStatus").value();
  a.get_data = a.lib->Function<std::int32_t(std::int32_t, std::int32_t, std::uint8_t*, std::int32_t)>(
                        "KVXSORLAGENT_GetData").value();
  a.version = a.lib->Function<std::int32_t()>("KVXSORLAGENT_Version").value();
  return a;
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api = LoadAgent();
    ASSERT_NE(api.init, nullptr);
    ASSERT_EQ(api.set_bus(&bus), 0);
    client = win::CreateHiddenWindow([this](win::HWND, win::UINT m, win::WPARAM w, win::LPARAM) {
      if ((m >= kvxsorl::kAgentDeviceArrived && m <= kvxsorl::kAgentDeviceSetup) ||
          m == kvxsorl::kAgentDeviceSilent || m == kMarker) {
        messages.push_back({m, static_cast<std::int32_t>(w)});
      }
      return 0;
    });
  }
  void TearDown() override {
    api.close();
    win::DestroyWindow(client);
    ::unsetenv("KVXSORL_IMAGE_DIR");
  }
  // Every message the agent posted so far has been handled: a marker posted behind them has.
  bool HandledSoFar() {
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [](const auto& m) { return m.first == kMarker; }),
                   messages.end());
    win::PostMessage(client, kMarker, 0, 0);
    return WaitFor(kMarker);
  }
  std::size_t Count(win::UINT message) const {
    return static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(), [&](const auto& m) { return m.first == message; }));
  }
  static constexpr win::UINT kMarker = 0x7F00;

  bool WaitFor(win::UINT message) {
    auto has = [&] {
      for (auto& [m, w] : messages) if (m == message) return true;
      return false;
    };
    return win::testing::PumpFor(has);
  }

  sim::usbscanner::SimUsbBus bus;
  AgentApi api;
  win::HWND client = 0;
  std::vector<std::pair<win::UINT, std::int32_t>> messages;
};

std::optional<sim::usbscanner::PipeReply> Exchange(int fd, std::uint8_t cmd, std::uint8_t id,
                                          const std::vector<std::uint8_t>& d) {
  return sim::usbscanner::AskPipe(fd, cmd, id, d);
}

TEST_F(AgentTest, BootLoaderScannerIsBroughtUpToDateAndServedThroughThePipe) {
  const Images im = WriteImages("full");
  ::setenv("KVXSORL_IMAGE_DIR", im.folder.c_str(), 1);
  auto scanner = std::make_shared<SimScanner>(
      sim::usbscanner::Identity{.firmware_version = 0x01000000},
      sim::usbscanner::kModeBootLoader);
  scanner->set_after_load(sim::usbscanner::kModeApplication, kTableFirmware);
  scanner->SetHardwareByte(10, 5);
  scanner->Script(0x7F, [](const std::vector<std::uint8_t>&, std::uint8_t*) {
    return std::vector<std::uint8_t>{};
  });
  scanner->Script(0x22, [](const std::vector<std::uint8_t>&, std::uint8_t*) {
    return std::vector<std::uint8_t>(24, 0);
  });
  bus.Plug(scanner);

  EXPECT_EQ(api.version(), 0x02010300);
  EXPECT_EQ(api.device_init(0), kvxsorl::kNotOpen);  // not started
  ASSERT_EQ(api.init(client), 0);
  ASSERT_TRUE(WaitFor(kvxsorl::kAgentDeviceArrived));
  // The re-enumeration after the load left the bus silently: only 1025 was posted.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, kvxsorl::kAgentDeviceArrived);
  EXPECT_EQ(scanner->fpga_image(), im.fpga);
  EXPECT_EQ(scanner->loaded_code().at(0x0100), (std::vector<std::uint8_t>{1, 2, 3, 1}));
  EXPECT_EQ(scanner->mode(), sim::usbscanner::kModeApplication);
  EXPECT_TRUE(scanner->fpga_configured());

  EXPECT_EQ(api.init(client), 0);
  EXPECT_EQ(api.init(client + 1000), kvxsorl::kOtherWindow);
  EXPECT_EQ(api.device_init(1), kvxsorl::kNoDeviceContext);
  ASSERT_EQ(api.device_init(0), 0);
  EXPECT_EQ(api.device_init(0), 0);

  const std::string expected = kvxsorl::PipeNameFor("usb:sim-1");
  std::vector<char> name(expected.size());
  EXPECT_EQ(api.pipe_id(0, name.data(), static_cast<int>(name.size())), kvxsorl::kBufferTooSmall);
  name.resize(expected.size() + 1);
  ASSERT_EQ(api.pipe_id(0, name.data(), static_cast<int>(name.size())),
            static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(name.data()), expected);
  std::uint8_t status = 0xAA;
  EXPECT_EQ(api.data_status(0, 5, &status), kvxsorl::kBadArgument);
  EXPECT_EQ(status, 0);

  const auto path = kvxsorl::PipeSocketPath(name.data());
  ASSERT_TRUE(path);
  const int fd = sim::usbscanner::ConnectPipe(*path, kGuardMs);
  ASSERT_GE(fd, 0);
  timeval tv{static_cast<time_t>(win::testing::kHangGuard.count()), 0};  // a reply: the hang guard

  auto ping = Exchange(fd, 0x7F, 1, {});
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->reply_code, 0x10);
  auto st = Exchange(fd, 0x22, 2, {});
  ASSERT_TRUE(st);
  EXPECT_EQ(st->data.size(), 24u);
  auto model = Exchange(fd, 0x50, 3, {'M', 'O', 'D', 'E', 'L'});
  ASSERT_TRUE(model);
  EXPECT_EQ(std::string(model->data.begin() + 1, model->data.end() - 1), "DS7100");
  ASSERT_EQ(Exchange(fd, 0x41, 4, {0x2A, 0x5D, 0x33})->reply_code, 0x10);
  EXPECT_EQ(Exchange(fd, 0x40, 5, {0x2A, 0x5D})->data, std::vector<std::uint8_t>{0x33});
  auto prep = Exchange(fd, 0x30, 6, {0x01, 0x16, 8});
  ASSERT_TRUE(prep);
  const std::size_t len = prep->data.at(0);
  auto text = Exchange(fd, 0x31, 7, {0x01, 0x16, 8, 0, 0, 0, 0, 255});
  ASSERT_TRUE(text);
  const std::string identity(text->data.begin(), text->data.end());
  EXPECT_EQ(identity.size(), len);
  EXPECT_NE(identity.find("VID 0x0E1A PID 0x0005"), std::string::npos) << identity;

  // A reply the scanner never sends fails its exchange: no reply reaches the client, and the
  // next request is answered. The two requests go out together, so the first reply the client
  // reads is the second request's whenever the agent gives the first up. (A reply that comes
  // late is the link's: its test holds the link's clock.)
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto pings = std::make_shared<std::atomic<int>>(0);
  scanner->set_frame_watcher([s = scanner.get(), pings](std::uint8_t command) {
    if (command == 0x7F && pings->fetch_add(1) == 0) s->set_faults({.drop_replies = 1});
  });
  const auto lost = sim::usbscanner::CommandFrame(0x7F, 8, {});
  ASSERT_TRUE(lost);
  ASSERT_EQ(::send(fd, lost->data(), lost->size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(lost->size()));
  auto after = Exchange(fd, 0x7F, 9, {});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->write_id, 9);
  EXPECT_EQ(after->reply_code, 0x10);
  EXPECT_EQ(pings->load(), 2);
  scanner->set_frame_watcher({});

  // Removal: the client hears 1026 and device 0 is gone, without a DeviceClose.
  bus.Unplug("usb:sim-1");
  ASSERT_TRUE(WaitFor(kvxsorl::kAgentDeviceRemoved));
  EXPECT_EQ(api.device_init(0), kvxsorl::kNoDeviceContext);
  EXPECT_EQ(api.device_close(0), kvxsorl::kNoDeviceContext);
  ::close(fd);
  EXPECT_EQ(api.close(), 0);
  EXPECT_EQ(api.close(), 0);
}

// The driver's capability table asked through the real agent of every simulated model: the
// model's type, its serial number and whether it scans in colour come out as the scanner holds
// them.
TEST_F(AgentTest, CapabilityTableOfEveryModelThroughTheAgent) {
  struct Expected {
    const char* model_text;
    std::uint32_t model_flag;
  };
  const std::map<int, Expected> by_board = {
      {1, {"DS5600", 256}}, {2, {"DS5600", 256}}, {3, {"DS5600", 256}}, {4, {"WL-Z", 16}},
      {5, {"DS7100", 512}}, {6, {"DS7134", 0}},   {7, {"DS4600", 1024}}};
  for (int m = 1; m <= 7; ++m) {
    SCOPED_TRACE("model " + std::to_string(m));
    const Images im = WriteImages("caps", false, static_cast<std::uint8_t>(m));
    ::setenv("KVXSORL_IMAGE_DIR", im.folder.c_str(), 1);
    sim::usbscanner::Identity id;
    id.model = static_cast<std::uint8_t>(m);
    id.board = static_cast<std::uint8_t>(m);
    id.serial = "KX00000000" + std::to_string(40 + m);
    auto scanner = std::make_shared<SimScanner>(id);
    sim::usbscanner::InstallOptics(*scanner, m);
    // The hardware record's state nibbles (low two bits) of the plain components.
    scanner->SetHardwareByte(19, 0x11);  // FEEDER: "Auto", state 1
    bus.Plug(scanner);
    messages.clear();
    ASSERT_EQ(api.init(client), 0);
    ASSERT_TRUE(WaitFor(kvxsorl::kAgentDeviceArrived));
    ASSERT_EQ(api.device_init(0), 0);
    char name[300];
    ASSERT_GT(api.pipe_id(0, name, sizeof name), 0);
    const auto path = kvxsorl::PipeSocketPath(name);
    ASSERT_TRUE(path);
    const int fd = sim::usbscanner::ConnectPipe(*path, kGuardMs);
    ASSERT_GE(fd, 0);

    // The agent answers only status and ping until the scanner has reported ready.
    std::uint8_t write_id = 0;
    ASSERT_TRUE(win::testing::WaitFor(
        [&] {
          write_id = static_cast<std::uint8_t>(write_id % 255 + 1);
          auto r = Exchange(fd, 0x40, write_id, {0x02, 0xDF});
          return r && r->reply_code == 0x10;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));

    tarnx::FdTransport transport(fd);
    tarnx::ScannerComm comm(&transport);
    comm.set_mutex_name("kj-test-agent-caps-" + std::to_string(::getpid()));
    tarnx::CDeviceCapabilities caps;
    caps.QueryAll(comm);
    using C = tarnx::CDeviceCapabilities;
    const Expected& e = by_board.at(m);
    EXPECT_EQ(caps.row(C::MODEL).text, e.model_text);
    EXPECT_EQ(caps.row(C::MODEL).status, 3u);
    EXPECT_EQ(caps.Flags(C::MODEL), 3u + e.model_flag);
    EXPECT_EQ(caps.row(C::SERIALNO).text, id.serial);
    const bool colour = sim::usbscanner::GeometryOf(m).channels == 3;
    EXPECT_EQ(caps.row(C::IMAGER).text, colour ? "600/300 DPI Colour" : "200dpi");
    EXPECT_EQ(caps.Flags(C::IMAGER), 3u + (colour ? 64u : 16u));
    EXPECT_EQ(caps.row(C::FEEDER).text, "Auto");
    EXPECT_EQ(caps.Flags(C::FEEDER), 1u + 32u);
    EXPECT_EQ(caps.row(C::CPU).text, "CY7C68013A@48MHz");
    EXPECT_EQ(caps.row(C::BOARD).text, "0x0" + std::to_string(m));

    ::close(fd);
    EXPECT_EQ(api.device_close(0), 0);
    bus.Unplug(id.path);
    EXPECT_EQ(api.close(), 0);
  }
}

int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator{}));
}

TEST_F(AgentTest, DocumentStreamsThroughTheExportsAndRemovalMidStreamLeavesNoThread) {
  const int threads_before = ThreadCount();
  const Images im = WriteImages("docs");
  ::setenv("KVXSORL_IMAGE_DIR", im.folder.c_str(), 1);
  auto scanner = std::make_shared<SimScanner>(sim::usbscanner::Identity{});
  sim::usbscanner::InstallOptics(*scanner, 1);
  const auto g = sim::usbscanner::GeometryOf(1);
  const auto check = sim::usbscanner::MakeCheck(g, 40, 11);
  scanner->QueueDocument(sim::usbscanner::TimelineFor(g, check));
  bus.Plug(scanner);
  ASSERT_EQ(api.init(client), 0);
  ASSERT_TRUE(WaitFor(kvxsorl::kAgentDeviceArrived));
  std::uint8_t status = 0;
  EXPECT_EQ(api.data_status(0, 0, &status), kvxsorl::kNotOpen);
  ASSERT_EQ(api.device_init(0), 0);

  auto ready = [&](int stream) {
    std::uint8_t st = 0;
    return api.data_status(0, stream, &st) > 0 && st == 5;
  };
  ASSERT_TRUE(win::testing::WaitFor([&] { return ready(0) && ready(1) && ready(2) && ready(3); }));
  const int n = api.data_status(0, 0, &status);
  ASSERT_EQ(n, static_cast<int>(check.front.size()));
  std::vector<std::uint8_t> front(static_cast<std::size_t>(n));
  EXPECT_EQ(api.get_data(0, 0, front.data(), n - 1), kvxsorl::kBufferTooSmall);
  ASSERT_EQ(api.get_data(0, 0, front.data(), n), n);
  for (std::size_t i = 0; i < front.size(); ++i) {
    ASSERT_LE(std::abs(front[i] - check.front[i]), 1) << i;
  }
  EXPECT_EQ(api.get_data(0, 0, front.data(), n), 0);  // taken once
  std::vector<std::uint8_t> micr(check.micr.size());
  ASSERT_EQ(api.get_data(0, 2, micr.data(), static_cast<int>(micr.size())),
            static_cast<int>(micr.size()));
  EXPECT_EQ(micr, check.micr);
  EXPECT_EQ(api.get_data(0, 5, micr.data(), 1), kvxsorl::kBadArgument);
  EXPECT_EQ(api.get_data(0, 4, micr.data(), 1), kvxsorl::kNotOpen);  // no third stream

  // The next check stops half way: its front is still streaming when the scanner goes away.
  sim::usbscanner::SimDocument half = sim::usbscanner::TimelineFor(g, check);
  half.phases.resize(2);
  half.phases[1].until_drained = false;
  scanner->QueueDocument(half);
  // The front is mid-stream once the check's data phase has begun and the reader has taken
  // its bytes. (An empty backlog alone is also what the scanner shows before that phase puts
  // the bytes there: the scanner could then leave while the front had not started.)
  ASSERT_TRUE(win::testing::WaitFor([&] {
    return scanner->documents_begun() == 2 && scanner->phase() >= 1 &&
           scanner->stream_backlog(0) == 0;
  }));
  ASSERT_EQ(scanner->phase(), 1u);
  bus.Unplug("usb:sim-1");
  // The document ends: its front reports finished without data.
  EXPECT_TRUE(
      win::testing::WaitFor([&] { return api.data_status(0, 0, &status) == 0 && status == 6; }));
  EXPECT_EQ(status, 6);
  ASSERT_TRUE(WaitFor(kvxsorl::kAgentDeviceRemoved));
  EXPECT_EQ(api.data_status(0, 0, &status), kvxsorl::kNoDeviceContext);
  EXPECT_EQ(api.close(), 0);
  // Pipe thread, status thread and every reader have ended.
  EXPECT_EQ(ThreadCount(), threads_before);
}

TEST_F(AgentTest, ScannerWithOldCodeGetsTheBootLoaderFirst) {
  const Images im = WriteImages("old");
  ::setenv("KVXSORL_IMAGE_DIR", im.folder.c_str(), 1);
  auto scanner = std::make_shared<SimScanner>(
      sim::usbscanner::Identity{.firmware_version = 0x07020000});
  scanner->set_after_load(sim::usbscanner::kModeApplication, kTableFirmware);
  bus.Plug(scanner);
  ASSERT_EQ(api.init(client), 0);
  ASSERT_TRUE(WaitFor(kvxsorl::kAgentDeviceArrived));
  EXPECT_EQ(scanner->fpga_image(), im.fpga);
  EXPECT_EQ(api.device_init(0), 0);
}

TEST_F(AgentTest, ImageFailingItsDigestIsNotLoadedAndTheSetUpFails) {
  const Images im = WriteImages("corrupt", true);
  ::setenv("KVXSORL_IMAGE_DIR", im.folder.c_str(), 1);
  auto scanner = std::make_shared<SimScanner>(sim::usbscanner::Identity{},
                                              sim::usbscanner::kModeBootLoader);
  bus.Plug(scanner);
  ASSERT_EQ(api.init(client), 0);
  ASSERT_TRUE(WaitFor(kvxsorl::kAgentDeviceSetup));
  EXPECT_EQ(messages.front().second, -15);
  EXPECT_TRUE(scanner->fpga_image().empty());
  EXPECT_EQ(api.device_init(0), kvxsorl::kNoDeviceContext);
}

// A scanner of the agent's kind on the bus that does not answer its identification (silent, or
// busy past the detection's time-out) is told to the client as there and silent (1028), not as
// arrived; an empty bus tells nothing. Once it answers and comes again it arrives.
TEST_F(AgentTest, AScannerOnTheBusThatDoesNotAnswerIsToldSilentNotArrived) {
  const Images im = WriteImages("silent");
  ::setenv("KVXSORL_IMAGE_DIR", im.folder.c_str(), 1);
  enum class On { kNothing, kSilent, kBusy };
  for (On on : {On::kNothing, On::kSilent, On::kBusy}) {
    SCOPED_TRACE(on == On::kNothing ? "empty bus" : on == On::kSilent ? "silent" : "busy 1.8 s");
    auto scanner = std::make_shared<SimScanner>(sim::usbscanner::Identity{});
    if (on == On::kSilent) {
      sim::usbscanner::Faults f;
      f.silent = true;
      scanner->set_faults(f);
    } else if (on == On::kBusy) {
      sim::usbscanner::Timing t = scanner->timing();
      t.command_busy = std::chrono::milliseconds(1800);
      scanner->set_timing(t);
    }
    if (on != On::kNothing) bus.Plug(scanner);
    messages.clear();
    ASSERT_EQ(api.init(client), 0);
    ASSERT_TRUE(HandledSoFar());
    EXPECT_EQ(Count(kvxsorl::kAgentDeviceSilent), on == On::kNothing ? 0u : 1u);
    EXPECT_EQ(Count(kvxsorl::kAgentDeviceArrived), 0u);
    EXPECT_EQ(api.device_init(0), kvxsorl::kNoDeviceContext);
    if (on != On::kNothing) {
      // Answering again, turned off and on: it arrives.
      scanner->set_faults({});
      scanner->set_timing(sim::usbscanner::Timing::Instant());
      bus.Unplug(scanner->identity().path);
      bus.Plug(scanner);
      ASSERT_TRUE(WaitFor(kvxsorl::kAgentDeviceArrived));
      EXPECT_EQ(api.device_init(0), 0);
      bus.Unplug(scanner->identity().path);
    }
    EXPECT_EQ(api.close(), 0);
  }
}

TEST_F(AgentTest, SecondInstanceIsRefused) {
  // Another agent (here: its mutex) already runs for this user.
  auto other = win::Mutex::Create(kvxsorl::kInstanceMutexName, true);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(api.init(client), kvxsorl::kOtherInstance);
  EXPECT_EQ(api.init(0), kvxsorl::kBadArgument);
  other.value().Release();
  other.value().Close();
  EXPECT_EQ(api.init(client), 0);
}

// A client whose connecting thread has ended closes the agent from another thread (a failed
// connect, then the next attempt): the agent starts again, for this client or a new one.
TEST_F(AgentTest, AnAgentStartedOnAnEndedThreadClosesAndStartsAgain) {
  int started = -1;
  std::thread([&] { started = api.init(client); }).join();
  ASSERT_EQ(started, 0);
  EXPECT_EQ(api.close(), 0);
  EXPECT_EQ(api.init(client), 0);
  // The instance is still marked while it runs.
  auto other = win::Mutex::Create(kvxsorl::kInstanceMutexName, false);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other.value().already_existed());
}

TEST(HexParser, ChecksRecordsAsTheLoaderDoes) {
  std::vector<kvxsorl::HexRecord> records;
  auto parse = [&](const std::string& s) {
    return kvxsorl::ParseHex({s.begin(), s.end()}, &records);
  };
  EXPECT_TRUE(parse(HexLine(0x1234, {9, 8, 7}) + HexLine(0, {}, 1)));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].address, 0x1234);
  EXPECT_EQ(records[0].data, (std::vector<std::uint8_t>{9, 8, 7}));
  std::string bad = HexLine(0x1234, {9, 8, 7});
  bad[10] = bad[10] == '0' ? '1' : '0';
  EXPECT_FALSE(parse(bad));
  EXPECT_FALSE(parse(":0300000001\r\n"));  // count says 3, none there
  EXPECT_FALSE(parse(":02000000GG0000\r\n"));
  // Only a carriage return ends a record: line feeds alone leave none.
  std::string lf_only = HexLine(0x1234, {9, 8, 7}) + HexLine(0, {}, 1);
  for (std::size_t at; (at = lf_only.find('\r')) != std::string::npos;) lf_only.erase(at, 1);
  EXPECT_TRUE(parse(lf_only));
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(parse(HexLine(0x1234, {9, 8, 7}) + ":0000000"));  // the last one never ends
  EXPECT_EQ(records.size(), 1u);
  std::string many;
  for (int i = 0; i < 2049; ++i) many += HexLine(0, {});
  EXPECT_FALSE(parse(many));
}

}  // namespace

namespace {

TEST(ImageTable, LoadsOnlyImagesThatPassTheirChecks) {
  const Images im = WriteImages("table");
  {
    std::ofstream m(im.folder / "manifest.txt", std::ios::app);
    const std::string boot_digest = sim::usbscanner::Sha256Hex(im.boot);
    m << "3 1 " << boot_digest << " ../bootloader.hex\n";  // a folder part
    m << "4 1 " << boot_digest << " missing.hex\n";
    m << "17 1 " << boot_digest << " bootloader.hex\n";     // no such entry
    m << "5 zz " << boot_digest << " bootloader.hex\n";     // no version
  }
  kvxsorl::ImageTable t;
  EXPECT_EQ(t.Load(im.folder), 3);
  EXPECT_EQ(t.firmware_version(1), kTableFirmware);
  EXPECT_EQ(t.fpga_version(1), 0x66);
  EXPECT_EQ(t.firmware_version(2), 0u);
  EXPECT_TRUE(t.entry(3).data.empty());
  EXPECT_TRUE(t.entry(4).data.empty());
  EXPECT_TRUE(t.entry(5).data.empty());

  const Images bad = WriteImages("table-bad", true);
  EXPECT_EQ(t.Load(bad.folder), 2);
  EXPECT_TRUE(t.entry(10).data.empty());
  EXPECT_EQ(t.fpga_version(1), 0);
}

// The FPGA image goes in 57-byte frames and ends with a shorter one, which is how the scanner
// knows the bitstream is whole: an image of whole frames ends with a frame holding the
// sub-command alone, or the scanner never says it is configured.
TEST(FirmwareLoading, FpgaImageOfWholeFramesEndsWithAFrameOfTheSubCommandAlone) {
  const Images im = WriteImages("fpga-sizes");
  for (const std::size_t size : {1u, 56u, 57u, 58u, 114u, 57u * 40u}) {
    SCOPED_TRACE(size);
    kvxsorl::ImageTable table;
    ASSERT_EQ(table.Load(im.folder), 3);
    std::vector<std::uint8_t> fpga(size);
    for (std::size_t i = 0; i < size; ++i) fpga[i] = static_cast<std::uint8_t>(i * 7 + 1);
    table.set_entry(10, {fpga, sim::usbscanner::kSyntheticFpgaVersion});
    sim::usbscanner::SimUsbBus bus;
    auto scanner = std::make_shared<SimScanner>(sim::usbscanner::Identity{},
                                                sim::usbscanner::kModeBootLoader);
    scanner->set_after_load(sim::usbscanner::kModeApplication, kTableFirmware);
    bus.Plug(scanner);
    kvxsorl::UsbLink link(&bus);
    ASSERT_EQ(link.Open("usb:sim-1", kvxsorl::kOpenCommandOnly), 0);
    EXPECT_EQ(kvxsorl::SetUpDevice(link, table, 0), 0);
    EXPECT_EQ(scanner->fpga_image(), fpga);
    EXPECT_TRUE(scanner->fpga_configured());
    EXPECT_EQ(scanner->mode(), sim::usbscanner::kModeApplication);
  }
}

}  // namespace
