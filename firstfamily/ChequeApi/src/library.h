// ChequeApiLibrary: the one library object of the process, made when the library is loaded and
// destroyed when it is unloaded. It decides tracing once at start-up (through the settings
// module) and keeps the open handles.
//
// Handles are issued as the highest handle so far + 1 and never issued twice while the library
// stays loaded. Thread safety: the handle operations take the table lock for their own run;
// a session found is used after the lock is released.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "trace_log.h"

namespace chequeapi {

class DeviceSession;

class ChequeApiLibrary {
 public:
  ChequeApiLibrary();  // start-up
  ~ChequeApiLibrary();  // shut-down: every open handle is closed in list order
  ChequeApiLibrary(const ChequeApiLibrary&) = delete;
  ChequeApiLibrary& operator=(const ChequeApiLibrary&) = delete;

  std::int32_t NextHandle() const;
  std::int32_t Add(std::int32_t handle, std::shared_ptr<DeviceSession> session);
  std::shared_ptr<DeviceSession> Find(std::int32_t handle) const;
  std::int32_t Remove(std::int32_t handle);
  bool AnyOpen() const;
  // The image store for sessions opened from now on: mode 0 (memory) or 1 (files).
  // ERR_ENABLE while any handle is open.
  std::int32_t EnableImageStore(int mode);
  // -1 while the image store is not enabled, else its mode.
  int imageStoreMode() const;
  void CloseAll();

  TraceLog* trace() const { return trace_.get(); }
  const std::string& libraryVersion() const { return libraryVersion_; }

 private:
  struct HandleEntry {
    std::int32_t handle;
    std::shared_ptr<DeviceSession> session;
  };
  void ReadTraceSettings();

  mutable std::mutex tableLock_;
  std::int32_t highestHandle_ = 0;
  std::list<HandleEntry> handles_;
  int imageStoreMode_ = -1;
  std::unique_ptr<TraceLog> trace_;
  std::string libraryVersion_;
};

// The library object; exists from load to unload.
ChequeApiLibrary& Library();

}  // namespace chequeapi
