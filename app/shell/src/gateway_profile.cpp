#include "app/shell/gateway_profile.h"

#include <algorithm>
#include <array>

namespace kj {
namespace {

constexpr std::array<std::string_view, 3> kQvzBrands{"ORVALIS", "Plenar", "Vantor"};
constexpr std::array<std::string_view, 1> kCdBrands{"Cindral"};
constexpr std::array<std::string_view, 4> kCdSecCodes{"CCD", "PPD", "TEL", "WEB"};
constexpr std::array<std::string_view, 6> kSecCodes{"CCD", "CTX", "POP", "PPD", "TEL", "WEB"};
constexpr std::array<std::string_view, 3> kScanSecCodes{"ARC", "BOC", "POS"};

constexpr std::array<GatewayProfile, 3> kProfiles{{
    {.kind = GatewayKind::kQvz,
     .code = "QVZ",
     .brands = kQvzBrands,
     .qvz_soap_host = true,
     .stored_records = StoredRecords::kVelt,
     .stored_record_field = "VELTID",
     .stored_record_label = "VELT ID",
     .request_record_id = "Velt_ID",
     .request_record_action = "Velt_Action",
     .action_add = "add_velt",
     .action_update = "update_velt",
     .reply_record_id = "VELT_ID",
     .credential_prefix = "",
     .engine_code = "",
     .billing_code = "QVZ_KJ",
     .update_records_menu = "Add/Update Velt Records",
     .transaction_api = true,
     .history_dates = HistoryDates::kMonthDayYear,
     .history_names_stored_records = false,
     .side_database = true,
     .gateway_sync = true,
     .sync_menu_brand_name = true,
     .side_account_numbers = true,
     .scan_check = false,
     .vendor_payments = true,
     .setup_asks_qvz_secret = true,
     .setup_checks_credentials = false,
     .setup_offers_credential_choice = false,
     .secret_key_credentials = false,
     .sec_codes = kSecCodes,
     .sec_code_optional = true,
     .scan_sec_codes = kScanSecCodes,
     .scan_sec_default = "ARC",
     .scan_store_credentials = true,
     .scan_engine_code = "",
     .scan_billing_code = "QVZ_KJSC",
     .receipt_ref_number = true,
     .stored_record_bank_accounts = true,
     .batch_saves_record_id = false},
    {.kind = GatewayKind::kCd,
     .code = "CD",
     .brands = kCdBrands,
     .qvz_soap_host = false,
     .stored_records = StoredRecords::kTokens,
     .stored_record_field = "VaultID",
     .stored_record_label = "Vault ID",
     .request_record_id = "Customer_Vault_ID",
     .request_record_action = "Customer_Vault_Action",
     .action_add = "add_customer",
     .action_update = "update_customer",
     .reply_record_id = "CUSTOMER_VAULT_ID",
     .credential_prefix = "v",
     .engine_code = "CD",
     .billing_code = "CD_KJ",
     .update_records_menu = "Add/Update Tokens",
     .transaction_api = false,
     .history_dates = HistoryDates::kYearMonthDay,
     .history_names_stored_records = true,
     .side_database = false,
     .gateway_sync = false,
     .sync_menu_brand_name = false,
     .side_account_numbers = false,
     .scan_check = false,
     .vendor_payments = false,
     .setup_asks_qvz_secret = false,
     .setup_checks_credentials = false,
     .setup_offers_credential_choice = false,
     .secret_key_credentials = true,
     .sec_codes = kCdSecCodes,
     .sec_code_optional = false,
     .scan_sec_codes = kCdSecCodes,
     .scan_sec_default = "TEL",
     .scan_store_credentials = false,
     .scan_engine_code = "CD",
     .scan_billing_code = "CD_KJSC",
     .receipt_ref_number = false,
     .stored_record_bank_accounts = false,
     .batch_saves_record_id = true},
    {.kind = GatewayKind::kOl,
     .code = "OL",
     .brands = {},
     .qvz_soap_host = false,
     .stored_records = StoredRecords::kVault,
     .stored_record_field = "VaultID",
     .stored_record_label = "Vault ID",
     .request_record_id = "Customer_Vault_ID",
     .request_record_action = "Customer_Vault_Action",
     .action_add = "add_customer",
     .action_update = "update_customer",
     .reply_record_id = "CUSTOMER_VAULT_ID",
     .credential_prefix = "v",
     .engine_code = "OL",
     .billing_code = "OL_KJ",
     .update_records_menu = "Add/Update Vault Records",
     .transaction_api = false,
     .history_dates = HistoryDates::kYearMonthDay,
     .history_names_stored_records = true,
     .side_database = true,
     .gateway_sync = true,
     .sync_menu_brand_name = false,
     .side_account_numbers = false,
     .scan_check = true,
     .vendor_payments = true,
     .setup_asks_qvz_secret = false,
     .setup_checks_credentials = true,
     .setup_offers_credential_choice = true,
     .secret_key_credentials = false,
     .sec_codes = kSecCodes,
     .sec_code_optional = true,
     .scan_sec_codes = kScanSecCodes,
     .scan_sec_default = "ARC",
     .scan_store_credentials = true,
     .scan_engine_code = "HLCB",
     .scan_billing_code = "OL_KJSC",
     .receipt_ref_number = true,
     .stored_record_bank_accounts = true,
     .batch_saves_record_id = false},
}};

}  // namespace

std::span<const GatewayProfile> GatewayProfiles() { return kProfiles; }

const GatewayProfile& GatewayProfileOf(GatewayKind kind) {
  return kProfiles[static_cast<std::size_t>(kind)];
}

const GatewayProfile& GatewayProfileOf(std::string_view code) {
  for (const GatewayProfile& p : kProfiles) {
    if (p.code == code) return p;
  }
  return GatewayProfileOf(GatewayKind::kOl);
}

const GatewayProfile& GatewayProfileOfBrand(std::string_view brand) {
  for (const GatewayProfile& p : kProfiles) {
    if (std::ranges::find(p.brands, brand) != p.brands.end()) return p;
  }
  return GatewayProfileOf(GatewayKind::kOl);
}

}  // namespace kj
