// DeviceSession: everything that belongs to one open handle: the settings store and device core
// loaded through PartHub, the device settings, the document list and the status monitor.
//
// Open runs the steps from preparing the objects to starting the device; a failure releases
// what it made and leaves no module loaded. Close stops notifications first, so nothing reaches
// the application once it has begun, and keeps serving work sent to the closing thread while it
// waits for the status thread.
//
// Thread safety: the exports of one handle from the application's threads; the sinks from the
// device core's threads. The caller must not close a handle while another call on it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <string>

#include "chequeapi/device_core.h"
#include "code_line_reader.h"
#include "device_settings.h"
#include "image_store.h"
#include "document_list.h"
#include "parthub/module.h"
#include "platform/win/sync.h"
#include "platform/win/window.h"
#include "status_monitor.h"

namespace chequeapi {

class TraceLog;

inline constexpr platform::win::UINT kFunctionDoneMessage = platform::win::WM_USER + 1;
inline constexpr platform::win::UINT kFunctionProgressMessage = platform::win::WM_USER + 2;

using MicrStatusCallback = std::int32_t (*)(std::int32_t transaction, std::int32_t status,
                                            std::int32_t detail, const char* port);

class DeviceSession {
 public:
  DeviceSession(std::int32_t handle, TraceLog* trace);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Creates the session's objects; false when one cannot be made.
  bool Prepare();
  // The handle is not yet in the library's list; on failure the session has released itself.
  std::int32_t Open(int type, const char* name);
  std::int32_t Close();

  std::int32_t handle() const { return handle_; }
  // The image store's mode taken from the library at open; -1 when it was not enabled.
  int imageStoreMode() const { return imageStoreMode_; }
  // Makes the session's image store (mode 0 or 1); -1 leaves it off.
  void set_imageStoreMode(int mode);
  ImageStore* imageStore() { return imageStore_.get(); }
  DeviceSettings& settings() { return *settings_; }
  StatusMonitor& monitor() { return *monitor_; }
  DocumentList& documents() { return *documents_; }
  EngineHubDevice* deviceCore() const { return deviceCore_; }
  // The reader of the code line from the front picture, when the device's settings ask for it.
  const CodeLineReader* codeLineReader() const { return codeLineReader_.get(); }
  std::string portName() const { return settings_->portName(); }

  void SetMicrCallback(MicrStatusCallback cb);
  void SetMicrWindow(platform::win::HWND control, std::int32_t* transaction,
                     std::uint16_t* status, std::uint16_t* detail);
  void ClearMicrStatusBack();

  // Reports a run's step to the application (callback first, else the window with its three
  // variables, sent synchronously); nothing once notifications are off.
  void SendMicrStatusBack(std::int32_t transaction, std::int32_t status, std::int32_t detail);

  // The one-document mode's progress (1026) and done (1025) messages: posted to the base
  // record's progress window, and the done message also by the record's notification kind
  // (2: the library's event is set; 3: posted to notifyTarget; 4: WM_COMMAND to the parent of
  // the control notifyTarget). Nothing reaches the application once notifications are off.
  void PostOneDocumentMessage(platform::win::UINT message, platform::win::WPARAM wparam,
                              platform::win::LPARAM lparam);

  // Whether a MICR status back (callback or window) is registered.
  bool HasMicrStatusBack();

  // The run's worker thread: joins the last one, then starts `body`; false when no thread can
  // be started.
  bool LaunchRunThread(std::function<void()> body);
  void JoinRunThread();
  bool OnRunThread() const { return runThreadId_ == std::this_thread::get_id(); }
  // Whether the calling thread is the one the worker waits for in a status back (a callback
  // runs on the worker; a window's handler on the window's thread).
  bool HandlingStatusBack();
  // Set while a one-document run waits for continue (code 1) after a multiple feed.
  bool awaitingContinue() const { return awaitingContinue_; }
  void set_awaitingContinue(bool v) { awaitingContinue_ = v; }
  TraceLog* trace() const { return trace_; }
  platform::win::Event& runFinished() { return runFinished_; }
  std::mutex& runLock() { return runLock_; }

  // Recover-from-error: 0, ERR_ACCESS when the device core refuses, ERR_TIMEOUT when the error
  // does not clear within 5 seconds.
  std::int32_t CancelError();

 private:
  void Release();
  void UnregisterSinks();

  const std::int32_t handle_;
  int imageStoreMode_ = -1;
  std::unique_ptr<ImageStore> imageStore_;
  TraceLog* trace_;
  std::unique_ptr<DeviceSettings> settings_;
  std::unique_ptr<DocumentList> documents_;
  std::unique_ptr<StatusMonitor> monitor_;
  HiveAccessStore* settingsStore_ = nullptr;
  ModuleHandle settingsModule_ = 0;
  EngineHubDevice* deviceCore_ = nullptr;
  ModuleHandle engineModule_ = 0;
  std::unique_ptr<CodeLineReader> codeLineReader_;
  std::int32_t eventSinkId_ = 0, statusSinkId_ = 0, linkSinkId_ = 0;
  bool eventRegistered_ = false, statusRegistered_ = false, linkRegistered_ = false;
  bool storeOpen_ = false;
  bool coreOpen_ = false;

  std::mutex statusBackLock_;
  MicrStatusCallback micrCallback_ = nullptr;
  platform::win::HWND statusWindow_ = 0;
  std::int32_t* transactionVariable_ = nullptr;
  std::uint16_t* statusVariable_ = nullptr;
  std::uint16_t* detailVariable_ = nullptr;
  platform::win::Event runFinished_;
  std::mutex runLock_;
  std::thread runThread_;
  std::thread retiredThread_;  // the last run's worker, still sending its final status back
  std::atomic<std::thread::id> runThreadId_{};
  std::atomic<bool> awaitingContinue_{false};
  std::atomic<bool> inStatusBack_{false};
};

// The device core's result as the API reports it.
std::int32_t MapCoreResult(std::int32_t code, bool at_open);

}  // namespace chequeapi
