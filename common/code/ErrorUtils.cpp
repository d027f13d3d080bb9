#include "kvxcommon/ErrorUtils.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/win/debug_trace.h"
#include "platform/win/thread_id.h"

namespace ErrorUtils {

namespace {

// The tag is published as a pointer to an immutable copy. Old copies are kept for the process's
// life: a module sets its tag a handful of times, and a reader on another thread may still hold one.
std::atomic<const std::string*> g_tag{nullptr};
std::mutex g_tag_owner_mu;

std::deque<std::string>& TagCopies() {
  static auto* copies = new std::deque<std::string>();  // outlives every static destructor
  return *copies;
}

std::string FormatMessage(const char* format, va_list args) {
  char buffer[kTraceBufferSize];
  int n = std::vsnprintf(buffer, kFormatLimit + 1, format, args);
  std::size_t len = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), kFormatLimit);
  if (len + 1 < kTraceBufferSize) buffer[len++] = '\n';
  return std::string(buffer, len);
}

std::string BuildLine(const std::string& message) {
  const std::string* tag = g_tag.load(std::memory_order_acquire);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "(%u)", static_cast<unsigned>(platform::win::GetCurrentThreadId()));
  std::string line;
  line.reserve(sizeof prefix + (tag != nullptr ? tag->size() : 0) + 2 + message.size());
  line.append(prefix);
  if (tag != nullptr) line.append(*tag);
  line.append(": ");
  line.append(message);
  return line;
}

}  // namespace

void SetTraceModule(std::string_view tag) {
  const std::string* current = g_tag.load(std::memory_order_acquire);
  if (current != nullptr && *current == tag) return;
  std::lock_guard guard(g_tag_owner_mu);
  TagCopies().emplace_back(tag);
  g_tag.store(&TagCopies().back(), std::memory_order_release);
}

std::string TraceModule() {
  const std::string* tag = g_tag.load(std::memory_order_acquire);
  return tag == nullptr ? std::string() : *tag;
}

void TraceV(const char* format, va_list args) {
  try {
    platform::win::OutputDebugString(BuildLine(FormatMessage(format, args)));
  } catch (...) {
    // Tracing never fails towards its caller; a line that cannot be built is dropped.
  }
}

void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceV(format, args);
  va_end(args);
}

void TraceErrorRaised(const char* file, uint32_t rc, int line) {
  Trace("***ERROR: Error raised at line %d of %s, rc=0x%x\n", line, file,
        rc);
}

void TraceErrorRaised(const char* message, const char* file, uint32_t rc,
                      int line) {
  Trace("***ERROR: %s: Error raised at line %d of %s, rc=0x%x\n", message,
        line, file, rc);
}

void TraceComErrorRaised(const char* file, uint32_t rc, const char* more_info,
                         int line) {
  Trace("***ERROR: COM error raised at line %d of %s, rc=0x%x.\n More Info: %s\n",
        line, file, rc, more_info);
}

void TraceUnknownError(const char* file, int line) {
  Trace("***ERROR: Unknown error raised at line %d of %s.\n", line, file);
}

void TraceAssertionFailed(const char* file, uint32_t rrc, int line) {
  Trace("Assertion failed at line %d of %s, rrc=0x%x\n", line, file, rrc);
}

void TraceAssertionFailed(const char* message, const char* file, uint32_t rc,
                          int line) {
  Trace("%s: Assertion failed at line %d of %s, rc=0x%x\n", message, line,
        file, rc);
}

void TraceAssertionFailedRc(const char* file, uint32_t rc, int line) {
  Trace("Assertion failed at line %d of %s, rc=0x%x\n", line, file, rc);
}

std::string ComErrorMessage(uint32_t result) {
  char text[64];
  if (result >= 0x80040200u && result <= 0x8004FFFFu) {
    std::snprintf(text, sizeof text, "IDispatch error #%d", static_cast<int>(result - 0x80040200u));
  } else {
    std::snprintf(text, sizeof text, "Unknown error 0x%0X", result);
  }
  return text;
}

}  // namespace ErrorUtils

