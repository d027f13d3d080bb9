// The command pipe: frame assembly, the interpreter's own answers and forwarding, and the pipe
// server on its socket, against the simulated scanner.
#include "KVXSorl_AgentDll/CommandPipe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

#include "KVXSorl_AgentDll/PipeServer.h"
#include "KVXSorl_AgentDll/PrinterModule.h"
#include "KVXSorl_AgentDll/ScannerModels.h"
#include "platform/win/clock.h"
#include "platform/win/testing/wait_for.h"
#include "sim/usbscanner/check_documents.h"
#include "sim/usbscanner/sim_scanner.h"

namespace {

using namespace kvxsorl;
using sim::usbscanner::SimScanner;

std::vector<std::uint8_t> Frame(std::uint8_t cmd, std::uint8_t id,
                                const std::vector<std::uint8_t>& data) {
  std::uint8_t f[tarnx::kMaxCommandFrame];
  const std::size_t n = tarnx::EncodeCommandFrame(cmd, id, data, f);
  return {f, f + n};
}

struct Decoded {
  std::uint8_t cmd, id, code;
  std::vector<std::uint8_t> data;
};

Decoded Decode(const std::vector<std::uint8_t>& r) {
  auto f = tarnx::DecodeReplyFrame(r);
  EXPECT_TRUE(f && f->checksum_ok && f->size == r.size());
  if (!f) return {0, 0, 0, {}};
  return {f->command, f->write_id, f->reply_code, f->data};
}

class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner = std::make_shared<SimScanner>(sim::usbscanner::Identity{});
    // The interpreter runs as for a device that is up: the scanner is past its start-up.
    scanner->set_timing(sim::usbscanner::Timing::Instant());
    scanner->SetHardwareByte(10, 5);
    scanner->SetHardwareByte(16, 0x13);
    scanner->Script(0x7F, [](const std::vector<std::uint8_t>&, std::uint8_t*) {
      return std::vector<std::uint8_t>{};
    });
    bus.Plug(scanner);
    ASSERT_EQ(link.Open("usb:sim-1", kOpenWithData), 0);
    status.Set(2);
  }
  Decoded Ask(std::uint8_t cmd, const std::vector<std::uint8_t>& data) {
    auto f = Frame(cmd, 7, data);
    return Decode(interp.Interpret(f.data(), f.size()));
  }

  sim::usbscanner::SimUsbBus bus;
  std::shared_ptr<SimScanner> scanner;
  UsbLink link{&bus};
  StatusWord status;
  CommandInterpreter interp{&link, &status, {1, 0x0E1A, 0x0005, 0x0100}};
};

TEST_F(InterpreterTest, RefusalsAndChecksums) {
  auto f = Frame(0x7F, 3, {});
  f[f.size() - 2] ^= 1;
  const auto bad = Decode(interp.Interpret(f.data(), f.size()));
  EXPECT_EQ(bad.code, kRejected);
  EXPECT_EQ(bad.cmd, 0);
  EXPECT_EQ(bad.id, 0);
  EXPECT_EQ(Ask(0x0A, {20}).code, kNotFromPipe);
  EXPECT_EQ(Ask(0x36, {0xFF, 0x2F, 1, 9}).code, kBadValue);
  EXPECT_EQ(Ask(0x36, {0x00, 0x40, 5, 1}).code, kBadValue);  // count beyond the frame

  // Before the device runs only status and ping pass.
  status.Set(9);
  EXPECT_EQ(Ask(0x35, {0, 0x40, 4}).code, kRefusedNow);
  EXPECT_EQ(Ask(0x7F, {}).code, kDone);
  // Busy: a document in progress.
  status.Set(0x52);
  EXPECT_EQ(Ask(0x35, {0, 0x40, 4}).code, kRefusedNow);
}

TEST_F(InterpreterTest, ForwardsAndWritesMemory) {
  const auto ping = Ask(0x7F, {});
  EXPECT_EQ(ping.code, kDone);
  EXPECT_EQ(ping.id, 7);
  EXPECT_EQ(Ask(0x36, {0x10, 0x40, 3, 0xA, 0xB, 0xC}).code, kDone);
  EXPECT_EQ(scanner->Memory(0x4010, 3), (std::vector<std::uint8_t>{0xA, 0xB, 0xC}));
  const auto mem = Ask(0x35, {0x10, 0x40, 3});
  EXPECT_EQ(mem.data, (std::vector<std::uint8_t>{0x10, 0x40, 3, 0xA, 0xB, 0xC}));
}

TEST_F(InterpreterTest, StatusReplyTakesTheEventFlags) {
  scanner->Script(0x22, [](const std::vector<std::uint8_t>&, std::uint8_t*) {
    return std::vector<std::uint8_t>(24, 0xFF);
  });
  const auto r = Ask(0x22, {});
  ASSERT_EQ(r.data.size(), 24u);
  EXPECT_EQ(r.data[3], 0x7F);  // 0xFFFFFE7F, lowest byte first
  EXPECT_EQ(r.data[4], 0xFE);
  EXPECT_EQ(r.data[5], 0xFF);
  EXPECT_EQ(r.data[2], 0xFF);
}

TEST_F(InterpreterTest, IdentityTextIsPreparedAndReadBack) {
  const auto prep = Ask(0x30, {0x01, 0x16, 8});
  ASSERT_EQ(prep.code, kDone);
  ASSERT_EQ(prep.data.size(), 4u);
  const std::uint32_t len = prep.data[0] | prep.data[1] << 8;
  const std::string expected =
      "FPGA_TYPE 0x05\nFPGA_VER 0x66\nHW CFG bits 0x03\nRCP Version 010203\n"
      "VID 0x0E1A PID 0x0005 DevID 0x0100\n";
  EXPECT_EQ(len, expected.size());
  const auto text = Ask(0x31, {0x01, 0x16, 8, 0, 0, 0, 0, 255});
  EXPECT_EQ(text.code, kDone);
  EXPECT_EQ(std::string(text.data.begin(), text.data.end()), expected);
  const auto tail = Ask(0x31, {0x01, 0x16, 8, 10, 0, 0, 0, 5});
  EXPECT_EQ(std::string(tail.data.begin(), tail.data.end()), expected.substr(10, 5));
  EXPECT_EQ(Ask(0x31, {0x01, 0x16, 8, static_cast<std::uint8_t>(len), 0, 0, 0, 1}).code, kBadValue);
  EXPECT_EQ(Ask(0x31, {0x02, 0x16, 8, 0, 0, 0, 0, 1}).code, kBadValue);
  EXPECT_EQ(Ask(0x30, {0x01, 0x16, 3}).code, kBadValue);
}

TEST_F(InterpreterTest, MemoryItems) {
  EXPECT_EQ(Ask(0x41, {0x23, 0xCD, 'D', 'E', 'S', 'K', '1', 'x'}).code, kDone);
  EXPECT_EQ(scanner->Memory(0x4040, 6), (std::vector<std::uint8_t>{'D', 'E', 'S', 'K', '1', 0}));
  const auto text = Ask(0x40, {0x23, 0xCD});
  EXPECT_EQ(text.data, (std::vector<std::uint8_t>{'D', 'E', 'S', 'K', '1', 0}));
  EXPECT_EQ(Ask(0x41, {0x2B, 0x4D, 2, 1, 2, 3, 4}).code, kDone);
  EXPECT_EQ(scanner->Memory(0x40E8, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(Ask(0x40, {0x2B, 0x4D, 2}).data, (std::vector<std::uint8_t>{2, 1, 2, 3, 4}));
  EXPECT_EQ(Ask(0x40, {0x2B, 0x4D, 3}).code, kBadValue);
  EXPECT_EQ(Ask(0x40, {0x02, 0xDF}).data, (std::vector<std::uint8_t>{0xFF}));
  EXPECT_EQ(Ask(0x41, {0x29, 0x6D, 7}).code, kBadValue);  // value short of its 2 bytes
}

TEST(InterpreterModel4, RefusesItsItems) {
  sim::usbscanner::SimUsbBus bus;
  auto scanner = std::make_shared<SimScanner>(sim::usbscanner::Identity{.model = 4});
  bus.Plug(scanner);
  UsbLink link(&bus);
  ASSERT_EQ(link.Open("usb:sim-1", kOpenWithData), 0);
  StatusWord status;
  status.Set(2);
  CommandInterpreter interp(&link, &status, {4, 0, 0, 0});
  auto f = Frame(0x40, 1, {0x23, 0xCD});
  EXPECT_EQ(Decode(interp.Interpret(f.data(), f.size())).code, kBadValue);
  scanner->SetMemory(0x4060, {0x42});
  f = Frame(0x40, 1, {0x2A, 0x5D});
  EXPECT_EQ(Decode(interp.Interpret(f.data(), f.size())).data, std::vector<std::uint8_t>{0x42});
}

TEST_F(InterpreterTest, ComponentQuery) {
  struct Case {
    const char* name;
    std::uint8_t code;
    std::uint8_t state;
    std::string text;
  };
  scanner->SetHardwareByte(3, 0x21);
  for (const Case& c : {Case{"MODEL", kDone, 3, "DS7100"}, Case{"BOARD", kDone, 3, "0x05"},
                        Case{"IMAGER", kDone, 3, "200dpi"}, Case{"FRANKER", kDone, 1, "DUAL"},
                        Case{"PRINTER", kDone, 3, "OK"}, Case{"SERIALNO", kDone, 3, "KX0000000001"},
                        Case{"USBSERIAL", kBadValue, 0, ""}, Case{"NODPDI", kBadValue, 0, ""},
                        Case{"CPUX", kBadValue, 0, ""}, Case{"", kBadValue, 0, ""},
                        Case{"MODEM", kDone, 0, "None"}}) {
    const auto r = Ask(0x50, std::vector<std::uint8_t>(c.name, c.name + std::strlen(c.name)));
    EXPECT_EQ(r.code, c.code) << c.name;
    if (c.code != kDone) continue;
    ASSERT_GE(r.data.size(), 2u);
    EXPECT_EQ(r.data[0], c.state) << c.name;
    EXPECT_EQ(std::string(r.data.begin() + 1, r.data.end() - 1), c.text) << c.name;
    EXPECT_EQ(r.data.back(), 0);
  }
  // One terminator sent with the name is not part of it; a second one is.
  const std::vector<std::uint8_t> model{'M', 'O', 'D', 'E', 'L', 0};
  const auto r = Ask(0x50, model);
  EXPECT_EQ(r.code, kDone);
  EXPECT_EQ(std::string(r.data.begin() + 1, r.data.end() - 1), "DS7100");
  auto twice = model;
  twice.push_back(0);
  EXPECT_EQ(Ask(0x50, twice).code, kBadValue);
}

// The interpreter with the open device's scanner and printer modules.
class ModuleInterpreterTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    sim::usbscanner::InstallOptics(*scanner, 1);
    module = MakeScannerModule(1);
    ASSERT_EQ(module->OpenStreams(&link, 1), 0);
    ASSERT_EQ(printer.Attach(0x13, &link), 0);
    interp.AttachModules({module.get(), &printer, [this] { ++forwarded; }});
    status.Set(0x22);
  }
  void TearDown() override { module.reset(); }
  std::unique_ptr<ScannerModule> module;
  PrinterModule printer;
  int forwarded = 0;
};

TEST_F(ModuleInterpreterTest, RefusedPreparationKeepsThePreparedReply) {
  status.Set(0x02);  // running, nothing in progress
  const auto prep = Ask(0x30, {0x01, 0x16, 8});
  ASSERT_EQ(prep.code, kDone);
  const auto first = Ask(0x31, {0x01, 0x16, 8, 0, 0, 0, 0, 255});
  ASSERT_EQ(first.code, kDone);
  // Refused: an unknown key, a bad operation, an unknown action.
  EXPECT_EQ(Ask(0x30, {0x99, 0x99, 8}).code, kBadValue);
  EXPECT_EQ(Ask(0x30, {0x01, 0x16, 5}).code, kBadValue);
  EXPECT_EQ(Ask(0x30, {0x99, 0x99, 0}).code, kBadValue);
  const auto again = Ask(0x31, {0x01, 0x16, 8, 0, 0, 0, 0, 255});
  EXPECT_EQ(again.code, kDone);
  EXPECT_EQ(again.data, first.data);
  // One answered with 0x10 replaces it.
  ASSERT_EQ(Ask(0x30, {0x10, 0x40, 8}).code, kDone);
  EXPECT_EQ(Ask(0x31, {0x01, 0x16, 8, 0, 0, 0, 0, 255}).code, kBadValue);
  EXPECT_EQ(Ask(0x31, {0x10, 0x40, 8, 0, 0, 0, 0, 255}).data.size(), 6u);
}

TEST_F(ModuleInterpreterTest, StatusReplyCarriesTheAgentsDocumentCounter) {
  scanner->Script(0x22, [](const std::vector<std::uint8_t>&, std::uint8_t*) {
    return std::vector<std::uint8_t>(24, 0xFF);
  });
  const auto r = Ask(0x22, {});
  ASSERT_EQ(r.data.size(), 24u);
  // 1000, least significant byte first, in place of the scanner's bytes 17-20.
  EXPECT_EQ(std::vector<std::uint8_t>(r.data.begin() + 17, r.data.begin() + 21),
            (std::vector<std::uint8_t>{0xE8, 0x03, 0x00, 0x00}));
  EXPECT_EQ(r.data[3], 0x7F);
  EXPECT_EQ(forwarded, 1);  // the status thread was woken for the forwarded command
}

TEST_F(ModuleInterpreterTest, ImageOptionItemsAndLostLines) {
  struct Case {
    std::uint16_t key;
    std::uint32_t options;  // of every image stream afterwards
  } cases[] = {{0x4001, 0x41}, {0x4000, 0x61}, {0x4003, 0x21}, {0x4002, 0x61}};
  for (const auto& c : cases) {
    const auto r = Ask(0x30, {static_cast<std::uint8_t>(c.key), static_cast<std::uint8_t>(c.key >> 8), 0});
    EXPECT_EQ(r.code, kDone) << c.key;
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{0, 0, 0, 0})) << c.key;
    EXPECT_EQ(module->image_options(kFront), c.options) << c.key;
    EXPECT_EQ(module->image_options(kBack), c.options) << c.key;
  }
  // An action prepares nothing to read back.
  EXPECT_EQ(Ask(0x31, {0x02, 0x40, 0, 0, 0, 0, 0, 4}).code, kRefusedNow);

  const auto lost = Ask(0x30, {0x10, 0x40, 8});
  EXPECT_EQ(lost.data, (std::vector<std::uint8_t>{6, 0, 0, 0}));
  EXPECT_EQ(Ask(0x31, {0x10, 0x40, 8, 0, 0, 0, 0, 255}).data, std::vector<std::uint8_t>(6, 0));
  // One image side: no back capture.
  EXPECT_EQ(Ask(0x30, {0x4F, 0x14, 8}).code, kBadValue);
  EXPECT_EQ(Ask(0x30, {0x77, 0x40, 0}).code, kBadValue);
}

TEST_F(ModuleInterpreterTest, MicrCaptureIsPreparedFromTheMiddle) {
  std::vector<std::uint8_t> wave(12000);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::uint8_t>(i % 251);
  scanner->set_calibration(18, {2, wave});
  const auto prep = Ask(0x30, {0x75, 0x12, 8});
  ASSERT_EQ(prep.code, kDone);
  EXPECT_EQ(prep.data, (std::vector<std::uint8_t>{0x00, 0x20, 0, 0}));  // 8192
  const auto chunk = Ask(0x31, {0x75, 0x12, 8, 0x00, 0x01, 0, 0, 200});
  ASSERT_EQ(chunk.data.size(), 200u);
  EXPECT_TRUE(std::equal(chunk.data.begin(), chunk.data.end(), wave.begin() + 1904 + 256));
  // Too short a capture prepares nothing.
  scanner->set_calibration(18, {2, std::vector<std::uint8_t>(6000, 3)});
  EXPECT_EQ(Ask(0x30, {0x75, 0x12, 8}).data, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST_F(ModuleInterpreterTest, ExerciseValuesAreChecked) {
  auto value = [](std::uint32_t v) {
    return std::vector<std::uint8_t>{0x30, 0x19, 0, static_cast<std::uint8_t>(v),
                                     static_cast<std::uint8_t>(v >> 8),
                                     static_cast<std::uint8_t>(v >> 16),
                                     static_cast<std::uint8_t>(v >> 24)};
  };
  EXPECT_EQ(Ask(0x30, value(0x400000)).code, kBadValue);
  EXPECT_EQ(Ask(0x30, value(0x80000000u)).code, kBadValue);
  // Refused while a document is in progress.
  status.Set(0x52);
  EXPECT_EQ(Ask(0x30, value(0)).code, kRefusedNow);

  StatusWord idle;
  idle.Set(0x22);
  CommandInterpreter model4(&link, &idle, {4, 0, 0, 0});
  model4.AttachModules({module.get(), &printer, {}});
  auto f = Frame(0x30, 1, value(0x300000));
  EXPECT_EQ(Decode(model4.Interpret(f.data(), f.size())).code, kBadValue);
}

TEST_F(ModuleInterpreterTest, PrintGoesToTheFrankerAndMarksTheJobPending) {
  std::vector<std::uint8_t> text(25, 'k');
  const auto r = Ask(0x69, text);
  EXPECT_EQ(r.code, kDone);
  EXPECT_EQ((status.Get() >> 8) & 0xF, kFrankerPending);
  std::vector<std::size_t> pieces;
  for (const auto& fr : scanner->franker_frames()) {
    if (!fr.bytes.empty()) pieces.push_back(fr.bytes.size());
  }
  EXPECT_EQ(pieces, (std::vector<std::size_t>{11, 11, 3}));
  // Pending job: a document command first polls the franker, which reports it done.
  scanner->QueueFrankerAnswers({{0, {}}, {0, {}}});
  Ask(0x35, {0x00, 0x40, 2});
  EXPECT_EQ((status.Get() >> 8) & 0xF, kFrankerIdle);
  EXPECT_EQ(Ask(0x6A, {2}).code, kDone);
}

TEST(FrameAssembler, SplitsJoinsAndDropsGarbage) {
  FrameAssembler a;
  std::vector<std::vector<std::uint8_t>> got;
  auto take = [&](const std::uint8_t* f, std::size_t n) { got.emplace_back(f, f + n); };
  const auto one = Frame(0x7F, 1, {});
  const auto two = Frame(0x22, 2, {1, 2, 3});
  std::vector<std::uint8_t> stream = {0x55, 0x00};
  stream.insert(stream.end(), one.begin(), one.end());
  stream.insert(stream.end(), two.begin(), two.end());
  a.Feed(stream.data(), 5, take);
  EXPECT_TRUE(a.incomplete());
  a.Feed(stream.data() + 5, stream.size() - 5, take);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], one);
  EXPECT_EQ(got[1], two);
  EXPECT_FALSE(a.incomplete());
  EXPECT_EQ(TimedOutFrameReply(),
            (std::vector<std::uint8_t>{0x7D, 0x00, 0xD1, 0x00, 0x31, 0x7E}));
}

TEST(PipeName, MapsToAPrivateSocket) {
  const std::string name = PipeNameFor("usb:1-2.3");
  EXPECT_EQ(name, "\\\\.\\pipe\\Command_Pipeusb:1-2.3");
  const auto path = PipeSocketPath(name);
  ASSERT_TRUE(path);
  EXPECT_LT(path->native().size(), 108u);
  EXPECT_NE(PipeSocketPath(PipeNameFor("usb:1-2.4")), path);
  EXPECT_TRUE(PipeSocketPath(PipeNameFor(std::string(500, 'x'))));
}

TEST(PipeName, RefusesAFolderOthersMayEnter) {
  const auto runtime = std::filesystem::temp_directory_path() /
                       ("kvxsorl-runtime-" + std::to_string(::getpid()));
  std::filesystem::create_directories(runtime / "kj-pipes");
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string old = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::filesystem::permissions(runtime / "kj-pipes", std::filesystem::perms(0755));
  EXPECT_FALSE(PipeFolder());
  std::filesystem::permissions(runtime / "kj-pipes", std::filesystem::perms(0700));
  EXPECT_EQ(PipeFolder(), runtime / "kj-pipes");
  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::filesystem::remove_all(runtime);
}

int Connect(const std::filesystem::path& p) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.native().size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // A reply is waited for up to the hang guard (a read that must find nothing sets its own).
  timeval tv{static_cast<time_t>(platform::win::testing::kHangGuard.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::vector<std::uint8_t> ReadSome(int fd, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t k = ::recv(fd, out.data() + got, n - got, 0);
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  out.resize(got);
  return out;
}

TEST_F(InterpreterTest, PipeServerAnswersFramesAndTimesOutHalfFrames) {
  const auto path = PipeSocketPath(PipeNameFor("usb:pipe-test"));
  ASSERT_TRUE(path);
  PipeServer server(&interp);
  ASSERT_TRUE(server.Start(*path));
  const int fd = Connect(*path);
  ASSERT_GE(fd, 0);
  // Two frames in one write are both answered, in order.
  auto a = Frame(0x7F, 1, {});
  auto b = Frame(0x0A, 2, {20});
  std::vector<std::uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  ASSERT_EQ(::send(fd, both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
  const auto r = ReadSome(fd, 12);
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(Decode({r.begin(), r.begin() + 6}).id, 1);
  EXPECT_EQ(Decode({r.begin() + 6, r.end()}).code, kNotFromPipe);
  // A frame that stops after its header gets the 0x7D rejection after the pause.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::send(fd, a.data(), 4, 0), 4);
  EXPECT_EQ(ReadSome(fd, 6), TimedOutFrameReply());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  // A second client is not served while the first holds the opening.
  const int second = Connect(*path);
  if (second >= 0) {
    ::send(second, a.data(), a.size(), 0);
    timeval tv{0, 300000};
    ::setsockopt(second, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_TRUE(ReadSome(second, 6).empty());
    ::close(second);
  }
  ::close(fd);
  server.Stop();
  EXPECT_FALSE(std::filesystem::exists(*path));
}

// The newer driver's commands pass the agent to the scanner's firmware and back.
TEST_F(InterpreterTest, NewerDriverCommandsReachTheFirmware) {
  EXPECT_EQ(Ask(0x15, {1}).code, kDone);  // acknowledge power-up
  EXPECT_EQ(scanner->status_conditions() & 0x10, 0u);
  EXPECT_EQ(Ask(0x14, {4}).code, kDone);  // set done
  EXPECT_EQ(Ask(0x14, {1}).code, kBadValue);  // power-up cannot be set
  EXPECT_EQ(Ask(0x14, {13}).code, kDone);  // image built
  EXPECT_EQ(scanner->condition_codes(), (std::vector<std::uint8_t>{1, 4, 13}));
  const auto st = Ask(0x22, {});
  ASSERT_EQ(st.data.size(), 25u);
  EXPECT_EQ(st.data[6], 0x02);  // done, 0x2000000, through the event flags
  EXPECT_EQ(st.data[2], 0x07);  // firmware major version
  EXPECT_EQ(Ask(0x48, {1}).data, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(Ask(0x49, {1}).code, kDone);
  EXPECT_EQ(Ask(0x4E, {2}).code, kDone);
  EXPECT_EQ(Ask(0x4E, {3, 0x00, 0xA1, 0x2C, 0x14}).code, kDone);
  EXPECT_EQ(Ask(0x4E, {9}).code, kBadValue);
  EXPECT_EQ(Ask(0x6B, {0, 0, 1, 0xF0, 0x0F}).code, kDone);
  EXPECT_EQ(scanner->endorser_data(), (std::vector<std::uint8_t>{0, 0, 1, 0xF0, 0x0F}));
  EXPECT_EQ(Ask(0x6C, {}).code, kDone);
  EXPECT_EQ(Ask(0x6D, {}).data.size(), 4u);
  EXPECT_EQ(Ask(0x6E, {5}).code, kDone);
  EXPECT_EQ(Ask(0x41, {0x34, 0x12, 7, 8}).code, kDone);  // not an agent item: forwarded
  EXPECT_EQ(Ask(0x40, {0x34, 0x12}).data, (std::vector<std::uint8_t>{7, 8}));
  EXPECT_EQ(Ask(0x40, {0x35, 0x12}).code, kBadValue);
}

// A frame with `n` data bytes and a good checksum, also beyond what EncodeCommandFrame builds.
std::vector<std::uint8_t> LongFrame(std::uint8_t cmd, std::uint8_t id, std::size_t n) {
  std::vector<std::uint8_t> f = {tarnx::kFrameStart, cmd, id, static_cast<std::uint8_t>(n)};
  for (std::size_t i = 0; i < n; ++i) f.push_back(static_cast<std::uint8_t>(i));
  const std::uint16_t c = tarnx::FrameChecksum(f);
  f.push_back(static_cast<std::uint8_t>(c));
  f.push_back(static_cast<std::uint8_t>(c >> 8));
  return f;
}

TEST_F(InterpreterTest, FramesOverTheLimitAreRefusedAsBadFrames) {
  const auto rejected = tarnx::EncodeReplyFrame(0, 0, kRejected, {});
  for (std::size_t n = 250; n <= 255; ++n) {
    const auto f = LongFrame(0x7F, 5, n);
    const std::uint64_t before = scanner->frames_received();
    EXPECT_EQ(interp.Interpret(f.data(), f.size()), rejected) << n;
    EXPECT_EQ(scanner->frames_received(), before) << n;
  }
  // The longest frame taken goes to the scanner.
  const auto longest = LongFrame(0x7F, 6, 249);
  const auto r = Decode(interp.Interpret(longest.data(), longest.size()));
  EXPECT_EQ(r.code, kDone);
  EXPECT_EQ(r.id, 6);

  // Through the pipe: the long frame is refused and the frame after it is answered.
  const auto path = PipeSocketPath(PipeNameFor("usb:pipe-long"));
  ASSERT_TRUE(path);
  PipeServer server(&interp);
  ASSERT_TRUE(server.Start(*path));
  const int fd = Connect(*path);
  ASSERT_GE(fd, 0);
  auto bytes = LongFrame(0x7F, 7, 255);
  const auto ping = Frame(0x7F, 8, {});
  bytes.insert(bytes.end(), ping.begin(), ping.end());
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const auto replies = ReadSome(fd, 12);
  ASSERT_EQ(replies.size(), 12u);
  EXPECT_EQ(std::vector<std::uint8_t>(replies.begin(), replies.begin() + 6), rejected);
  EXPECT_EQ(Decode({replies.begin() + 6, replies.end()}).id, 8);
  ::close(fd);
  server.Stop();
}

// Sends requests without reading a reply until the server stops taking them (it is held in
// a send) or has hung up; true when either happened.
bool FillUntilTheServerIsStuck(int fd) {
  const auto request = Frame(0x0A, 1, {20});  // answered by the agent itself
  for (int i = 0; i < 200000; ++i) {
    if (::send(fd, request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 300) == 0) return true;
  }
  return false;
}

// A client that stops reading, against a server with the given send time-out: whether the
// server hung up on it within 5 s of real time (its unread replies still there).
bool ServerHangsUpOnAStuckClient(CommandInterpreter* interp, const char* device,
                                 std::uint32_t send_timeout_ms) {
  const auto path = PipeSocketPath(PipeNameFor(device));
  if (!path) return false;
  PipeServer server(interp);
  server.set_send_timeout_ms(send_timeout_ms);
  if (!server.Start(*path)) return false;
  const int fd = Connect(*path);
  if (fd < 0) return false;
  const bool stuck = FillUntilTheServerIsStuck(fd);
  // The hang-up is waited for up to the hang guard.
  pollfd p{fd, POLLRDHUP, 0};
  const int guard_ms =
      static_cast<int>(std::chrono::milliseconds(platform::win::testing::kHangGuard).count());
  const int r = stuck ? ::poll(&p, 1, guard_ms) : 0;
  ::close(fd);  // frees a server held in its send, so that a failure ends too
  server.Stop();
  return r == 1 && (p.revents & POLLRDHUP) != 0;
}

TEST_F(InterpreterTest, PipeClientThatStopsReadingIsDroppedAfterTheSendTimeOut) {
  EXPECT_TRUE(ServerHangsUpOnAStuckClient(&interp, "usb:pipe-slow", 100));
}

TEST_F(InterpreterTest, HeldSendTimesOutOnTheProcessClock) {
  // Ten minutes of send time-out pass at once on a simulated clock.
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use(clock);
  EXPECT_TRUE(ServerHangsUpOnAStuckClient(&interp, "usb:pipe-clock", 600000));
  EXPECT_GE(clock.Now() - platform::win::TimePoint{}, std::chrono::minutes(10));
}

TEST_F(InterpreterTest, StopDoesNotWaitForAClientThatStoppedReading) {
  const auto path = PipeSocketPath(PipeNameFor("usb:pipe-stuck"));
  ASSERT_TRUE(path);
  PipeServer server(&interp);
  server.set_send_timeout_ms(600000);
  ASSERT_TRUE(server.Start(*path));
  const int fd = Connect(*path);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(FillUntilTheServerIsStuck(fd));
  auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
  // Far below the server's ten-minute send time-out: the stop did not wait for it.
  const bool prompt =
      stopped.wait_for(platform::win::testing::kHangGuard) == std::future_status::ready;
  ::close(fd);  // frees a server held in its send, so that a failure ends too
  stopped.wait();
  EXPECT_TRUE(prompt);
}

TEST_F(InterpreterTest, SecondPipeClientIsRefusedAtOnce) {
  const auto path = PipeSocketPath(PipeNameFor("usb:pipe-two"));
  ASSERT_TRUE(path);
  PipeServer server(&interp);
  ASSERT_TRUE(server.Start(*path));
  const int first = Connect(*path);
  ASSERT_GE(first, 0);
  const auto ping = Frame(0x7F, 1, {});
  ASSERT_EQ(::send(first, ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
  ASSERT_EQ(ReadSome(first, 6).size(), 6u);  // the first client is being served

  // The second either cannot connect or finds its connection closed: a server that left it
  // waiting would let its read run to the hang guard.
  const int second = Connect(*path);
  if (second >= 0) {
    const auto guard_s = static_cast<time_t>(platform::win::testing::kHangGuard.count());
    timeval guard{guard_s, 0};
    ::setsockopt(second, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::send(second, ping.data(), ping.size(), MSG_NOSIGNAL);
    std::uint8_t b[8];
    errno = 0;
    const ssize_t n = ::recv(second, b, sizeof b, 0);
    EXPECT_LE(n, 0);
    EXPECT_NE(errno, EAGAIN) << "the second client was left waiting";
    ::close(second);
  }
  // The first is still served.
  ASSERT_EQ(::send(first, ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
  EXPECT_EQ(ReadSome(first, 6).size(), 6u);
  ::close(first);
  server.Stop();
}

}  // namespace

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// True when every folder from the root down to `folder` lets other users pass through it.
bool OthersCanReach(const std::filesystem::path& folder) {
  std::filesystem::path at;
  for (const auto& part : std::filesystem::absolute(folder)) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) {
      return false;
    }
  }
  return true;
}

// A new folder that another user can reach: under TMPDIR when its parents let others through
// (a clone under a private home folder does not), else under /tmp. Empty when neither does.
std::filesystem::path FolderOthersCanReach() {
  for (const std::filesystem::path& base : {std::filesystem::temp_directory_path(),
                                            std::filesystem::path("/tmp")}) {
    if (!OthersCanReach(base)) continue;
    std::string name = (base / "kvxsorl-peer-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) continue;
    return name;
  }
  return {};
}

// Another user reaching the socket (here through permissions opened on purpose) is not served.
// Needs root to act as another user, and a folder that user can reach; skipped otherwise.
TEST_F(InterpreterTest, PipeServerServesOnlyItsOwnUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const auto folder = FolderOthersCanReach();
  if (folder.empty()) {
    GTEST_SKIP() << "neither TMPDIR nor /tmp can be reached by another user";
  }
  ::chmod(folder.c_str(), 0755);
  const auto path = folder / "pipe";
  PipeServer server(&interp);
  ASSERT_TRUE(server.Start(path));
  ::chmod(path.c_str(), 0666);
  const pid_t child = ::fork();
  if (child == 0) {
    // As nobody: connect and ping; exit 0 when a reply came, 1 when none did, 2 on set-up errors.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::uint8_t ping[] = {0x02, 0x7F, 0x01, 0x00, 0x7D, 0x7F};
    if (::send(fd, ping, sizeof ping, MSG_NOSIGNAL) != sizeof ping) ::_exit(1);
    std::uint8_t r[6];
    ::_exit(::recv(fd, r, sizeof r, 0) > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The owner is still served afterwards.
  const int fd = Connect(path);
  ASSERT_GE(fd, 0);
  const auto ping = Frame(0x7F, 4, {});
  ASSERT_EQ(::send(fd, ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
  EXPECT_EQ(ReadSome(fd, 6).size(), 6u);
  ::close(fd);
  server.Stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
