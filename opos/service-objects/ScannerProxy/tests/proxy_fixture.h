// The proxy's test set-up: the driver classes (and the host service's, for service mode) served
// by scripted scanners through this process's class table, and trace helpers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "kvxcommon/ErrorUtils.h"
#include "ScannerProxy/Marshal.h"
#include "ScannerProxy/SOScannerInterface.h"
#include "ScannerProxy/ServiceInterface.h"
#include "ScriptedScanner.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/win/debug_trace.h"
#include "platform/win/known_folders.h"

namespace kvxso::testing {

namespace com = platform::com;

// One registered class whose instances are new scripted scanners; the last one made is kept.
struct ScriptedClass {
  Family family = Family::kNewer;
  bool service = false;
  int made = 0;
  ScriptedScanner* last = nullptr;
  com::ComPtr<kvx::IKVXScanner> keep;
  std::uint32_t cookie = 0;
  std::function<void(ScriptedScanner&)> setup;  // applied to each new object

  static com::ComPtr<com::IUnknown> Make(void* context) {
    auto* self = static_cast<ScriptedClass*>(context);
    ScriptedScanner* object = nullptr;
    self->keep = MakeScriptedScanner(self->family, &object);
    if (self->service) object->AlsoAnswer(IID_IServiceInterface);
    if (self->setup) self->setup(*object);
    self->last = object;
    ++self->made;
    return com::ComPtr<com::IUnknown>(self->keep);
  }
  void Register(const com::Guid& clsid) {
    com::ComPtr<com::IClassFactory> factory = com::ComObject<com::FunctionClassFactory>::Create(&Make, this);
    ASSERT_EQ(com::CoRegisterClassObject(clsid, factory.get(), &cookie), com::S_OK);
  }
  ~ScriptedClass() {
    if (cookie != 0) (void)com::CoRevokeClassObject(cookie);
  }
};

// The host service's event source: a connection point of _IKVXScannerEvents.
class FakeEventSrc : public com::IConnectionPointContainer {
 public:
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IConnectionPointContainer || iid == kvx::IID_IEventSrc) {
      return static_cast<com::IConnectionPointContainer*>(this);
    }
    return nullptr;
  }
  HRESULT EnumConnectionPoints(std::vector<com::ComPtr<com::IConnectionPoint>>* points) override {
    com::ConnectionPoint* mine[] = {&point_};
    return com::EnumConnectionPointsIn(mine, points);
  }
  HRESULT FindConnectionPoint(const com::Guid& iid, com::IConnectionPoint** out) override {
    com::ConnectionPoint* mine[] = {&point_};
    return com::FindConnectionPointIn(mine, iid, out);
  }
  void Fire(com::DISPID id) { point_.FireDispatch(id); }
  std::size_t sinks() {
    std::vector<std::uint32_t> cookies;
    (void)point_.EnumConnections(&cookies);
    return cookies.size();
  }

 protected:
  ~FakeEventSrc() = default;

 private:
  com::ConnectionPoint point_{this, kvx::DIID__IKVXScannerEvents};
};

struct EventSrcClass {
  com::ComPtr<com::ComObject<FakeEventSrc>> source = com::ComObject<FakeEventSrc>::Create();
  std::uint32_t cookie = 0;
  static com::ComPtr<com::IUnknown> Make(void* context) {
    return com::ComPtr<com::IUnknown>(static_cast<EventSrcClass*>(context)->source);
  }
  void Register() {
    com::ComPtr<com::IClassFactory> factory = com::ComObject<com::FunctionClassFactory>::Create(&Make, this);
    ASSERT_EQ(com::CoRegisterClassObject(kvx::CLSID_EventSrc, factory.get(), &cookie), com::S_OK);
  }
  ~EventSrcClass() {
    if (cookie != 0) (void)com::CoRevokeClassObject(cookie);
  }
};

// Trace lines as patterns: "#" stands for a line number.
inline std::string TracePattern(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '#') out += R"(\d+)";
    else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += std::string("\\") + c;
    else out += c;
  }
  return R"(\(\d+\)KVXSO: )" + out;
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& expected) {
  const std::regex re(TracePattern(expected));
  for (const std::string& l : lines) {
    if (std::regex_match(l, re)) return true;
  }
  return false;
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorUtils::SetTraceModule("KVXSO");
    ResetMarshalCacheForTesting();
    older_.family = Family::kOlder;
  }
  void TearDown() override {
    proxy_.reset();
    ResetMarshalCacheForTesting();
  }
  // A proxy connected through the agent to the newer family's scripted scanner.
  ScriptedScanner& ConnectNewer() {
    newer_.Register(kvx::CLSID_TarnXInterface);
    proxy_ = std::make_unique<CSOScannerInterface>();
    EXPECT_TRUE(proxy_->SI_ConnectAgent(0, 5000, 4096));
    newer_.last->ClearCalls();
    return *newer_.last;
  }
  ScriptedScanner& ConnectOlder() {
    older_.Register(kvx::CLSID_TarnInterface);
    proxy_ = std::make_unique<CSOScannerInterface>();
    EXPECT_TRUE(proxy_->SI_ConnectDirect("/dev/ttyS0", "19200,N,8,1", "", 200, 4096));
    older_.last->ClearCalls();
    return *older_.last;
  }

  platform::win::ScopedTempDataRoot root_;
  ScriptedClass newer_;
  ScriptedClass older_;
  std::unique_ptr<CSOScannerInterface> proxy_;
};

}  // namespace kvxso::testing
