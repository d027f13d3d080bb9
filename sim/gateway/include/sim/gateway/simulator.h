// A simulated payment gateway on loopback HTTPS.
//
// It serves what the program sends to the gateway, on one port for all hosts:
//   POST /kelapi/rox.asmx              SOAP ProcessTransaction and TransactionAPI
//   POST /kelapi/GatewayUtilities.asmx SOAP CredentialCheck
//   POST /api/transact.php             form-post transaction
//   POST /api/query.php                transaction query (also the report query of the
//                                      credential check)
//   POST /api/fetch_full.php           card-data fetch
// The SOAP operation is chosen by the SOAPAction header ("https://<host>/kelapi/<Operation>",
// quotes allowed) and must match the operation element of the body, whose namespace must be
// "https://<host>/kelapi/"; anything else is answered with a SOAP fault (HTTP 500), as a real
// SOAP service does, and so is a body that is not well-formed XML.
//
// It approves or declines by Rules (credentials, card numbers, check accounts, amounts), gives
// transaction ids, authorisation codes, AVS and CVV codes and stored-record ids, keeps every
// transaction (declined ones too) for the query endpoints, and records the latest requests
// (Options::max_recorded_requests of them) with their secrets masked.
//
// It is as strict as the real gateway: element and field names are case-sensitive, a field given
// twice or longer than the gateway takes is refused (STATUS_CODE 3, or the endpoint's error
// reply), a request body over Options::max_request_bytes is refused with HTTP 413, and a body
// with a Content-Encoding (compressed) with HTTP 415.
//
// The certificate is made when the simulator starts: a fresh certificate authority and a server
// certificate for "localhost" and 127.0.0.1. Clients trust it through ca_file() (for the
// program: KJ_HTTPS_CA_FILE); nothing turns certificate checks off.
//
// Threads: requests are served on the server's own threads; every public member may be called
// from any thread while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::gateway {

// A merchant account. Empty api_key or account_number are not checked.
struct Account {
  std::string username;
  std::string password;
  std::string api_key;         // TransactionAPIKey / APIKey of gateway kind QVZ
  std::string account_number;  // AccountNumber of gateway kind QVZ
};

// A point in the gateway's local time, to the second.
struct CivilTime {
  int year = 2026, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  // YYYYMMDDhhmmss as a number, for ordering.
  std::int64_t Stamp() const;
  friend auto operator<=>(const CivilTime& a, const CivilTime& b) {
    return a.Stamp() <=> b.Stamp();
  }
  friend bool operator==(const CivilTime& a, const CivilTime& b) { return a.Stamp() == b.Stamp(); }
};

// A reply put in place of every endpoint's own (a failing or misbehaving gateway).
struct CannedReply {
  int status = 200;
  std::string content_type = "text/html";
  std::string body;
};

// How one endpoint misbehaves. The endpoints are named by operation: "ProcessTransaction",
// "TransactionAPI", "CredentialCheck", "transact", "query", "fetch_full".
struct EndpointFault {
  std::chrono::milliseconds delay{0};  // before the reply, whatever it is
  // The request is acted on at once and its reply held this long: the charge stands at the
  // gateway (and in its lists) while the client still waits.
  std::chrono::milliseconds late{0};
  // No reply at all until the client gives up (or the simulator stops), at most hang_for.
  bool hang = false;
  std::chrono::milliseconds hang_for{std::chrono::minutes(5)};
  // The status line and headers, then the connection closes before any byte of the body.
  bool drop_connection = false;
  // The whole body announced (Content-Length), half of it sent, then the connection closes.
  bool truncate_body = false;
  // Half of the body sent, then nothing more (the connection held open, silent) until the client
  // gives up or hang_for passes (or the simulator stops), then the connection closes: a gateway
  // that stops answering in the middle of a reply.
  bool stall_midway = false;
  // After the request is taken: a body without end (chunks of blanks until the client gives up
  // or the simulator stops), or a header block of several hundred kilobytes before the body.
  bool endless_body = false;
  bool flood_headers = false;
  std::optional<int> http_status;  // this status with the endpoint's own body
  // The endpoint's own error reply with this text: STATUS_CODE 3 (ProcessTransaction), "ERROR: "
  // and the text as the list (TransactionAPI), error_response (query), response=3 (form posts),
  // a SOAP fault (CredentialCheck).
  std::optional<std::string> error_text;
  int times = -1;  // how many requests it spoils; 0 or less: every one
  // Only requests whose body holds this text are spoiled (and counted); empty: every one.
  std::string match;
};

// Reads a fault as the command line writes it: "OPERATION:ITEM,ITEM,..." with the items
// delay=MS, late=MS, hang, hang=MS, stall, stall=MS, drop, truncate, endless, flood, status=N,
// times=N, match=TEXT (no
// comma in it) and error=TEXT (last: the text runs to the end). Throws std::invalid_argument for
// anything else.
std::pair<std::string, EndpointFault> ParseFaultSpec(std::string_view spec);

struct Rules {
  // Known merchants. When there are none, no credentials pass, unless any_credentials is set: a
  // convenience of tests that do not look at credentials (the program kj_gateway_sim never sets
  // it; its merchants are its --account options).
  std::vector<Account> accounts;
  bool any_credentials = true;
  // Declined with status "2" (the transaction is kept, condition "failed").
  std::set<std::string> decline_card_numbers;
  std::set<std::string> decline_check_accounts;
  std::set<std::string> decline_amounts;            // compared as amounts: "5.00" equals "5"
  std::optional<std::string> decline_amounts_over;  // an amount above this one is declined
  // AVS and CVV codes given to approved card transactions; empty: derived from the request
  // (ZIP given: "Y", none: "0"; CVV given: "M", none: empty).
  std::string avs_code;
  std::string cvv_code;
  // The access key the card-data fetch requires; empty: none is required.
  std::string card_fetch_key;
  // Reply shape: line breaks and indentation between elements, and elements to leave out of the
  // ProcessTransaction result (TRANS_ID, STATUS_CODE, ...).
  bool pretty_replies = false;
  std::set<std::string> omit_reply_elements;
  std::optional<CannedReply> canned_reply;
  // Refused (STATUS_CODE 3) rather than declined: an amount above the merchant's limit.
  std::optional<std::string> max_amount;
  // The same payment again (merchant, type, card number or bank account, amount; a different
  // order id on both tells two orders apart) within this many seconds is refused as a
  // duplicate, as a gateway's default duplicate check does; 0: no window.
  std::int64_t duplicate_window_seconds = 60;
  // Transactions the query endpoint and TransactionAPI list twice.
  std::set<std::string> list_twice;
  // A long period without seeding it: TransactionAPI lists this many further approved sales after
  // the merchant's own transactions, made up as the reply is written (ids from
  // generated_first_id on, dated the list's start date at noon, 1,000 customers' names in turn,
  // about 1.8 KB each as sent). Such a list is sent as the real gateway sends a long reply: in
  // chunks as it is written (Transfer-Encoding: chunked), never whole in memory; a fault's drop
  // closes the connection before its first chunk, its truncate half-way through the list (inside a
  // transaction) without the last chunk, its stall there after its silence.
  std::size_t generated_list_transactions = 0;
  std::uint64_t generated_first_id = 8000000001;
  // By operation name (see EndpointFault).
  std::map<std::string, EndpointFault> faults;
};

struct RecordedRequest {
  std::uint64_t sequence = 0;  // 1 for the first request the simulator received, and so on
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as the server read them
  std::string body;       // as received, secrets masked (MaskedForRecord)
  std::string operation;  // "ProcessTransaction", "TransactionAPI", "CredentialCheck",
                          // "transact", "query", "fetch_full", or empty when unrecognised
  std::string Header(const std::string& name) const;  // first value, name without case
};

struct Action {
  // sale, auth, credit, offline, validate, capture, refund, void, settle, check_return
  std::string action_type;
  std::string amount;  // two decimals
  CivilTime date;
  bool success = true;
  std::string response_text;
  std::string batch_id;
  std::string processor_batch_id;
  std::string username;
};

struct Transaction {
  std::string transaction_id;
  std::string type;       // sale, auth, credit, offline, validate, refund
  std::string condition;  // pending, pendingsettlement, complete, canceled, failed
  std::string payment;    // creditcard or check
  std::string order_id, order_description, authorization_code;
  std::string avs_response, csc_response;
  std::string customer_vault_id;
  std::string refund_of;  // a refund: the transaction refunded
  std::string merchant;   // the account's user name
  // Billing and shipping as sent (first_name, last_name, company, address_1, ..., shipping_*).
  std::vector<std::pair<std::string, std::string>> contact;
  std::string cc_number;  // full number, kept for the card-data fetch only
  std::string cc_exp;
  std::string check_name, check_aba, check_account, account_holder_type, account_type, sec_code;
  std::vector<Action> actions;
  std::string Contact(const std::string& name) const;
};

struct StoredRecord {
  std::string id;
  std::string payment;  // creditcard or check
  std::string cc_number, cc_exp;
  std::string check_name, check_aba, check_account;
  std::vector<std::pair<std::string, std::string>> contact;
};

// A request body as the simulator records it: card and account numbers keep their last four
// characters, passwords, keys, CVV and track data show none. `path` tells a form body
// ("/api/...") from a SOAP one.
std::string MaskedForRecord(const std::string& path, const std::string& body);

struct Options {
  // The largest request body taken; check images make the largest requests (two images of a
  // few ten kilobytes each).
  std::size_t max_request_bytes = 2 * 1024 * 1024;
  // How many of the latest requests are kept for Requests() and RequestsAfter().
  std::size_t max_recorded_requests = 1000;
  std::string bind_address = "127.0.0.1";
  int port = 0;  // 0: any free port
  // Folder for the CA certificate file; empty: a fresh temporary folder, removed at the end.
  std::filesystem::path cert_dir;
  // Connections served at once; one more is closed at its start, as a gateway refuses a flood.
  std::size_t max_connections = 64;
  // A connection that sends nothing for this long (no handshake, request or next request) is
  // closed.
  std::chrono::milliseconds idle_timeout{5000};
  std::uint64_t first_transaction_id = 4000000001;
  std::uint64_t first_stored_record_id = 700000001;
};

class GatewaySimulator {
 public:
  // Starts serving; throws std::runtime_error when the port cannot be bound or the certificate
  // cannot be made.
  explicit GatewaySimulator(Options options = {});
  ~GatewaySimulator();  // stops
  GatewaySimulator(const GatewaySimulator&) = delete;
  GatewaySimulator& operator=(const GatewaySimulator&) = delete;

  void Stop();
  bool running() const;

  int port() const;
  // How many connections the gateway has taken from its listening queue (served or refused over
  // the limit).
  std::size_t connections_taken() const;
  // "localhost:<port>": the host the program's settings name (the certificate is for it).
  std::string host() const;
  std::string BaseUrl() const { return "https://" + host(); }
  // PEM file of the authority that signed the server certificate.
  const std::filesystem::path& ca_file() const;

  void SetRules(Rules rules);
  Rules rules() const;
  // The gateway's clock: the local time of the machine unless set; a set time stays until set
  // again or cleared.
  void SetTime(CivilTime t);
  void ClearTime();

  // The kept requests, oldest first.
  std::vector<RecordedRequest> Requests() const;
  // The kept requests whose sequence number is above `sequence`.
  std::vector<RecordedRequest> RequestsAfter(std::uint64_t sequence) const;
  void ClearRequests();
  std::vector<Transaction> Transactions() const;
  std::optional<Transaction> FindTransaction(const std::string& id) const;
  std::optional<StoredRecord> FindStoredRecord(const std::string& id) const;
  // Seeds a stored record (the demo company's customers' records); throws
  // std::invalid_argument for an id that is empty, not all digits, or taken.
  void AddStoredRecord(StoredRecord record);

  // The history file (see the README): SeedHistory adds its transactions and stored records
  // and throws std::invalid_argument, naming the line, for a file it does not take (nothing is
  // added then); DumpHistory writes the current state in the same form, card and account
  // numbers masked to their last four digits.
  void SeedHistory(std::string_view text);
  void SeedHistoryFile(const std::filesystem::path& file);
  std::string DumpHistory() const;

  // Settles every pending sale and credit: adds a "settle" action with a new batch id (and the
  // given processor batch id) and marks them complete. Returns the batch id.
  std::string Settle(const std::string& processor_batch_id = "");
  // Adds a "check_return" action to a check transaction; false when there is none of that id.
  bool ReturnCheck(const std::string& transaction_id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::gateway
