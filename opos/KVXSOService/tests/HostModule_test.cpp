// The host module against scripted scanners of both families: connection and fall-back,
// passed-on and intercepted commands, forwarded events, the dead-client check, serialised
// driver calls and the launch button.
#include <fstream>
#include <sstream>

#include "kvxcommon/KVXScannerData.h"
#include "host_fixture.h"

namespace kvxsoservice::testing {
namespace {

using namespace KVXScannerLib;

// Reads the whole file through its stream buffer, so line ends are kept for an exact comparison. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Both families are registered here, so the older one's count of 0 shows that the newer is tried
// first and that its success ends the search.
TEST_F(HostTest, ConnectsTheNewerFamilyThroughTheAgentAndInitialisesIt) {
  newer_.Register(CLSID_TarnXInterface);
  older_.Register(CLSID_TarnInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  EXPECT_EQ(older_.made, 0);
  auto connects = newer_.last->calls(Op::kCmd, SI_CONNECT_VIA_AGENT);
  // Asserted, not just expected, because the next line indexes the first call.
  ASSERT_EQ(connects.size(), 1u);
  auto record = UnpackRecord<stConnectionParams>(Variant::Bytes(connects[0].bytes));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->lReadTimeout, 750);
  EXPECT_EQ(record->lDeviceIndex, 0);
  EXPECT_EQ(record->szPortName[0], '\0');
  EXPECT_EQ(newer_.last->calls(Op::kCmd, SI_ACK_POWERUP).size(), 1u);
  EXPECT_EQ(newer_.last->calls(Op::kCmd, SI_INITIALIZE).size(), 1u);
  EXPECT_TRUE(Traced("Connected to TarnX/DS5600 scanner."));
  // This trace is waited for, unlike the one above: HostReady may return before the worker has
  // written it.
  EXPECT_TRUE(Eventually([&] { return Traced("ConnectToScanner() succeeded."); }));
}

// Shared by the two fall-back tests. The ASSERT macros need a void function and leave only this
// helper when they fail, so the calling test goes on to its own checks.
void ExpectOlderConnected(HostTest& t, ScriptedClass& older) {
  ASSERT_NE(older.last, nullptr);
  ASSERT_TRUE(older.last->state().connection);
  EXPECT_STREQ(older.last->state().connection->szPortName, "KVX0");
  EXPECT_STREQ(older.last->state().connection->szCommSettings, "115200,N,8,1");
  (void)t;
}

// With no newer class registered, the host fails at loading the interface. The next test covers
// the other way in, where the object exists but its connection fails.
TEST_F(HostTest, FallsBackToTheOlderFamilyWhenTheNewerIsAbsent) {
  older_.Register(CLSID_TarnInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  ExpectOlderConnected(*this, older_);
  EXPECT_TRUE(Traced("LoadTarnXScannerInterface() failed."));
  EXPECT_TRUE(Traced("Connected to Tarn scanner."));
}

TEST_F(HostTest, FallsBackToTheOlderFamilyWhenTheNewerDoesNotConnect) {
  // The hook has to be in place before StartHost, since the host makes the scanner itself and
  // connects it without the test getting a turn in between.
  newer_.setup = [](ScriptedScanner& s) { s.state().connect_succeeds = false; };
  newer_.Register(CLSID_TarnXInterface);
  older_.Register(CLSID_TarnInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  ExpectOlderConnected(*this, older_);
  EXPECT_TRUE(Traced("Unable to connect to TarnX/DS5600 scanner."));
  // Although it never connected, the newer scanner is still told to disconnect, exactly once.
  EXPECT_EQ(newer_.last->calls(Op::kCmd, SI_DISCONNECT).size(), 1u);
}

TEST_F(HostTest, APassedOnCommandReportsTheDriversOwnAnswer) {
  newer_.Register(CLSID_TarnXInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  // The answer is changed in the live scanner between two identical commands, so neither a fixed
  // result nor a remembered one would pass.
  newer_.last->state().selftest_succeeds = false;
  EXPECT_EQ(Cmd(SI_RUN_SELFTEST), com::VARIANT_FALSE);
  newer_.last->state().selftest_succeeds = true;
  EXPECT_EQ(Cmd(SI_RUN_SELFTEST), com::VARIANT_TRUE);
  // A failing call is a failure too.
  newer_.last->InjectFault(Op::kCmd, SI_RUN_SELFTEST, {kvxso::testing::Fault::Kind::kThrowOther});
  EXPECT_EQ(Cmd(SI_RUN_SELFTEST), com::VARIANT_FALSE);
  // The three calls are the refused, the accepted and the throwing one. A command answered without
  // asking the driver would leave fewer.
  EXPECT_EQ(newer_.last->calls(Op::kCmd, SI_RUN_SELFTEST).size(), 3u);
}

TEST_F(HostTest, WhileNotConnectedACommandReportsFalseAndTheLastCodeIs20040) {
  StartHost();  // no driver at all: the worker keeps trying
  // The trace shows that an attempt has already failed, so the command below meets a host without
  // a scanner and not one that is still starting.
  ASSERT_TRUE(Eventually([&] { return Traced("Retrying connection..."); }));
  EXPECT_EQ(Cmd(SI_RUN_SELFTEST), com::VARIANT_FALSE);
  EXPECT_TRUE(Traced("Command (" + std::to_string(SI_RUN_SELFTEST) + ") ignored - scanner is not connected"));
  std::int32_t code = 0;
  // Asking for the code succeeds even without a scanner; the missing connection is told by the
  // code, not by the HRESULT.
  EXPECT_EQ(host_->LastScannerReturnCode(&code), com::S_OK);
  EXPECT_EQ(code, kNotConnectedCode);
  com::Variant v;
  // Starts at 5 so that the 0 expected below must have been written by GetSIData, which clears the
  // output even when it returns S_FALSE.
  std::int32_t value = 5;
  EXPECT_EQ(host_->GetSIData(SI_SCANNERINFO, 0, &v, &value), com::S_FALSE);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(host_->PutSIData(SI_RETRYCOUNT, 0, &v, 3), com::S_FALSE);
}

TEST_F(HostTest, TheHostAnswersConnectionCommandsItselfAndNeverPassesThemOn) {
  newer_.Register(CLSID_TarnXInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  // A live client: the dead-client check leaves it attached.
  host_->EventSourceCreated(std::make_shared<CountingSource>());
  // Drops the connect, power-up and initialise commands of the host's own start, which the loop at
  // the end would otherwise take for passed-on ones.
  newer_.last->ClearCalls();
  // If SI_INITIALIZE reached the driver it would now fail, so a true answer can only be the host's
  // own.
  newer_.last->state().initialize_succeeds = false;
  for (std::int32_t cmd : {SI_INITIALIZE, SI_SET_PORTSETTINGS, SI_SET_COMMPORT, SI_ACK_POWERUP}) {
    EXPECT_EQ(Cmd(cmd), com::VARIANT_TRUE) << cmd;
  }
  EXPECT_EQ(Cmd(SI_CONNECT_VIA_AGENT), com::VARIANT_TRUE);
  // Attachment to a client and connection to the scanner are separate states: the connect command
  // sets the first, and the disconnect below clears it while connected() stays true.
  EXPECT_TRUE(host_->client_attached());
  // A client's disconnect leaves the scanner connected.
  EXPECT_EQ(Cmd(SI_DISCONNECT), com::VARIANT_TRUE);
  EXPECT_FALSE(host_->client_attached());
  EXPECT_TRUE(host_->connected());
  // Only kCmd entries count against the host, because its polling may go on logging other driver
  // operations meanwhile.
  for (const auto& c : newer_.last->calls()) {
    EXPECT_NE(c.op, Op::kCmd) << "command " << c.id << " reached the driver";
  }
}

TEST_F(HostTest, DisconnectsReachTheLastEventSourceOnly) {
  newer_.Register(CLSID_TarnXInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  auto first = std::make_shared<CountingSource>();
  auto second = std::make_shared<CountingSource>();
  host_->EventSourceCreated(first);
  host_->EventSourceCreated(second);
  newer_.last->state().link_up = false;  // unplugged: the next poll notices
  ASSERT_TRUE(Eventually([&] { return second->count(1) == 1; }));
  // Read only after the second source has its event, so a 0 here is not just a look taken too
  // early.
  EXPECT_EQ(first->count(1), 0);
  EXPECT_TRUE(Traced("Received ONSCANNERDISCONNECTED"));
  // The worker connects again once the scanner answers.
  newer_.setup = [](ScriptedScanner& s) { s.state().status.lStatus = 0x80; };
  // Losing the scanner does not end the worker: the same host gets ready again without a restart.
  ASSERT_TRUE(HostReady());
}

TEST_F(HostTest, AnOlderSourceEndingLeavesTheRecordOfTheNewerOne) {
  newer_.Register(CLSID_TarnXInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  auto first = std::make_shared<CountingSource>();
  auto second = std::make_shared<CountingSource>();
  host_->EventSourceCreated(first);
  host_->EventSourceCreated(second);
  // The host is given the address of the ending source and has to compare it with the one on
  // record. Clearing the record regardless would lose the disconnect event that the second source
  // waits for below.
  host_->EventSourceEnded(first.get());
  newer_.last->state().link_up = false;
  ASSERT_TRUE(Eventually([&] { return second->count(1) == 1; }));
}

TEST_F(HostTest, AClientThatDiesIsNoticedWithinAPollPeriod) {
  newer_.Register(CLSID_TarnXInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  auto source = std::make_shared<CountingSource>();
  host_->EventSourceCreated(source);
  // The source alone is not enough for this test: the connect command makes the client attached,
  // which is the state the dead-client check has to reset.
  ASSERT_EQ(Cmd(SI_CONNECT_VIA_AGENT), com::VARIANT_TRUE);
  ASSERT_TRUE(host_->client_attached());
  // From here time moves only as the test says.
  clock_.Freeze();
  // Set after the freeze. With the clock still running, the client could be found dead at some
  // earlier poll, and the bound of one period would not be tested.
  source->alive = false;
  // One poll period of the host's clock, no more: the worker's next poll finds the client dead.
  clock_.Advance(std::chrono::milliseconds(1000));
  // The wait is in real time, for the worker's thread to act; the host's clock has moved by 1000
  // ms and stands still again.
  ASSERT_TRUE(Eventually([&] { return !host_->client_attached(); }));
  EXPECT_TRUE(Traced("Application appears to have crashed...resetting internal status."));
  // A dead client costs only its attachment; the scanner stays connected for the next one.
  EXPECT_TRUE(host_->connected());
}

// A scripted scanner that counts how many calls are inside it at once.
class OverlapScanner : public ScriptedScanner {
 public:
  OverlapScanner() : ScriptedScanner(Family::kNewer) {}
  HRESULT get_SIData(enSIDataEnum id, std::int32_t q, Variant* data, std::int32_t* v) override {
    // The guard lives until the return value has been computed, so the whole base call counts as
    // inside.
    Enter e(*this);
    return ScriptedScanner::get_SIData(id, q, data, v);
  }
  HRESULT ProcessCmd(enScannerCmds cmd, std::int32_t p1, std::int32_t p2, Variant* data,
                     com::VARIANT_BOOL* ok) override {
    Enter e(*this);
    return ScriptedScanner::ProcessCmd(cmd, p1, p2, data, ok);
  }
  // Calls inside the scanner at this moment, and below it the highest number seen. Both are atomic
  // because, if serialisation failed, several threads would change them at once.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};

 protected:
  // Protected, so neither a plain delete nor a local variable can end the object; only a derived
  // class can.
  ~OverlapScanner() = default;

 private:
  struct Enter {
    explicit Enter(OverlapScanner& s) : s_(s) {
      const int now = ++s_.inside;
      int seen = s_.most.load();
      // Raises the maximum without a lock. A failed exchange reloads seen: with now 2 and seen 1,
      // if another thread has stored 3 meanwhile, seen becomes 3, the loop ends and the 3 is kept.
      while (now > seen && !s_.most.compare_exchange_weak(seen, now)) {
      }
      // Holds each call open long enough for an unserialised one to run into it; calls of a few
      // instructions could miss each other by luck. The 160 commands take at least 32 ms this way.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ~Enter() { --s_.inside; }
    OverlapScanner& s_;
  };
};

TEST_F(HostTest, DriverCallsOfSeveralClientThreadsAreSerialised) {
  // Static because Make is a plain function inside a local struct, which can use static variables
  // of the test but not its automatic ones.
  static com::ComPtr<com::ComObject<OverlapScanner>> scanner;
  scanner = com::ComObject<OverlapScanner>::Create();
  scanner->state().status.lStatus = 0x80;
  struct Maker {
    static com::ComPtr<com::IUnknown> Make(void*) {
      com::ComPtr<com::IUnknown> u;
      (void)scanner->QueryInterface(com::IID_IUnknown, u.put_void());
      return u;
    }
  };
  // The factory hands out this one scanner for each request, so the counters cover whatever object
  // the host works with.
  auto factory = com::ComObject<com::FunctionClassFactory>::Create(&Maker::Make, nullptr);
  std::uint32_t cookie = 0;
  ASSERT_EQ(com::CoRegisterClassObject(CLSID_TarnXInterface, factory.get(), &cookie), com::S_OK);
  StartHost();
  ASSERT_TRUE(HostReady());
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    // Each thread makes 40 rounds with variables of its own, so the host is the only thing the
    // four share.
    clients.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        com::Variant v;
        com::VARIANT_BOOL ok = 0;
        std::int32_t value = 0;
        (void)host_->ProcessCmd(SI_SET_DONE, 1, 0, &v, &ok);
        (void)host_->GetSIData(SI_SCANNERSTATUS, 0, &v, &value);
      }
    });
  }
  // The threads use host_, so they must have ended before it is reset.
  for (auto& t : clients) t.join();
  // The host goes before the class is revoked and before the counters are read, so its worker no
  // longer adds calls.
  host_.reset();
  (void)com::CoRevokeClassObject(cookie);
  EXPECT_EQ(scanner->most.load(), 1);
  // Four threads times 40 rounds gives 160 commands that really reached the driver, so the maximum
  // of 1 was not measured on an idle scanner.
  EXPECT_GE(scanner->calls(Op::kCmd, SI_SET_DONE).size(), 160u);
  // The static pointer would otherwise keep the scanner until the process ends.
  scanner = nullptr;
}

// ---- Launch button ----

TEST_F(HostTest, WithNoClientAPressStartsTheConfiguredProgram) {
  // Covers a comment line, blanks around the equals sign and a value with arguments. The value
  // splits into three words, and HelpFilePath becomes the program's working folder, as the marker
  // file shows.
  WriteConfig("# launch button\nLaunchButtonAppPath = /usr/bin/touch /tmp/x y\nHelpFilePath=/srv/help\n");
  newer_.Register(CLSID_TarnXInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  newer_.last->Fire(2);
  ASSERT_TRUE(Eventually([&] { return launcher_.launches == 1; }));
  EXPECT_EQ(ReadFile(launcher_.marker()), "/usr/bin/touch|/tmp/x|y|cwd=/srv/help\n");
  EXPECT_TRUE(Traced("Received ONLAUNCHBUTTONPRESSED"));
  EXPECT_TRUE(Traced("Launching /usr/bin/touch /tmp/x y"));
}

TEST_F(HostTest, APressGoesToTheAttachedClientUntilItDisconnects) {
  WriteConfig("LaunchButtonAppPath=/usr/bin/true\n");
  newer_.Register(CLSID_TarnXInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  auto source = std::make_shared<CountingSource>();
  host_->EventSourceCreated(source);
  ASSERT_EQ(Cmd(SI_CONNECT_VIA_AGENT), com::VARIANT_TRUE);
  newer_.last->Fire(2);
  ASSERT_TRUE(Eventually([&] { return source->count(2) == 1; }));
  EXPECT_EQ(launcher_.launches, 0);
  ASSERT_EQ(Cmd(SI_DISCONNECT), com::VARIANT_TRUE);
  // The source still exists and was never reported as ended, so it is the client's disconnect that
  // sends this press to the launcher.
  newer_.last->Fire(2);
  ASSERT_TRUE(Eventually([&] { return launcher_.launches == 1; }));
  EXPECT_EQ(source->count(2), 1);
}

TEST_F(HostTest, APressStartsNothingWhenDisabledUntrustedRelativeOrWithoutASession) {
  struct Case {
    const char* what;
    std::string config;
    bool session;
    mode_t mode;
  };
  const Case cases[] = {
      {"disabled", "LaunchButtonAppPath=(DISABLE)\n", true, 0644},
      {"relative program", "LaunchButtonAppPath=touch marker\n", true, 0644},
      {"shell words are not a program", "LaunchButtonAppPath=sh -c 'touch x'\n", true, 0644},
      {"file others may change", "LaunchButtonAppPath=/usr/bin/true\n", true, 0666},
      {"no active session", "LaunchButtonAppPath=/usr/bin/true\n", false, 0644},
  };
  newer_.Register(CLSID_TarnXInterface);
  StartHost();
  ASSERT_TRUE(HostReady());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The host is already running when each case is written, so the settings must be read at the
    // press and not once at start.
    WriteConfig(c.config);
    ::chmod((folder_ / "etc" / kConfigFileName).c_str(), c.mode);
    launcher_.active = c.session;
    // The press is decided before the next case rewrites the file it reads.
    const std::uint64_t handled = host_->events_handled();
    newer_.last->Fire(2);
    // The launch count is 0 from the beginning, so waiting on it would prove nothing. The count of
    // handled events tells that this press has been decided.
    ASSERT_TRUE(Eventually([&] { return host_->events_handled() > handled; }));
    EXPECT_EQ(launcher_.launches, 0);
  }
  // The same host starts the program once all is in order.
  WriteConfig("LaunchButtonAppPath=/usr/bin/true\n");
  launcher_.active = true;
  newer_.last->Fire(2);
  // Rules out that the cases above passed only because this host starts nothing at all.
  EXPECT_TRUE(Eventually([&] { return launcher_.launches == 1; }));
}

}  // namespace
}  // namespace kvxsoservice::testing
