// The diagnostic line of the second scanner family and the texts its components trace on failure.
//
// Every line has the form "(<thread id>)<module tag>: <message>" and goes to the debugger output
// (platform::win::OutputDebugString); there are no log files. The module tag is one text per
// loaded module: each component links this code statically and sets its own tag, so two shared
// libraries in one process keep their own tags.
//
// Thread safety: any thread may trace at any time. Setting the tag from several threads at once
// is safe; a reader sees either the old or the new text, never a torn one.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace ErrorUtils {

// Size of the message buffer, and the most characters the formatter writes into it.
inline constexpr std::size_t kTraceBufferSize = 2000;
inline constexpr std::size_t kFormatLimit = 1024;

// Makes a copy of the text this module's tag for every later line.
void SetTraceModule(std::string_view tag);
std::string TraceModule();

// Formats one message (printf rules, cut at 1024 characters), appends a line feed and writes the
// line. Never fails towards the caller.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceV(const char* format, va_list args);

// The fixed failure texts traced around calls. `file` is the source unit's name as the build gives
// it; the line defaults to the caller's line (evaluated at the call site).
void TraceErrorRaised(const char* file, uint32_t rc,
                      int line = __builtin_LINE());
void TraceErrorRaised(const char* message, const char* file, uint32_t rc,
                      int line = __builtin_LINE());
void TraceComErrorRaised(const char* file, uint32_t rc, const char* more_info,
                         int line = __builtin_LINE());
void TraceUnknownError(const char* file,
                       int line = __builtin_LINE());
void TraceAssertionFailed(const char* file, uint32_t rrc,
                          int line = __builtin_LINE());
void TraceAssertionFailed(const char* message, const char* file, uint32_t rc,
                          int line = __builtin_LINE());
// "Assertion failed at line %d of %s, rc=0x%x\n": the scanner call wrappers' closing line.
void TraceAssertionFailedRc(const char* file, uint32_t rc, int line = __builtin_LINE());

// The "More Info" text of a COM result: the dispatch-error form for 0x80040200..0x8004FFFF, else
// the unknown-error form (this platform has no system message table to look results up in).
std::string ComErrorMessage(uint32_t result);

}  // namespace ErrorUtils

