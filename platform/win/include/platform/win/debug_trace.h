// The debugger-output stand-in: where components send their one-line debug traces.
//
// Off by default. The environment variable KJ_DEBUG_TRACE chooses the sink for each line:
// "stderr" or "syslog" (anything else is off). A test captures lines with ScopedTraceCapture,
// which overrides the sink while it lives. Lines are passed on as they are; callers never hand
// secrets to it.
//
// Thread safety: OutputDebugString may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::win {

void OutputDebugString(std::string_view line);

// Collects every line written while it lives (one capture at a time per process).
class ScopedTraceCapture {
 public:
  ScopedTraceCapture();
  ~ScopedTraceCapture();
  ScopedTraceCapture(const ScopedTraceCapture&) = delete;
  ScopedTraceCapture& operator=(const ScopedTraceCapture&) = delete;

  std::vector<std::string> lines() const;
  void Append(std::string_view line);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace platform::win
