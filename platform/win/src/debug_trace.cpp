#include "platform/win/debug_trace.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::win {

namespace {

enum class Sink { kOff, kStderr, kSyslog };

Sink SinkFromEnvironment() {
  const char* v = std::getenv("KJ_DEBUG_TRACE");
  if (v == nullptr) return Sink::kOff;
  if (std::strcmp(v, "stderr") == 0) return Sink::kStderr;
  if (std::strcmp(v, "syslog") == 0) return Sink::kSyslog;
  return Sink::kOff;
}

std::mutex g_mu;
ScopedTraceCapture* g_capture = nullptr;

}  // namespace

void OutputDebugString(std::string_view line) {
  {
    std::lock_guard guard(g_mu);
    if (g_capture != nullptr) {
      g_capture->Append(line);
      return;
    }
  }
  // Read for every line: a line costs far more than the look-up, and a test can switch sinks.
  switch (SinkFromEnvironment()) {
    case Sink::kOff:
      return;
    case Sink::kStderr: {
      std::string out(line);
      if (out.empty() || out.back() != '\n') out.push_back('\n');
      std::fwrite(out.data(), 1, out.size(), stderr);
      return;
    }
    case Sink::kSyslog:
      syslog(LOG_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
      return;
  }
}

ScopedTraceCapture::ScopedTraceCapture() {
  std::lock_guard guard(g_mu);
  g_capture = this;
}

ScopedTraceCapture::~ScopedTraceCapture() {
  std::lock_guard guard(g_mu);
  if (g_capture == this) g_capture = nullptr;
}

std::vector<std::string> ScopedTraceCapture::lines() const {
  std::lock_guard guard(mu_);
  return lines_;
}

void ScopedTraceCapture::Append(std::string_view line) {
  std::lock_guard guard(mu_);
  lines_.emplace_back(line);
}

}  // namespace platform::win
