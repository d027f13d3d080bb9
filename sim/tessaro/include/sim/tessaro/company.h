// The simulated accounting application: one company file (a SQLite database) and the request
// processor that answers the SDK's message sets against it.
//
// Records of every kind in the SDK schema are kept in one table, each as its returned-record
// XML with its id, kind, edit sequence, full name and reference number in columns; queries,
// adds, changes, voids and deletes follow the application's bookkeeping (balances, applied
// payments, deposits, credits). Data-extension names compare without case.
//
// Tests steer it: InjectLocked(n) answers the next n requests with status 3170 (record locked),
// FailNext(n, ...) answers them with a chosen status, RefuseNextOf(kind, n, ...) answers only the
// next n requests of one kind with it (the others are handled as usual), RaiseNext(n) makes the
// next n executions fail as a broken SDK call would; journal() lists every request received. Texts longer than the
// application takes (FieldLimits) are refused as the application refuses them.
//
// A Company is shared by the processors it hands out (one per session manager) and by the
// host's connections; all members lock, so any thread may call them.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sdk/message_set.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/schema.h"

namespace sim::tessaro {

class Engine;

struct JournalLine {
  std::string request;       // the request's element stem, e.g. "CustomerQuery"
  int status_code = 0;
  std::string request_xml;   // the request's message set as received, secrets masked
};

struct Subscription {
  std::string subscriber_id;
  int type = 0;              // values::kSubscriptionTypeMenu or kSubscriptionTypeCompanyFile
  std::string callback_prog_id;
  std::string callback_app_name;
  std::vector<std::string> menu_tags;     // menu subscriptions
  std::vector<int> company_file_operations;  // company-file event subscriptions
};

inline constexpr int kSubscriptionTypeCompanyFile = 1;

// The longest texts the application takes in a field (the SDK's table); an add or change with a
// longer text is refused with kStatusStringTooLong and changes nothing.
using FieldLimits = platform::sdk::TextLimits;

inline constexpr int kStatusStringTooLong = 3070;

class Company : public std::enable_shared_from_this<Company> {
 public:
  // Opens (creating when new) the company file at `path`; ":memory:" keeps it in memory.
  // `reported_path` is the company-file path the application reports in menu events (by
  // default `path`).
  static std::shared_ptr<Company> Open(const std::string& path, std::string reported_path = {});
  ~Company();
  Company(const Company&) = delete;
  Company& operator=(const Company&) = delete;

  const std::string& reported_path() const { return reported_path_; }

  // Answers one message set (XML in, XML out) or one subscription message set.
  std::string ProcessXml(const std::string& request_xml);
  std::string ProcessSubscriptionXml(const std::string& request_xml);
  platform::sdk::MsgSetResponse Process(const platform::sdk::MsgSetRequest& set);

  // Loads a fixture: a message set of add requests (our XML). Raises std::runtime_error naming
  // the first request that was refused.
  void LoadFixture(const std::string& request_xml);

  // Processors for session managers (one per manager) and a factory that makes them.
  std::unique_ptr<platform::sdk::RequestProcessor> Connect();
  platform::sdk::ProcessorFactory Factory();

  // Fault injection.
  void InjectLocked(int count);
  void FailNext(int count, int status_code, std::string message);
  void RefuseNextOf(platform::sdk::RequestKind kind, int count, int status_code,
                    std::string message);
  void RaiseNext(int count, std::string description);
  void RefuseConnections(bool refuse);
  // Puts other field-length limits in place (FieldLimits{} restores the application's).
  void SetFieldLimits(FieldLimits limits);

  // What was received, oldest first; and how many connections and sessions were opened.
  std::vector<JournalLine> journal() const;
  void ClearJournal();
  int connections_opened() const;
  int sessions_begun() const;

  std::vector<Subscription> subscriptions() const;

  // Every record of the company file as one XML document, secrets masked.
  std::string Dump() const;

  // The date the application takes as today (new transactions without a date); tests fix it.
  void set_today(std::chrono::year_month_day today);

 private:
  friend class SimProcessor;
  explicit Company(std::string reported_path);

  void CountConnection();
  void CountSession();
  bool refusing() const;

  mutable std::mutex mu_;
  std::string reported_path_;
  std::unique_ptr<Engine> engine_;
  std::vector<JournalLine> journal_;
  int locked_ = 0;
  int fail_count_ = 0;
  int fail_status_ = 0;
  std::string fail_message_;
  std::optional<platform::sdk::RequestKind> refuse_kind_;
  int refuse_kind_count_ = 0;
  int refuse_kind_status_ = 0;
  std::string refuse_kind_message_;
  int raise_count_ = 0;
  std::string raise_description_;
  bool refuse_ = false;
  int connections_ = 0;
  int sessions_ = 0;
};

}  // namespace sim::tessaro
