// The host service's module: the one scanner connection it holds for the service objects of
// other processes, the scanner interface it offers them (ServiceInterface), the records of their
// event sources, the worker thread that connects, polls and supervises the scanner, and the
// launch-button action.
//
// Locks: the scanner lock (recursive, timed) guards the connected flag, the client-attached
// flag, the connection request type and the driver object; the connection loop holds it for
// whole attempts. Every call into the driver object, from any thread, is made under the driver
// lock, one at a time: the clients' threads, the worker's polls and the connection steps never
// reach the driver together. No wait for the driver lock is unbounded: a client's command may
// keep the driver for a long time (the card-swipe test waits for a person), so other clients'
// calls fail after `driver_wait_ms`, the worker skips a poll while the driver is busy, and the
// stop gives up the scanner's disconnect after `stop_driver_wait_ms`. Driver events are queued by the host's sink and handled on the
// module's event thread, which takes the scanner lock without holding the driver lock, so an
// event raised inside a driver call never waits for a lock that the connection loop holds.
//
// Time: every wait and sleep of the module (the 1000 ms poll, the 5000 ms retry, the warm-up,
// the 60000 ms connect wait) goes through the replaceable clock.
#pragma once

#include <cstdint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>

#include "KVXSO/OposDeviceConfig.h"
#include "KVXSOService/LaunchButton.h"
#include "kvxcommon/KVXScannerLib.h"
#include "platform/win/sync.h"

namespace kvxsoservice {

using platform::com::HRESULT;
using platform::com::Variant;
using platform::com::VARIANT_BOOL;

// What LastScannerReturnCode answers while no scanner is connected.
inline constexpr std::int32_t kNotConnectedCode = 20040;

// A client's event source: its sinks live in the client's process.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Calls the member of _IKVXScannerEvents on every sink of the client's source; false when the
  // client did not answer.
  virtual bool Fire(std::int32_t dispid) = 0;
  // OnPingConnection to the sinks: true when at least one sink answered it.
  virtual bool IsConnected() = 0;
};

class CEventSink;

class HostModule {
 public:
  using ConfigReader = std::function<kj::base::StatusOr<KVXSO::OposDeviceConfig>()>;
  struct Options {
    LaunchOptions launch;
    // The connection settings; by default the OPOS device key with its connection choice.
    ConfigReader read_config;
    // How long a client's call waits for the driver while another call is inside it (real time:
    // the holder is another thread, not a timer).
    std::uint32_t driver_wait_ms = 15000;
    // How long the stop waits for the driver before it leaves the scanner connected.
    std::uint32_t stop_driver_wait_ms = 5000;
  };

  HostModule(Options options, SessionLauncher& launcher);
  ~HostModule();
  HostModule(const HostModule&) = delete;
  HostModule& operator=(const HostModule&) = delete;

  // Clears the shutdown event, reads the launch setting once and starts the worker.
  void Start();
  // The stop control: sets the shutdown event. The worker sees it, disconnects a connected
  // scanner, releases the driver object and ends.
  void OnStop();
  // Waits until the worker has ended.
  void WaitFinished();
  // The same, for at most `timeout`; false when the worker is still running.
  bool WaitFinishedFor(std::chrono::milliseconds timeout);
  bool finished();

  // ---- IServiceInterface ----
  HRESULT LastScannerReturnCode(std::int32_t* pVal);
  HRESULT GetSIData(std::int32_t id, std::int32_t qualifier, Variant* data, std::int32_t* pVal);
  HRESULT PutSIData(std::int32_t id, std::int32_t qualifier, Variant* data, std::int32_t value);
  HRESULT ProcessCmd(std::int32_t cmd, std::int32_t lParam1, std::int32_t lParam2, Variant* data,
                     VARIANT_BOOL* pbSuccess);

  // Ends the driver command that the thread `caller` is running, when it runs one that can be
  // ended (the card-swipe test): for a client that has gone. True when a command was ended.
  bool CancelCommandOf(std::thread::id caller);

  // ---- Records of the clients' objects ----
  void ServiceInterfaceCreated();
  void ServiceInterfaceEnded();
  // The source created last is the one events go to.
  void EventSourceCreated(std::shared_ptr<EventSource> source);
  // Drops the record when it names `source`.
  void EventSourceEnded(const EventSource* source);

  // ---- Driver events, as the host's sink receives them ----
  void PostDriverEvent(std::int32_t dispid);

  // ---- State, for supervision and tests ----
  bool connected();
  bool ready();
  bool client_attached();
  // Driver events taken and handled to the end (a press's launch decided) since the start.
  std::uint64_t events_handled();

 private:
  friend class CEventSink;
  enum Signal : unsigned { kShutdown = 1, kReconnect = 2, kConnected = 4, kConnectRequest = 8 };
  class Signals {
   public:
    void Set(unsigned s);
    void Reset(unsigned s);
    bool IsSet(unsigned s);
    // The first of `any` that is set, or 0 after `timeout_ms` on the process clock.
    unsigned Wait(unsigned any, std::uint32_t timeout_ms);

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    unsigned set_ = kReconnect;
  };
  // The scanner lock, taken and released in scopes.
  class Locked {
   public:
    Locked(HostModule& m, std::uint32_t timeout_ms = platform::win::INFINITE);
    ~Locked();
    bool held() const { return held_; }
    void Release();
    void Take();

   private:
    HostModule& m_;
    bool held_ = false;
  };

  // Counts a connect command waiting for the scanner lock while it lives.
  class WaitingForLock {
   public:
    explicit WaitingForLock(HostModule& m) : m_(m) { ++m_.lock_waiters_; }
    ~WaitingForLock() { Done(); }
    void Done() {
      if (counted_) --m_.lock_waiters_;
      counted_ = false;
    }

   private:
    HostModule& m_;
    bool counted_ = true;
  };

  void GiveTurn(Locked& lock);
  void Worker();
  void EventThread();
  void HandleDriverEvent(std::int32_t dispid);
  void LaunchAction();
  bool ConnectToScanner(std::int32_t request_type, int attempts);
  // The start of a connection step, under the lock: the driver of `clsid` loaded afresh, its
  // connection cleared, the device key read; nothing when a step failed (traced).
  std::optional<KVXSO::OposDeviceConfig> BeginStep(const platform::com::Guid& clsid,
                                                   const platform::com::Guid& iid,
                                                   const char* load_name,
                                                   const char* config_failure);
  bool NewerStep();
  bool OlderStep(std::int32_t request_type);
  bool LoadDriver(const platform::com::Guid& clsid, const platform::com::Guid& iid, const char* name);
  void Poll();
  void DeadClientCheck();
  void MarkDisconnected();
  void MarkConnected();
  std::shared_ptr<EventSource> CurrentEventSource();
  void DropEventSource();
  platform::com::ComPtr<KVXScannerLib::IKVXScanner> Driver();
  // The driver lock, waited for at most `wait_ms`; not held when another call kept the driver
  // that long (traced).
  std::unique_lock<std::timed_mutex> DriverTurn(std::uint32_t wait_ms);
  // One call into the driver, under the driver lock, with its exceptions caught and traced;
  // E_FAIL when the driver stayed busy for `wait_ms`.
  HRESULT DriverCmd(const platform::com::ComPtr<KVXScannerLib::IKVXScanner>& driver, std::int32_t cmd,
                    std::int32_t p1, std::int32_t p2, Variant* data, VARIANT_BOOL* ok, std::uint32_t wait_ms);
  HRESULT DriverGet(const platform::com::ComPtr<KVXScannerLib::IKVXScanner>& driver, std::int32_t id,
                    std::int32_t q, Variant* data, std::int32_t* value, std::uint32_t wait_ms);
  // A command of the connection steps with an empty VARIANT: the driver's answer, false when the
  // call failed (`call_failed` tells which).
  bool StepCmd(std::int32_t cmd, bool* call_failed = nullptr, Variant* data = nullptr);
  // The worker's disconnect at the stop: bounded by `stop_driver_wait_ms`.
  void DisconnectAtStop();
  std::int32_t ScannerStatusWord(std::int32_t previous);

  Options options_;
  SessionLauncher& launcher_;
  platform::win::Mutex scanner_lock_;
  std::timed_mutex driver_mu_;
  // The thread whose call is inside the driver, and the driver it called (for a cancel).
  std::mutex holder_mu_;
  std::thread::id driver_holder_;
  platform::com::ComPtr<KVXScannerLib::IKVXScanner> held_driver_;
  Signals signals_;
  std::atomic<int> lock_waiters_{0};
  std::int32_t request_type_ = 2;
  bool connected_ = false;
  bool client_attached_ = false;
  platform::com::ComPtr<KVXScannerLib::IKVXScanner> driver_;
  platform::com::ComPtr<CEventSink> host_sink_;

  std::mutex records_mu_;
  std::shared_ptr<EventSource> event_source_;
  int service_interfaces_ = 0;

  std::mutex events_mu_;
  std::condition_variable events_cv_;
  std::deque<std::int32_t> events_;
  bool events_stop_ = false;
  std::uint64_t events_handled_ = 0;

  std::mutex finished_mu_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  std::thread worker_;
  std::thread event_thread_;
};

}  // namespace kvxsoservice
