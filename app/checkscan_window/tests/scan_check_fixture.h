// The check-scan window's test fixture: the demo company, the gateway simulator, the window
// opened by its menu event, and what a payment left (the request, the result box, reports,
// files). Each test program includes it once.
#pragma once

#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "app/listener/menu_listener.h"
#include "app/checkscan_window/scan_check_form.h"
#include "app/shell/settings.h"
#include "app/testing/files.h"
#include "app/testing/gateway_host.h"
#include "app/testing/request_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/sdk/events.h"
#include "platform/net/base64.h"
#include "platform/win/message_queue.h"
#include "platform/win/registry_store.h"
#include "platform/win/testing/wait_for.h"
#include "sim/gateway/simulator.h"
#include "sim/serialscanner.h"

namespace checkscan_window_testing {

namespace sdk = platform::sdk;
namespace ui = platform::ui;
namespace com = platform::com;
namespace win = platform::win;
namespace fs = std::filesystem;
using com::Variant;
using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr com::Guid kControlEvents = com::MakeGuid("{23780D3F-2B37-4BF1-8ED6-2EB2872F4AE3}");
constexpr const char* kClsid = "{5A0C2E6B-91D4-4F3A-B7E2-0C6D9F1A8E34}";

using kj::testing::OnFile;

// The second family's image of a check: the simulated scanner's two pages (front with the code
// line printed in E-13B, back).
std::string PrintedCheck(const std::string& code_line) {
  const std::vector<std::uint8_t> image = sim::serialscanner::PrintedCheckImage(code_line);
  return std::string(image.begin(), image.end());
}

std::string DriverPath(const char* file) { return std::string(KJ_DRIVER_DIR) + "/" + file; }

class ScanCheckWindowTest : public kj::testing::RequestFixture {
 protected:
  ScanCheckWindowTest() : pointer_(sim_) {
    logs_ = MakeDefaultLogFolder();
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    // The store credentials this kind signs in with.
    a_GlobalFunctions::SaveCompanySetting(kCompany, "ZTStoreID", "demo");
    sim::gateway::Rules rules;
    rules.decline_check_accounts = {"999999999"};
    sim_.SetRules(rules);
  }
  ~ScanCheckWindowTest() override { CloseWindow(); }

  // The window unloaded (before the scanner objects a test made go away).
  void CloseWindow() {
    if (listener_) runtime_.Get<ScanCheck>().Unload();
    listener_.reset();
  }

  // The window as the host's menu pick opens it for the demo company.
  ScanCheck& OpenFromMenu(const std::string& reader = "") {
    a_GlobalFunctions::SaveCompanySetting(kCompany, "CheckReader", reader);
    auto& f = runtime_.Get<ScanCheck>();
    f.build = {"Plenar", kj::GatewayKind::kQvz};
    f.cheque_api_library = DriverPath("libChequeApi.so");
    listener_ = std::make_unique<KJMenuListener>(runtime_, [] {});
    sdk::EventMsgSet event;
    event.event = sdk::Event{std::nullopt, sdk::MenuEvent{"C:\\Books\\DemoCo.qbw", "ScanCheck"}};
    listener_->inform(sdk::RenderEventXml(event));
    return f;
  }
  // A customer chosen and the amount typed, then the check's fields as a scan leaves them (for
  // a window without a scanner).
  ScanCheck& TypedCheckFor(const std::string& customer, const std::string& account = "123456789") {
    auto& f = OpenFromMenu();
    f.CustomerList.ChooseText(customer);
    if (!f.Billing_Phone.Text().empty()) f.Billing_Phone.SetText("217-555-0100");
    f.ScanTrack.SetText("T021000021T " + account + "O 1001");
    f.RoutingNumber.SetText("021000021");
    f.AccountNumber.SetText(account);
    f.CheckNumber.SetText("1001");
    host_.ClearShown();
    return f;
  }

  // Pumps the window's thread, its timers included, until `done` (a scanner stack's workers and
  // simulated scanners run beside it). False only at the hang guard: a step that never comes.
  bool PumpUntil(const std::function<bool()>& done) {
    return win::testing::WaitFor(done, [&] {
      runtime_.DoEvents();
      std::this_thread::sleep_for(win::testing::kLookAgain);
    });
  }
  // Pumps the window's thread until the scan ended.
  void WaitForScan(ScanCheck& f) {
    auto queue = win::MessageQueue::ForCurrentThread();
    ASSERT_TRUE(win::testing::WaitFor([&] { return !f.Scanning(); }, [&] {
      queue->RunPending();
      std::this_thread::sleep_for(win::testing::kLookAgain);
    })) << "the scan did not end";
  }
  // --- What happened ---
  std::string Sql(const std::string& sql) {
    return kj::testing::Sqlite3(logs_ / "democo_kj.db", sql).value_or("<no sqlite3>");
  }
  std::string LastRequest() {
    const auto requests = sim_.Requests();
    return requests.empty() ? "" : requests.back().body;
  }
  std::string ResultBox() {
    for (const auto& d : host_.Shown()) {
      if (d.title && d.title->ends_with(" Transaction Results")) return d.text;
    }
    return "";
  }
  Texts Reports() {
    Texts out;
    for (const auto& d : host_.Shown()) {
      if (d.text.find("Encountered error") != std::string::npos) out.push_back(d.text);
    }
    return out;
  }
  static std::string Line(const std::string& box, const std::string& label) {
    const auto at = box.find(label + ": ");
    if (at == std::string::npos) return "";
    const auto from = at + label.size() + 2;
    return box.substr(from, box.find("\r\n", from) - from);
  }
  static std::string Element(const std::string& body, const std::string& name) {
    const auto at = body.find("<" + name + ">");
    if (at == std::string::npos) return "";
    const auto from = at + name.size() + 2;
    return body.substr(from, body.find("</" + name + ">", from) - from);
  }
  // The check sales the gateway simulator approved.
  int CheckSales() {
    int n = 0;
    for (const auto& t : sim_.Transactions()) {
      n += t.type == "sale" && t.payment == "check" && t.condition != "failed";
    }
    return n;
  }
  // Whether a message box holding `text` was shown.
  bool WasShown(const std::string& text) {
    for (const auto& d : host_.Shown()) {
      if (d.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string AllShown() {
    std::string out;
    for (const auto& d : host_.Shown()) out += d.Describe() + "\n";
    return out;
  }
  std::optional<sdk::Record> PaymentByRef(const std::string& ref) {
    auto found = Query(sdk::RequestKind::kReceivePaymentQuery,
                       [&](sdk::Record& f) { f.Add("RefNumber", ref); });
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  // A received image, decoded, is a TIFF with one page to libtiff's reader.
  void ExpectOnePageTiff(const std::string& base64) {
    auto bytes = platform::net::DecodeBase64(base64);
    ASSERT_TRUE(bytes.has_value());
    const fs::path file = root() / "received.tif";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    std::string info;
    EXPECT_EQ(OnFile("tiffinfo", file, &info), 0) << info;
    EXPECT_EQ(info.find("TIFF Directory at offset", info.find("TIFF Directory at offset") + 1),
              std::string::npos);
  }
  // No file of the scan is left in the log folder or anywhere under it.
  void ExpectNoScanFiles(const ScanCheck& f) {
    EXPECT_EQ(f.ScanFiles(), nullptr);
    for (const auto& entry : fs::recursive_directory_iterator(logs_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(entry.is_directory() && name.rfind("checkscan", 0) == 0) << entry.path();
      EXPECT_FALSE(name.ends_with(".tif") || name.ends_with(".bmp") ||
                   name.ends_with(".Micr.txt") || name.rfind("Display_", 0) == 0)
          << entry.path();
    }
  }

  sim::gateway::GatewaySimulator sim_;
  kj::testing::ScopedGatewayHost pointer_;
  fs::path logs_;
  std::unique_ptr<KJMenuListener> listener_;
};

}  // namespace checkscan_window_testing
