// The gateway's transaction history for reconciliation and the authorisation import: the
// TransactionAPI operation (gateway kind QVZ) and the query endpoint's form post (the other
// kinds, and the authorisation import), handed to a GatewayHistoryWriter.
//
// A fetch hands on only a whole reply: a failed exchange, an HTTP status other than 200, a SOAP
// fault or a body that is empty or cut short is reported through the environment and nothing
// reaches the writer, so reconciliation never imports an error page as an empty history.
//
// Dates are read with explicit formats, never through a locale: the sync form's entries with the
// month before the day, the gateway's own dates as compact yyyymmdd[hhmmss].
//
// Every value put into the TransactionAPI fragment is XML-escaped and every value of the query
// body form-URL-encoded, so no setting can add an element or a field.
//
// User-interface thread, like the environment the fetches post through.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/payments/environment.h"
#include "app/payments/gateway_history.h"

namespace a_PaymentFunctions {

inline constexpr std::string_view kCardFetchPath = "/api/fetch_full.php";

// What the history fetches, the card fetch and the stored-record entry need beyond the
// GatewayEnvironment: the QVZ account settings, the build's customer code, the import's access
// key and the sync message window.
class HistoryServices {
 public:
  virtual ~HistoryServices() = default;
  // Deciphered per company.
  virtual std::string LookupQVZAcctNum(const std::string& company) = 0;
  virtual std::string LookupQVZSecretKey(const std::string& company) = 0;
  virtual std::string CustomerBuildCode() = 0;
  // The card fetch's access key of the Harnow build (a setting; never logged).
  virtual std::string HarnowAccessKey() = 0;
  virtual void ShowSyncMessage(const std::string& line) = 0;
};

// The program's own: the shell's settings, build constants and message window.
class ProgramHistoryServices final : public HistoryServices {
 public:
  std::string LookupQVZAcctNum(const std::string& company) override;
  std::string LookupQVZSecretKey(const std::string& company) override;
  std::string CustomerBuildCode() override;
  std::string HarnowAccessKey() override;
  void ShowSyncMessage(const std::string& line) override;
};

// The build's access key: the KJ_HARNOW_ACCESS_KEY build setting, 32 letters and digits.
std::string DefaultHarnowAccessKey();

// A date and time of day as the sync form or the gateway writes it.
struct GatewayDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const GatewayDateTime&) const = default;
};

// A date as typed: "M/D/YYYY", "M/D/YY" (20YY), "M-D-YYYY" or "YYYY-MM-DD", optionally followed
// by a time "h:mm[:ss]" with an optional "AM"/"PM". Nothing for any other text or a day that
// does not exist.
std::optional<GatewayDateTime> ReadEnteredDate(std::string_view text);

// The gateway's compact form: eight digits yyyymmdd, optionally followed by six digits hhmmss.
std::optional<GatewayDateTime> ReadCompactDate(std::string_view text);

// YYYYMMDDhhmmss.
std::string GatewayStamp(const GatewayDateTime& t);

// A gateway date text for the records written into the accounting file: a text that reads as an
// entered date is kept as it stands (`text` set); otherwise the compact form gives the date (its
// time of day dropped). Nothing when it is neither.
struct ConvertedGatewayDate {
  GatewayDateTime date;            // time of day zero for a compact text
  std::optional<std::string> text;  // the unchanged text, when it was an entered date
};
std::optional<ConvertedGatewayDate> ConvertGatewayDate(std::string_view value);

// The TransactionAPI request fragment (values XML-escaped; one blank before TransactionAPIKey
// and StartDate, none elsewhere).
std::string BuildTransactionAPIFragment(GatewayEnvironment& env, HistoryServices& services,
                                        const std::string& company,
                                        std::string_view start_date);

// The whole TransactionAPI POST: kind-QVZ service URL, envelope, headers Content-Type,
// Connection and SOAPAction in that order.
HttpPostRequest BuildTransactionAPIRequest(GatewayEnvironment& env, HistoryServices& services,
                                           const std::string& company,
                                           std::string_view start_date);

// The query body (`GatewayQueryRequest`): username, password, start_date, end_date when given,
// software_token_kj, each value form-URL-encoded. A start or end date that cannot be read is
// reported ("QueryPostString: ") and gives an empty text.
std::string QueryPostString(GatewayEnvironment& env, const std::string& company,
                            std::string_view start_date, std::string_view end_date);

// The pairs every query and card-fetch body begins and ends with: "username=", "&",
// "password=", "&" (the company's credentials), and "software_token_kj=" with the deciphered
// machine key (nothing after it); values form-URL-encoded.
std::string CredentialPairs(GatewayEnvironment& env, const std::string& company);
std::string MachineTokenPair(GatewayEnvironment& env, const std::string& company);

// The query endpoint's POST around a body.
HttpPostRequest BuildQueryRequest(GatewayEnvironment& env, std::string body);

// The text of TransactionAPIResult in a TransactionAPI reply, read with the XML DOM and so fully
// unescaped (apostrophes kept). Nothing when the reply is not XML, is a SOAP fault or has no
// result element; `why` then tells which.
std::optional<std::string> ReadTransactionAPIResult(std::string_view reply_text, std::string* why);

// The fetches. Each shows "SYNC:  Reading data from Gateway.", posts, and hands a whole reply to
// its writer; true when it did. A failure is reported ("BuildSyncArrayQVZ: ", ...), as is a
// writer's failing Status; the writer is not called after a failed exchange.
//
// BuildSyncArrayQVZ is the exception: its request takes a start date only, so its list has no
// bound a whole reply could keep to. It reads the reply as it arrives (HttpPostStream), the SOAP
// envelope in pieces, and hands the result's text to the writer's QvzListSink as it comes (a 200
// reply without a fault only). A reply that breaks off, does not parse, is a fault or has no
// result fails the fetch and abandons the sink: what the writer took before stands, and the run
// counts as not read.
bool BuildSyncArrayQVZ(GatewayEnvironment& env, HistoryServices& services,
                       GatewayHistoryWriter& writer, const std::string& company,
                       std::string_view start_date);
// The bound of one query reply and how a long period is read within it.
struct QueryWindowOptions {
  // Replies larger than this are not imported: their period is read again in shorter windows.
  std::size_t max_reply_bytes = 32 * 1024 * 1024;
  // At most this many requests for one fetch.
  std::size_t max_requests = 10000;
};

// The query endpoint's fetch reads the whole period from the start date in one request (no end
// date) when its reply stays within the bound. A reply over the bound (or one the HTTP client
// refuses as too large) is read again in date windows, each an explicit start and end stamp
// (end included, one second before the next window's start), the last one open-ended: a window
// whose reply is over the bound is halved, and the next window's length follows from the size
// of the last reply. Each window's reply is handed to the writer on its own, in time order; a
// transaction whose actions fall into two windows is listed in both (the writer skips what it
// holds already). A single second whose reply is over the bound is reported and the fetch fails.
bool BuildSyncArray(GatewayEnvironment& env, HistoryServices& services,
                    GatewayHistoryWriter& writer, const std::string& company,
                    std::string_view start_date, const QueryWindowOptions& windows = {});
bool BuildSyncArrayAUTHOnly(GatewayEnvironment& env, HistoryServices& services,
                            GatewayHistoryWriter& writer, const std::string& company,
                            std::string_view start_date, bool create_records,
                            const std::string& lowest_order_number);

// The gateway's transaction history from the start date into `writer`, the way the environment's
// gateway kind gives it: through the TransactionAPI where the kind has it (BuildSyncArrayQVZ),
// else through the query endpoint (BuildSyncArray).
bool ReadGatewayHistory(GatewayEnvironment& env, HistoryServices& services,
                        GatewayHistoryWriter& writer, const std::string& company,
                        std::string_view start_date);

}  // namespace a_PaymentFunctions
