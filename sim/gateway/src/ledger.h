// The simulated gateway's books: the rules, the transactions, the stored records, and what a
// request does to them. Free of HTTP: the server turns each wire format into Fields and each
// result back into its wire format.
//
// Thread safety: every member locks; the server calls it from several threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/gateway/simulator.h"

namespace sim::gateway {

// Request fields by the SOAP request element names (GatewayUserName, CCNumber, Velt_ID, ...), in
// the order received. Names are case-sensitive, as the gateway's are: "GatewayUsername" is not
// "GatewayUserName".
using Fields = std::vector<std::pair<std::string, std::string>>;
std::string Get(const Fields& fields, std::string_view name);
bool Has(const Fields& fields, std::string_view name);

// The longest value the gateway takes for a field of that name.
std::size_t FieldLimit(std::string_view name);
// Why the gateway refuses a request's fields before it reads them: a name given twice, or a
// value longer than FieldLimit; empty when it takes them.
std::string RefusedFields(const Fields& fields);
// Renames the capitalised Velt elements (VELT_ID, VELT_Action) to Velt_ID and Velt_Action; says
// why the request is refused when it mixes Velt and Customer_Vault elements, else empty.
std::string NormaliseVocabulary(Fields& fields);

// What one transaction request came to, in the reply fields of the SOAP result.
struct Outcome {
  std::string status_code;  // "1" approved, "2" declined, "3" error
  std::string status_msg;
  std::string trans_id, auth_code, avs_code, avs_msg, cvv_code, cvv_msg, order_id;
  std::string vault_id;
  bool velt_vocabulary = false;  // the request used Velt_ names: reply VELT_ID
  std::string type;              // the transaction type as requested
};

class Ledger {
 public:
  Ledger(std::uint64_t first_transaction_id, std::uint64_t first_stored_record_id);

  void SetRules(Rules rules);
  Rules rules() const;
  void SetTime(CivilTime t);
  void ClearTime();

  // A sale, authorisation, credit, void or stored-record change.
  Outcome Process(const Fields& request);

  // True when the credentials name a known merchant (none when no accounts are set, unless
  // Rules::any_credentials). An empty
  // api_key or account_number of the account is not compared.
  bool CheckCredentials(const std::string& user, const std::string& password,
                        const std::string* api_key, const std::string* account_number) const;

  // The query endpoint's reply text (form fields username, password, start_date, end_date,
  // report_type).
  std::string QueryReply(const Fields& form) const;
  // The transaction list of the TransactionAPI operation as XML text (before it is escaped into
  // the result element), or an error text.
  std::string TransactionApiList(const Fields& request) const;
  // The card-data fetch reply (form fields username, password, transaction_id, key).
  std::string FetchCardReply(const Fields& form) const;

  // The history as a history file (card and account numbers masked), and seeding from one
  // (added to what is held). Seeding checks the whole text before it adds anything and throws
  // std::invalid_argument, naming the line, for anything it does not take.
  std::string DumpHistory() const;
  void SeedHistory(std::string_view text);

  // The fault set for `operation` when it applies to a request with this body (its match),
  // counting it against its times; nothing when none applies.
  std::optional<EndpointFault> TakeFault(const std::string& operation, std::string_view body);

  std::string Settle(const std::string& processor_batch_id);
  bool ReturnCheck(const std::string& transaction_id);

  std::vector<Transaction> Transactions() const;
  std::optional<Transaction> FindTransaction(const std::string& id) const;
  std::optional<StoredRecord> FindStoredRecord(const std::string& id) const;
  // Seeds a stored record made elsewhere (a merchant's existing customers); throws
  // std::invalid_argument for an id that is empty, not all digits, or taken.
  void AddStoredRecord(StoredRecord record);

 private:
  CivilTime NowLocked() const;
  bool CredentialsLocked(const std::string& user, const std::string& password,
                         const std::string* api_key, const std::string* account_number) const;
  Transaction* FindLocked(const std::string& id);
  // An earlier transaction the request would repeat within the duplicate window: the same
  // merchant, type, payment (PaymentKey) and amount, no order id telling them apart.
  const Transaction* DuplicateLocked(const std::string& user, const std::string& type,
                                     const std::string& payment_key, const std::string& amount,
                                     const std::string& order_id, const CivilTime& now) const;

  mutable std::mutex mu_;
  Rules rules_;
  std::optional<CivilTime> fixed_time_;
  std::uint64_t next_transaction_id_;
  std::uint64_t next_stored_record_id_;
  std::uint64_t next_batch_id_ = 1;
  std::uint64_t auth_counter_ = 0;
  std::vector<Transaction> transactions_;
  std::vector<StoredRecord> records_;
};

// YYYYMMDDhhmmss.
std::string Stamp14Of(const CivilTime& t);
// Digits with a point and two decimals ("10.00").
bool IsAmount(std::string_view text);

// The query endpoint's error reply.
std::string QueryErrorReply(const std::string& text);

// Parses a form body (name=value pairs joined by "&", form-URL-encoded) into fields under their
// form names, in order.
Fields ParseForm(std::string_view body);
// Maps the form-post names of the transact endpoint to the SOAP request element names.
Fields FormToRequest(const Fields& form);

// Texts of the AVS and CVV codes, as the gateway's replies carry them.
std::string AvsText(const std::string& code);
std::string CvvText(const std::string& code);

// The last four characters, the rest as "x": how card and account numbers leave the gateway
// except through the card-data fetch.
std::string Mask(const std::string& number);

// Reads a date as the gateway's TransactionAPI does: "M/D/YYYY" or "M/D/YY" with an optional
// time "h:mm[:ss]" and "AM"/"PM", or "YYYY-MM-DD"; nullopt when it is none of these.
std::optional<CivilTime> ParseUserDate(std::string_view text);
// Reads a 14-digit YYYYMMDDhhmmss stamp; nullopt when it is not one or names no real time.
std::optional<CivilTime> ParseStamp(std::string_view text);

}  // namespace sim::gateway
