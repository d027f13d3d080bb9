// The application's bookkeeping behind the request processor: one handler per verb, generic
// over the schema, with the few rules each kind of transaction adds (balances, applied
// payments, deposits, credits). Private to the simulator; Company serialises calls.
#pragma once

#include <chrono>
#include <string>

#include "platform/sdk/message_set.h"
#include "sim/tessaro/company.h"
#include "store.h"

namespace sim::tessaro {

class Engine {
 public:
  explicit Engine(const std::string& path);

  // Answers one request. A refused request answers a status, never raises; a failure of the
  // company file itself raises std::runtime_error.
  platform::sdk::Response Handle(const platform::sdk::Request& request);

  std::vector<Subscription> Subscriptions();
  std::string Dump();

  void set_today(std::chrono::year_month_day today) { today_ = today; }
  void set_field_limits(const FieldLimits& limits) { limits_ = limits; }
  Store& store() { return store_; }

 private:
  using Record = platform::sdk::Record;
  using Request = platform::sdk::Request;
  using Response = platform::sdk::Response;

  Response Query(const Request& rq);
  Response Add(const Request& rq);
  Response Mod(const Request& rq);
  Response Void(const Request& rq);
  Response Delete(const Request& rq);
  Response Display(const Request& rq);
  Response DataExtMod(const Request& rq);
  Response DataExtDefAdd(const Request& rq);
  Response SubscriptionAdd(const Request& rq);
  Response SubscriptionDel(const Request& rq);

  std::vector<Record> WaitingPayments();
  std::vector<Record> DataExtDefs();
  std::optional<StoredRecord> FindList(std::string_view kind, std::string_view name);
  std::optional<StoredRecord> FindByRef(std::string_view field, const Record& ref);
  void ResolveRefs(Record& record);
  void AdjustBalance(const Record& ref, std::string_view kind, std::int64_t cents);
  void ApplyPayment(Record& payment, const std::string& payment_id);
  void ReverseEffects(StoredRecord& stored);
  std::string NewListId();
  std::string NewTxnId();
  std::string NewEditSequence();
  std::string Now() const;
  std::string Today() const;

  void CheckLengths(const Record& record) const;

  Store store_;
  std::chrono::year_month_day today_;
  FieldLimits limits_;
};

}  // namespace sim::tessaro
