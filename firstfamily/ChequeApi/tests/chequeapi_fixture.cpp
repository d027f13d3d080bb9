/*
 * Gives each test a temporary data root, an installed simulated device and a freshly reset engine
 * hub, and loads the library under test on request. The settings have to exist before LoadLibrary,
 * because the library's start-up runs inside it. Later calls look up exports by name in the loaded
 * copy.
 */
#include "chequeapi_fixture.h"

#include <fstream>
#include <sstream>

#include "sim/vorla/settings.h"

namespace chequeapi_test {

std::string DriverPath(const char* file) { return std::string(KJ_DRIVER_DIR) + "/" + file; }

void ChequeApiTest::SetUp() {
  root_.emplace();
  ASSERT_EQ(sim::vorla::InstallDevice("QK-R4200U", "USB001"), 0);
  sim_ = ::dlopen(DriverPath("libEngineHub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(sim_, nullptr) << ::dlerror();
  Sim<void()>("EngineHubSim_Reset")();
}

void ChequeApiTest::TearDown() {
  // The library goes before the hub it uses, and the data root goes last.
  UnloadLibrary();
  if (sim_ != nullptr) ::dlclose(sim_);
  root_.reset();
}

void ChequeApiTest::LoadLibrary() {
  api_ = ::dlopen(DriverPath("libChequeApi.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(api_, nullptr) << ::dlerror();
}

void ChequeApiTest::UnloadLibrary() {
  if (api_ != nullptr) ::dlclose(api_);
  // Cleared so that TearDown does not close it again after a test has unloaded it.
  api_ = nullptr;
}

std::int32_t ChequeApiTest::Open(int type, const char* name) {
  return Fn<std::int32_t(std::int32_t, const char*)>("BiOpenMonPrinter")(type, name);
}

std::int32_t ChequeApiTest::Close(std::int32_t handle) {
  return Fn<std::int32_t(std::int32_t)>("BiCloseMonPrinter")(handle);
}

std::filesystem::path ChequeApiTest::TraceFolder() {
  const std::filesystem::path folder =
      platform::win::KnownFolderPath(platform::win::KnownFolder::kAllUsersProfile) / "VORLA" /
      "BANK" / "QK-R4200" / "Trace";
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::string> ChequeApiTest::TraceLines(const std::string& file) {
  std::ifstream in(TraceFolder() / file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> lines;
  std::string text = all.str();
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines.push_back(text.substr(start, at - start));
  }
  // "a\r\nb" yields "a" and "<unterminated>b", so a cut-off line fails a comparison.
  if (start != text.size()) lines.push_back("<unterminated>" + text.substr(start));
  return lines;
}

}  // namespace chequeapi_test
