// StatusMonitor: how the device core reports to one session, and the session's status thread.
//
// One object implements the three callback interfaces the device core calls on its own threads
// (device events, automatic status words and reply blocks, link state). It keeps the last
// status word, the link state and the offline reason bytes, owns the nine events through which
// the session's calls and runs coordinate (the state gate reads them), and runs the status
// thread that hands each queued status word to the receiver the application registered.
//
// Thread safety: sinks on the device core's threads, dispatch on the status thread, everything
// else from the application's threads. Each shared field has its own lock; no two are held at
// once and no receiver is called with one held.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "chequeapi/device_core.h"
#include "platform/win/sync.h"
#include "platform/win/window.h"

namespace chequeapi {

class DeviceSettings;
class DocumentList;
class TraceLog;

enum MonitorEvent {
  kRunActive, kResetActive, kNotifyOff, kCancelRequested, kRunEnd, kCoreRequest, kDecisionReady,
  kFeedStarted, kFeedSuspended, kMonitorEvents
};

inline constexpr std::uint32_t kStatusMask = 0x626F2528;
inline constexpr std::uint32_t kGateAnyRun = 0x107;
inline constexpr std::uint32_t kGateOneDocument = 0x101;
inline constexpr std::uint32_t kCancelledByFeedStop = 0x80080002;

using StatusCallback = std::int32_t (*)(std::uint32_t status);
using StatusCallbackEx = std::int32_t (*)(std::uint32_t status, const char* port);

class StatusMonitor {
 public:
  StatusMonitor(DeviceSettings& settings, DocumentList& documents, TraceLog* trace);
  ~StatusMonitor();
  StatusMonitor(const StatusMonitor&) = delete;
  StatusMonitor& operator=(const StatusMonitor&) = delete;

  // Creates the synchronisation objects; false when one cannot be made.
  bool Prepare();
  void set_deviceCore(EngineHubDevice* core) { deviceCore_ = core; }

  DeviceEventSink* eventSink() { return &eventPart_.sink; }
  AutoStatusSink* statusSink() { return &statusPart_.sink; }
  LinkStateSink* linkSink() { return &linkPart_.sink; }

  // ERR_RESET, ERR_EXEC_FUNCTION or 0.
  std::int32_t CheckState(std::uint32_t mask) const;
  void SetEvent(MonitorEvent e);
  void ResetEvent(MonitorEvent e);
  bool IsSet(MonitorEvent e) const;
  // A run begins: RunActive is set and the device core's thread may be held for the run's
  // decisions.
  void BeginRun();
  // The run gives no more decisions: a device core thread held for one is let go, and a document
  // that reports its results from now on is not held.
  void CloseDecisions();
  // The run has ended: its decisions are closed and RunActive is reset.
  void EndRun();

  std::uint32_t automaticStatus() const;
  bool StatusHas(std::uint32_t bits) const;
  std::int32_t linkState() const;
  std::uint32_t runError() const;
  void set_runError(std::uint32_t value);

  void SetCallback(StatusCallback cb);
  void SetCallbackEx(StatusCallbackEx cb);
  void SetWindow(platform::win::HWND control, std::uint32_t* variable);
  void ClearReceivers();

  // The five-byte offline reason code, and one of the raw offline bytes (index 1 to 5).
  std::array<std::uint8_t, 5> OfflineCode() const;
  std::uint8_t OfflineByte(int index) const;

  bool StartThread();
  // Ends the status thread; while it runs down, work other threads sent to the calling thread
  // keeps running.
  void StopThread();

  // The sinks' work (called through the interfaces; public for the tests of the library).
  void OnEvent(const std::uint8_t* record);
  void OnStatus(std::uint32_t raw);
  std::int32_t OnReply(std::int32_t kind, const std::uint8_t* bytes, std::int32_t length);
  void OnLinkState(std::int32_t state);

 private:
  struct EventPart { DeviceEventSink sink; StatusMonitor* owner; };
  struct StatusPart { AutoStatusSink sink; StatusMonitor* owner; };
  struct LinkPart { LinkStateSink sink; StatusMonitor* owner; };

  void Enqueue(std::uint32_t word);
  void ThreadMain();
  void Dispatch(std::uint32_t word);
  std::string Prefix() const;  // "<thread>,<port>:,<handle>"
  void AwaitDecision(std::uint32_t behaviour);

  EventPart eventPart_;
  StatusPart statusPart_;
  LinkPart linkPart_;
  DeviceSettings& settings_;
  DocumentList& documents_;
  TraceLog* trace_;

  mutable std::mutex statusLock_;
  std::uint32_t automaticStatus_ = 0;
  mutable std::mutex linkLock_;
  std::int32_t linkState_ = 0;
  mutable std::mutex receiverLock_;
  StatusCallback backCallback_ = nullptr;
  platform::win::HWND backWindow_ = 0;
  std::uint32_t* backVariable_ = nullptr;
  StatusCallbackEx backCallbackEx_ = nullptr;
  mutable std::mutex offlineLock_;
  std::array<std::uint8_t, 5> offlineBytes_{0x40, 0x40, 0x40, 0x40, 0x40};
  std::array<platform::win::Event, kMonitorEvents> events_;
  mutable std::mutex runErrorLock_;
  std::uint32_t runError_ = 0x80000;
  // Odd while a run takes decisions; each run's opening and closing moves it on, so a wait that
  // began in one run never serves the next.
  std::atomic<std::uint32_t> decisionRound_{0};

  std::mutex queueLock_;
  std::condition_variable queueWake_;
  std::deque<std::uint32_t> queue_;
  bool stop_ = false;
  bool threadEnded_ = false;
  std::thread thread_;
  EngineHubDevice* deviceCore_ = nullptr;
};

}  // namespace chequeapi
