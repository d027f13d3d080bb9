#include "app/shell/logs.h"

#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/log_format.h"
#include "app/shell/postings_watch.h"
#include "app/shell/program_ui.h"
#include "app/shell/secret_mask.h"
#include "app/shell/settings.h"
#include "platform/win/known_folders.h"

namespace a_GlobalFunctions {

namespace {

std::filesystem::path LogFile(const std::string& folder, std::string_view file) {
  // The folder text has no closing separator; the file name follows after a backslash.
  return platform::win::ToNativePath(folder + "\\" + std::string(file));
}

}  // namespace

void ReportError(const std::string& message, const std::string& company, std::int32_t number,
                 const std::string& source) {
  try {
    kj::ProgramMsgBox(kj::ScrubCardNumbers(message), kj::kOkOnly, BrandName() + " KJ");
  } catch (...) {
    // Showing the message is best effort; the log line still follows.
  }
  LogError(message, company, number, source);
}

void LogError(const std::string& message, const std::string& company, std::int32_t number,
              const std::string& source) {
  try {
    if (!LookupLogErrors(company)) return;
    kj::AppendLogLine(LogFile(LookupLogDir(company), kj::kErrorLogFile), kj::kErrorLogHeader,
                      kj::ErrorLogLine(kj::LogNow(), number, source, message));
  } catch (...) {
    // A failure while reporting is not reported again.
  }
}

void WriteVerboseLog(const std::string& text, const std::string& company, std::int32_t number,
                     const std::string& source) {
  if (VerboseLogWanted(company)) AppendVerboseLog(text, company, number, source);
}

bool VerboseLogWanted(const std::string& company) {
  try {
    return LookupVerboseLog(company);
  } catch (...) {
    return false;
  }
}

void AppendVerboseLog(const std::string& text, const std::string& company, std::int32_t number,
                      const std::string& source) {
  try {
    kj::AppendLogLine(LogFile(LookupLogDir(company), kj::kErrorLogFile), kj::kErrorLogHeader,
                      kj::ErrorLogLine(kj::LogNow(), number, source, text));
  } catch (...) {
  }
}

void WriteAuditLog(const std::string& company, const std::string& user,
                   const std::string& event_type, const std::string& result,
                   const std::string& origin, const std::string& affected_object) {
  try {
    kj::AppendLogLine(LogFile(LookupLogDir(company), kj::kAuditLogFile), kj::kAuditLogHeader,
                      kj::AuditLogLine(kj::LogNow(), user, event_type, result, origin,
                                       affected_object));
  } catch (...) {
  }
}

void WriteTrace(const std::string& text, const std::string& /*company*/) {
  if (!IsTraceOn()) return;
  kj::WriteTraceLine(DefaultLogDir(), text);
}

std::string LookupLogDir(const std::string& company) {
  std::string dir = ReadCompanySetting(company, "LogDir");
  if (!dir.empty()) return dir;
  return DefaultLogDir();
}

std::string DefaultLogDirFor(std::string_view app_version) {
  const char* profile = IsRestrictedVersion(app_version) ? "USERPROFILE" : "ALLUSERSPROFILE";
  return platform::win::GetEnvironmentVariable(profile) + "\\Application Data\\" +
         FolderBrandName() + "\\" + BrandName() + " KJ\\Logs";
}

std::string DefaultLogDir() { return DefaultLogDirFor(AppVersion()); }

}  // namespace a_GlobalFunctions

namespace kj {

void ReportHandledError(std::string_view object_name, std::string_view procedure,
                        const std::string& company, const std::exception_ptr& error) {
  const AppError err = AppErrorFrom(error);
  // Postings that met a stalled application end with one box of their caller's.
  const auto report = PostingsWatch::CurrentStalled() ? &a_GlobalFunctions::LogError
                                                      : &a_GlobalFunctions::ReportError;
  report(std::string(object_name) + " - Encountered error on " +
                                     std::string(procedure) + ": " + err.description(),
                                 company, err.number(), err.source());
}

void WriteTraceLine(const std::string& default_log_dir, const std::string& text) {
  try {
    AppendLogLine(platform::win::ToNativePath(default_log_dir + "\\" + std::string(kTraceLogFile)),
                  "", TraceLogLine(LogNow(), text));
  } catch (...) {
  }
}

}  // namespace kj
