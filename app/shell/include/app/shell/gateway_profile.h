// The gateway kinds and everything that differs between them, in one table.
//
// The brand of the build gives the kind (build_constants.h); the kind decides the SOAP host, the
// name of the customers' and vendors' stored-record field, the request and reply element names
// that differ, the engine and billing codes sent with every request, and what the kind offers
// (side database, menu items, set-up fields). Code elsewhere asks the profile and never compares
// the kind's short text itself: the program passes GatewayKind, and only a text read from outside
// (a setting, a file) is turned into a profile with GatewayProfileOf(code).
#pragma once

#include <span>
#include <string_view>

namespace kj {

enum class GatewayKind { kQvz, kCd, kOl };

// How a kind keeps stored payment records: Velt records, tokens, customer-vault records.
enum class StoredRecords { kVelt, kTokens, kVault };

// How the gateway's transaction history writes a date: "M/D/YYYY ..." (the TransactionAPI
// list) or "YYYYMMDD..." (the query endpoint's reply).
enum class HistoryDates { kMonthDayYear, kYearMonthDay };

struct GatewayProfile {
  GatewayKind kind;
  std::string_view code;                   // the short text of the build constants
  std::span<const std::string_view> brands;  // brands that give the kind; empty: every other
  bool qvz_soap_host;                      // the QVZ SOAP host; else the other SOAP host
  StoredRecords stored_records;

  // The customers' and vendors' custom field of the stored-record value, and its name in notices.
  std::string_view stored_record_field;
  std::string_view stored_record_label;

  // Request elements of a sale that stores a record, and the reply's stored-record element.
  std::string_view request_record_id;
  std::string_view request_record_action;
  std::string_view action_add;
  std::string_view action_update;
  std::string_view reply_record_id;

  std::string_view credential_prefix;  // before the credential check's four element names
  std::string_view engine_code;        // "EngineCode" element; empty: not sent
  std::string_view billing_code;       // "Billing_Code" element

  std::string_view update_records_menu;  // caption of the stored-record menu item

  // The gateway has the TransactionAPI operation, and its transaction history is read through
  // it; else through the query endpoint.
  bool transaction_api;
  HistoryDates history_dates;
  // The history names a stored-record charge by the record's id; else only by the order id the
  // charge was sent with.
  bool history_names_stored_records;
  bool side_database;           // the reconciliation side database (unless a restricted build)
  bool gateway_sync;            // the gateway-sync menu item
  // The gateway-sync item may bear the brand's own " Sync" name (where the brand asks for it);
  // else it is "<brand> Rido".
  bool sync_menu_brand_name;
  // The side database's customer directory keeps each customer's account number.
  bool side_account_numbers;
  bool scan_check;              // the "Scan Check" menu item
  bool vendor_payments;         // the vendor-payment menu items (brand permitting)
  bool setup_asks_qvz_secret;   // set-up asks for the QVZ secret key and account number
  bool setup_checks_credentials;  // set-up checks the credentials with the gateway on update
  // Set-up offers the credential-type choice (main or store credentials) and the check-reader
  // settings (in a build that is not restricted).
  bool setup_offers_credential_choice;
  bool secret_key_credentials;  // credentials are an account id and a secret key

  // The ACH SEC codes the payment windows offer, in list order. With `sec_code_optional` the
  // keyed and stored-record windows put an empty code first and start at it; else at "TEL".
  std::span<const std::string_view> sec_codes;
  bool sec_code_optional;
  // The check-scan window: its SEC codes and the one chosen at first, whether its request signs in
  // with the four store settings rather than the user name and password, and its engine and
  // billing codes ("" engine code: not sent).
  std::span<const std::string_view> scan_sec_codes;
  std::string_view scan_sec_default;
  bool scan_store_credentials;
  std::string_view scan_engine_code;
  std::string_view scan_billing_code;
  bool receipt_ref_number;          // a sales receipt's reference number is "G" and the gateway id
  bool stored_record_bank_accounts;  // stored records may hold bank accounts; else cards only
  bool batch_saves_record_id;       // a batch charge saves the reply's stored-record id
};

// The three kinds, in the order of the enum.
std::span<const GatewayProfile> GatewayProfiles();

const GatewayProfile& GatewayProfileOf(GatewayKind kind);
// The profile of a short text; a text that names no kind is "every other": the "OL" profile.
const GatewayProfile& GatewayProfileOf(std::string_view code);
// The kind of a brand: exact, case-sensitive comparisons ("Orvalis" is not the maker's brand).
const GatewayProfile& GatewayProfileOfBrand(std::string_view brand);

}  // namespace kj
