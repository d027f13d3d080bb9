// A client process of the host for the tests: opens ServiceInterface and EventSrc on the socket
// named first, advises a sink that counts the events (unless a command says when), then
// runs its commands in order and prints one line for each:
//   advise         advises the sink now                  -> "advised"
//   sleep MS       sleeps MS milliseconds                -> nothing
//   connect        ProcessCmd(SI_CONNECT_VIA_AGENT)      -> "connect <VARIANT_BOOL>"
//   cmd N          ProcessCmd(N)                         -> "cmd N <VARIANT_BOOL>"
//   code           LastScannerReturnCode                 -> "code <value>"
//   disconnected   waits up to 10 s for OnScannerDisconnected -> "disconnected <count>"
//   hold           prints "ready" and waits to be killed
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "KVXSOService/ServiceClient.h"
#include "ScannerProxy/ServiceInterface.h"
#include "platform/com/connection_point.h"
#include "platform/win/testing/wait_for.h"

namespace com = platform::com;
using namespace KVXScannerLib;

namespace {

class Sink : public com::IDispatch {
 public:
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == DIID__IKVXScannerEvents) {
      return static_cast<com::IDispatch*>(this);
    }
    return nullptr;
  }
  com::HRESULT GetTypeInfoCount(std::uint32_t* n) override {
    *n = 0;
    return com::S_OK;
  }
  com::HRESULT GetIDsOfNames(const com::Guid&, std::span<const std::u16string>, std::uint32_t,
                             com::DISPID*) override {
    return com::DISP_E_UNKNOWNNAME;
  }
  com::HRESULT Invoke(com::DISPID id, const com::Guid&, std::uint32_t, std::uint16_t,
                      com::DispParams*, com::Variant*, com::ExcepInfo*, std::uint32_t*) override {
    if (id == 1) ++disconnected;
    return com::S_OK;
  }
  std::atomic<int> disconnected{0};

 protected:
  ~Sink() = default;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  com::ComPtr<kvxso::IServiceInterface> service;
  com::ComPtr<com::IConnectionPointContainer> source;
  if (kvxsoservice::CreateClientObject(kvxso::CLSID_ServiceInterface, argv[1],
                                       kvxso::IID_IServiceInterface,
                                       service.put_void()) != com::S_OK ||
      kvxsoservice::CreateClientObject(CLSID_EventSrc, argv[1], com::IID_IConnectionPointContainer,
                                       source.put_void()) != com::S_OK) {
    std::printf("refused\n");
    return 3;
  }
  auto sink = com::ComObject<Sink>::Create();
  com::ComPtr<com::IConnectionPoint> point;
  std::uint32_t cookie = 0;
  auto advise = [&] {
    return point->Advise(static_cast<com::IDispatch*>(sink.get()), &cookie) == com::S_OK;
  };
  if (source->FindConnectionPoint(DIID__IKVXScannerEvents, point.put()) != com::S_OK) return 4;
  const bool advise_later = std::find(argv + 2, argv + argc, std::string("advise")) != argv + argc;
  if (!advise_later && !advise()) return 4;
  for (int i = 2; i < argc; ++i) {
    const std::string c = argv[i];
    com::Variant v;
    com::VARIANT_BOOL ok = 7;
    if (c == "advise") {
      if (!advise()) return 4;
      std::printf("advised\n");
    } else if (c == "sleep" && i + 1 < argc) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
    } else if (c == "connect") {
      (void)service->ProcessCmd(SI_CONNECT_VIA_AGENT, 0, 0, &v, &ok);
      std::printf("connect %d\n", ok);
    } else if (c == "cmd" && i + 1 < argc) {
      const int n = std::atoi(argv[++i]);
      (void)service->ProcessCmd(static_cast<enScannerCmds>(n), 0, 0, &v, &ok);
      std::printf("cmd %d %d\n", n, ok);
    } else if (c == "code") {
      std::int32_t code = 0;
      (void)service->get_LastScannerReturnCode(&code);
      std::printf("code %d\n", code);
    } else if (c == "disconnected") {
      // Bounded by the hang guard only: 0 is printed when the event never came.
      (void)platform::win::testing::WaitFor([&] { return sink->disconnected != 0; });
      std::printf("disconnected %d\n", sink->disconnected.load());
    } else if (c == "hold") {
      std::printf("ready\n");
      std::fflush(stdout);
      for (;;) ::pause();
    }
    std::fflush(stdout);
  }
  (void)point->Unadvise(cookie);
  return 0;
}
