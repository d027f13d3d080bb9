// The error reporter, the audit trail, the request/response dump and the development trace, and
// where a company's files go (its log folder). Line formats: log_format.h.
//
//   ReportError      message box (always), then error_log.txt when the company's LogErrors is on
//   LogError         the same line in error_log.txt, without the box
//   WriteVerboseLog  error_log.txt when VerboseLog is on (number 0 and the caller's label)
//   WriteAuditLog    padss.txt, always
//   WriteTrace       orkj_log.txt in the default log folder, only in builds with the trace on
//
// None of them raises or reports its own failures: a line that cannot be written is lost. The
// loggers never create a folder. Card numbers in any line or message box are masked to their
// last four digits; callers mask account numbers (kj::MaskSecret) and never pass passwords.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace a_GlobalFunctions {

void ReportError(const std::string& message, const std::string& company, std::int32_t number,
                 const std::string& source);
void LogError(const std::string& message, const std::string& company, std::int32_t number,
              const std::string& source);
void WriteVerboseLog(const std::string& text, const std::string& company, std::int32_t number,
                     const std::string& source);
// The two halves of WriteVerboseLog, for a caller that dumps a request and its reply: the flag is
// read once for both, and a dump that is off costs no text. VerboseLogWanted never raises (a
// failed read is off); AppendVerboseLog writes without asking.
bool VerboseLogWanted(const std::string& company);
void AppendVerboseLog(const std::string& text, const std::string& company, std::int32_t number,
                      const std::string& source);
void WriteAuditLog(const std::string& company, const std::string& user,
                   const std::string& event_type, const std::string& result,
                   const std::string& origin, const std::string& affected_object);
void WriteTrace(const std::string& text, const std::string& company);

// The company's log folder without a closing backslash: its LogDir setting, else the default.
std::string LookupLogDir(const std::string& company);
// %ALLUSERSPROFILE% (a restricted build: %USERPROFILE%), "\Application Data\", the folder
// brand, "\", the brand and " KJ\Logs": a Windows-style text (ToNativePath makes it native).
std::string DefaultLogDir();
std::string DefaultLogDirFor(std::string_view app_version);

}  // namespace a_GlobalFunctions

namespace kj {

// The handler convention of every procedure with a handler of its own: reports
// "<object> - Encountered error on <procedure>: <description>" with the error's number and
// source for the company. Call it from a catch block with std::current_exception(). Inside
// postings that met a stalled application (PostingsWatch) the line is logged without a box.
void ReportHandledError(std::string_view object_name, std::string_view procedure,
                        const std::string& company, const std::exception_ptr& error);

// Appends one trace line to orkj_log.txt in `default_log_dir` (what WriteTrace does when the
// build's trace is on).
void WriteTraceLine(const std::string& default_log_dir, const std::string& text);

}  // namespace kj
