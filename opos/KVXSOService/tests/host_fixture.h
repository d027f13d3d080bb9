// The host's test set-up: the driver classes served by scripted scanners through this process's
// class table, a clock that skips waits, a configuration folder of the test's own, a launcher
// that writes a marker instead of starting a session's program, and event sources that count.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSOService/HostModule.h"
#include "platform/win/clock.h"
#include "platform/win/debug_trace.h"
#include "platform/win/known_folders.h"
#include "platform/win/testing/fast_forward_clock.h"
#include "platform/win/testing/temp_folder.h"
#include "platform/win/testing/wait_for.h"
#include "proxy_fixture.h"

namespace kvxsoservice::testing {

namespace fs = std::filesystem;
namespace com = platform::com;
using kvxso::testing::Family;
using kvxso::testing::Op;
using kvxso::testing::ScriptedClass;
using kvxso::testing::ScriptedScanner;

// Writes a marker file naming what it started, as a session's program would.
class MarkerLauncher : public SessionLauncher {
 public:
  explicit MarkerLauncher(fs::path marker) : marker_(std::move(marker)) {}
  std::optional<UserSession> ActiveSession() override {
    if (!active) return std::nullopt;
    return UserSession{"c1", ::getuid(), "tester", ":0"};
  }
  kj::base::Status Launch(const UserSession&, const LaunchRequest& request) override {
    std::ofstream out(marker_, std::ios::app);
    for (const std::string& a : request.argv) out << a << '|';
    out << "cwd=" << request.current_folder << '\n';
    ++launches;
    return kj::base::Status::Ok();
  }
  const fs::path& marker() const { return marker_; }
  std::atomic<bool> active{true};
  std::atomic<int> launches{0};

 private:
  fs::path marker_;
};

// A client's event source in this process: counts what it was sent.
class CountingSource : public EventSource {
 public:
  bool Fire(std::int32_t dispid) override {
    std::lock_guard lock(mu_);
    ++fired[dispid];
    return alive;
  }
  bool IsConnected() override { return alive; }
  int count(std::int32_t dispid) {
    std::lock_guard lock(mu_);
    return fired[dispid];
  }
  std::atomic<bool> alive{true};

 private:
  std::mutex mu_;
  std::map<std::int32_t, int> fired;
};

// Waits for a state of the host's threads through the tests' one wait, whose bound only catches
// a hang.
inline bool Eventually(const std::function<bool()>& done) {
  return platform::win::testing::WaitFor(done);
}

// A private folder for a test's socket, short enough that the socket's path fits sockaddr_un
// whatever TMPDIR is. Empty when none can be made.
inline fs::path ShortSocketFolder() {
  return platform::win::testing::MakeTempFolder("kjs", sizeof "/host.sock" - 1);
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorUtils::SetTraceModule("KVXSOService");
    kvxso::ResetMarshalCacheForTesting();
    older_.family = Family::kOlder;
    // Scanners that have warmed up.
    auto warm = [](ScriptedScanner& s) { s.state().status.lStatus = 0x80; };
    newer_.setup = warm;
    older_.setup = warm;
    folder_ = fs::temp_directory_path() / ("kj-host-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::remove(launcher_.marker());
    fs::create_directories(folder_ / "etc");
    ::chmod((folder_ / "etc").c_str(), 0755);
    options_.launch.config_folder = folder_ / "etc";
    options_.launch.config_owner = ::getuid();
    config_.agent_driver_present = true;
    config_.device_index = 0;
    config_.port_name = "KVX0";
    config_.comm_settings = "115200,N,8,1";
    options_.read_config = [this]() -> kj::base::StatusOr<KVXSO::OposDeviceConfig> { return config_; };
  }
  void TearDown() override {
    host_.reset();
    kvxso::ResetMarshalCacheForTesting();
    fs::remove_all(folder_);
    fs::remove(launcher_.marker());
  }
  void WriteConfig(const std::string& text) {
    const fs::path file = folder_ / "etc" / kConfigFileName;
    std::ofstream(file) << text;
    ::chmod(file.c_str(), 0644);
  }
  void StartHost() {
    host_ = std::make_unique<HostModule>(options_, launcher_);
    host_->Start();
  }
  // Connected, and the worker's connection step over: it marks the scanner ready while it still
  // holds the scanner lock, which a client's command then waits for.
  bool HostReady() {
    if (!Eventually([&] { return host_->ready(); })) return false;
    return host_->connected();
  }
  bool Traced(const std::string& text) {
    for (const std::string& l : trace_.lines()) {
      const auto at = l.find("KVXSOService: ");
      if (at == std::string::npos) continue;
      std::string message = l.substr(at + 14);
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
      if (message == text) return true;
    }
    return false;
  }
  com::VARIANT_BOOL Cmd(std::int32_t cmd, std::int32_t p1 = 0) {
    com::Variant v;
    com::VARIANT_BOOL ok = 7;
    EXPECT_EQ(host_->ProcessCmd(cmd, p1, 0, &v, &ok), com::S_OK);
    return ok;
  }

  platform::win::ScopedTempDataRoot root_;
  platform::win::testing::FastForwardClock clock_;
  platform::win::ScopedClockOverride clock_override_{clock_};
  platform::win::ScopedTraceCapture trace_;
  ScriptedClass newer_;
  ScriptedClass older_;
  fs::path folder_;
  MarkerLauncher launcher_{fs::temp_directory_path() / ("kj-host-marker-" + std::to_string(::getpid()))};
  KVXSO::OposDeviceConfig config_;
  HostModule::Options options_;
  std::unique_ptr<HostModule> host_;
};

}  // namespace kvxsoservice::testing
