// TraceLog: ChequeApi's trace file, one per process, shared by every handle.
//
// The file lives under the all-users profile in "\VORLA\BANK\QK-R4200\Trace" (the folder is not
// created: without it tracing stays off). It is rolled once, when it is opened and larger than
// its limit; after that it grows for the life of the library. Each line is the local time
// "YYYYMMDDhhmmss.mmm,", the record text and CR LF, written with one write call.
//
// The record dumps build text only; the MICR dump masks the account number and every digit of
// the code line but the last four, so no trace line carries a full account number.
//
// Thread safety: Write from any thread; lines of different threads never interleave.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace chequeapi {

class TraceLog {
 public:
  // An empty name becomes "QK-R4200DriverTrace.log", a limit of 0 becomes 10 (megabytes).
  // Nothing when the file cannot be opened (or rolled).
  static std::unique_ptr<TraceLog> Open(std::string_view file_name, std::uint32_t limit_mb);
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  void Write(std::string_view record);
  const std::string& path() const { return path_; }

 private:
  TraceLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  std::mutex mu_;
};

// "%08X".
std::string Hex8(std::uint32_t value);
// The calling thread's id as eight upper-case hexadecimal digits.
std::string ThreadText();

// The dump of an MF record for the function code it was given with; `after` adds the fields the
// call wrote. Missing, clear and get-default records (before the call) show as zeroed records.
std::string DumpMfRecord(const void* record, std::uint32_t function, bool after);
// The print settings of a print record (three texts, attributes, fonts, sizes).
std::string DumpPrintSettings(const std::string texts[3], const std::uint32_t attributes[3],
                              const std::uint16_t fonts[3], const std::uint16_t sizes[3]);
// Account data as the trace may show it: every digit but the last four masked with '*'.
std::string MaskDigits(std::string_view text);

}  // namespace chequeapi
