// BatchLogCSV: the log of one batch run, "<company>_<YYYYMMDD>_<hhmmss>.csv" in the company's
// log folder. A header line, then one line per charged customer (or paid vendor bill): twelve
// fields, each followed by ",", every line ended by CR LF, in the ANSI code page. The customer
// and vendor runs write the same shape and differ only in what BatchLogFormat holds.
//
// The batch report viewer splits a line at every comma, so a field never holds a comma, CR or
// LF (they are dropped). A run never overwrites an earlier run's log: the file is created
// exclusively, and a name already taken gets "_2", "_3"... before ".csv".
//
// The file stays open for the run (the object and its copies share it; the last one closes it)
// and each line goes out in one write at its end (O_APPEND), so a run that stops, even a killed
// program, keeps every line written. Lines are not synced one by one: the side database, which
// is synced at every commit, is the record of each charge that survives a power cut; the log is
// synced once, when it is closed.
// Not thread-safe; one run owns its log.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/log_format.h"

namespace kj::batch {

inline constexpr std::string_view kBatchLogHeader =
    "Customer Name, Preferred Method of Payment, Amount, Vault ID, Status Code, Status Message, "
    "Transaction ID, Auth Code, AVS Code, AVS Msg, CVV2 Code, CVV2 Message";

// What differs between the customer and the vendor run's logs.
struct BatchLogFormat {
  std::string_view header;
  std::string_view name_drop;  // what the first field loses besides commas and line breaks
  const char* source;          // the form a failure to create the file is reported under
};
inline constexpr BatchLogFormat kCustomerBatchLog{kBatchLogHeader, "'", "BatchForm"};

// The fields of one line, as the run has them; the writer cleans them.
struct BatchLogLine {
  std::string customer;  // the customer's (or vendor's) name; see BatchLogFormat::name_drop
  std::string method;
  std::string amount;  // "$" and "#" dropped as well
  std::string vault_id;
  std::string status_code;
  std::string status_msg;
  std::string trans_id;
  std::string auth_code;
  std::string avs_code;
  std::string avs_msg;
  std::string cvv2_code;
  std::string cvv2_msg;
};

// "<company>_<year><MM><DD>_<hh><mm><ss>.csv".
std::string BatchLogFileName(const std::string& company, const LogDateTime& t);

// The line as written, without its CR LF.
std::string FormatBatchLogLine(const BatchLogLine& line,
                               const BatchLogFormat& format = kCustomerBatchLog);

class BatchLogCSV {
 public:
  // Creates the file with its header in `folder` (a Windows-style path, as LookupLogDir gives
  // it). Throws kj::AppError when no file could be created.
  static BatchLogCSV Create(const std::string& folder, const std::string& company,
                            const LogDateTime& started,
                            const BatchLogFormat& format = kCustomerBatchLog);

  // The folder, "\" and the file name: what the run's last message names.
  const std::string& path() const { return path_; }
  const std::string& file_name() const { return file_name_; }

  // Appends one line; false when it could not be written (the run goes on without it).
  bool Append(const BatchLogLine& line) const;

 private:
  class File;
  BatchLogCSV(std::string path, std::string file_name, std::shared_ptr<const File> file,
              const BatchLogFormat& format)
      : path_(std::move(path)),
        file_name_(std::move(file_name)),
        file_(std::move(file)),
        format_(format) {}
  std::string path_;
  std::string file_name_;
  std::shared_ptr<const File> file_;
  BatchLogFormat format_;
};

}  // namespace kj::batch
