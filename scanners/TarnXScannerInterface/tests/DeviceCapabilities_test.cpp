#include "TarnXScannerInterface/DeviceCapabilities.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "TarnXScannerInterface/ScannerComm.h"
#include "platform/win/clock.h"
#include "platform/win/testing/temp_folder.h"
#include "scripted_scanner.h"

namespace tarnx {
namespace {

// Runs a command and returns what it printed (without a closing line feed) and its exit status.
std::pair<std::string, int> RunTool(const std::string& cmd) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return {"", -1};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return {out, pclose(p)};
}

class CapabilitiesTest : public ::testing::Test {
 protected:
  CapabilitiesTest() : over_(clock_) {
    comm_.set_transport(link_.transport.get());
    comm_.set_mutex_name("kj-test-caps-" + std::to_string(::getpid()));
    comm_.read_timeout_ms = 5000;  // a slow answer on a loaded machine is still an answer
    comm_.retry_count = 1;
  }
  // The scanner answers each component name from `answers` (status, text); others are refused.
  void Answers(std::map<std::string, std::pair<std::uint8_t, std::string>> answers) {
    link_.scanner->SetResponder([answers](const test::ReceivedFrame& f) {
      test::Answer a;
      // The name as the frame's data, without a terminator.
      const std::string name(f.data.begin(), f.data.end());
      if (f.command != 80 || name.empty() || name.find('\0') != std::string::npos) {
        a.code = 0xD1;
        return a;
      }
      auto it = answers.find(name);
      if (it == answers.end()) {
        a.code = 0xDD;
        return a;
      }
      // The scanner's layout: the status, then the text and its terminator when there is one.
      a.data = {it->second.first};
      if (!it->second.second.empty()) {
        a.data.insert(a.data.end(), it->second.second.begin(), it->second.second.end());
        a.data.push_back(0);
      }
      return a;
    });
  }

  platform::win::SimulatedClock clock_;
  platform::win::ScopedClockOverride over_;
  test::ScannerLink link_;
  ScannerComm comm_;
  CDeviceCapabilities caps_;
};

TEST_F(CapabilitiesTest, FlagsComeFromStatusAndText) {
  Answers({{"IMAGER", {1, "600/300 DPI Colour"}},
           {"MODEL", {2, "DS5600"}},
           {"CPU", {3, "sh1@20mhz"}},  // case matters: no flag value
           {"FEEDER", {4, ""}}});
  caps_.QueryAll(comm_);
  EXPECT_EQ(link_.scanner->frames().size(), 21u);
  EXPECT_EQ(caps_.Flags(CDeviceCapabilities::IMAGER), 65u);
  EXPECT_EQ(caps_.Flags(CDeviceCapabilities::MODEL), 258u);
  EXPECT_EQ(caps_.Flags(CDeviceCapabilities::CPU), 3u);
  EXPECT_EQ(caps_.Flags(CDeviceCapabilities::FEEDER), 4u);  // no text: the status alone
  EXPECT_EQ(caps_.Flags(99), 0u);
  EXPECT_EQ(caps_.IsCapable(CDeviceCapabilities::IMAGER), 0);  // nothing sets it
  EXPECT_EQ(caps_.row(CDeviceCapabilities::LAUNCH_BUTTON).name, "LAUNCH_BUTTON");

  char exact[7];  // "DS5600" without room for its NUL
  EXPECT_FALSE(caps_.Text(CDeviceCapabilities::MODEL, exact, 6));
  EXPECT_TRUE(caps_.Text(CDeviceCapabilities::MODEL, exact, 7));
  EXPECT_STREQ(exact, "DS5600");
  EXPECT_FALSE(caps_.Text(21, exact, 7));
}

TEST_F(CapabilitiesTest, ASilentScannerStillYieldsAModelAndTheWholeXml) {
  test::Answer silent;
  silent.silent = true;
  link_.scanner->SetFallback(silent);
  comm_.read_timeout_ms = 100;
  caps_.QueryAll(comm_);
  EXPECT_EQ(caps_.row(CDeviceCapabilities::MODEL).text, "DS3100i");
  EXPECT_EQ(caps_.row(CDeviceCapabilities::MODEL).status, 35u);
  EXPECT_EQ(caps_.Flags(CDeviceCapabilities::MODEL), 0u);  // the flags stay
  const std::string xml = caps_.ComponentXml();
  EXPECT_EQ(xml.rfind("<IMAGESCANNER SELFTEST=\"UNKNOWN\"><COMPONENTS><COMPONENT Name=\"CPU\" "
                      "Status=\"0\" Details=\"\"></COMPONENT><COMPONENT Name=\"DSP\"",
                      0),
            0u);
  EXPECT_NE(xml.find("<COMPONENT Name=\"MODEL\" Status=\"35\" Details=\"DS3100i\"></COMPONENT>"),
            std::string::npos);
  EXPECT_EQ(xml.substr(xml.size() - 28), "</COMPONENTS></IMAGESCANNER>");
}

TEST_F(CapabilitiesTest, XmlIsWellFormedWhateverTheDeviceSends) {
  const std::string hostile = "A&B <x> \"q\" \xE9\x80 " + std::string(200, 'z');
  Answers({{"MODEL", {7, hostile}}, {"BOARD", {255, "Rev\x01" "C"}}});
  caps_.QueryAll(comm_);
  caps_.set_self_test("OK & <done>");
  const platform::win::testing::TempFolder folder("kj-caps");
  ASSERT_FALSE(folder.path().empty());
  const std::string path = (folder / "caps_test.xml").string();
  std::ofstream(path) << caps_.ComponentXml();
  auto [lint, rc] = RunTool("xmllint --noout '" + path + "'");
  EXPECT_EQ(rc, 0) << lint;
  // An independent reader gets the device's text back (in UTF-8).
  auto [details, rc2] =
      RunTool("xmllint --xpath 'string(//COMPONENT[@Name=\"MODEL\"]/@Details)' '" + path + "'");
  EXPECT_EQ(rc2, 0);
  EXPECT_EQ(details, "A&B <x> \"q\" \xC3\xA9\xE2\x82\xAC " + std::string(200, 'z'));
  auto [status, rc3] =
      RunTool("xmllint --xpath 'string(//COMPONENT[@Name=\"BOARD\"]/@Status)' '" + path + "'");
  EXPECT_EQ(status, "255");
  auto [self, rc4] = RunTool("xmllint --xpath 'string(/IMAGESCANNER/@SELFTEST)' '" + path + "'");
  EXPECT_EQ(self, "OK & <done>");
}

}  // namespace
}  // namespace tarnx
