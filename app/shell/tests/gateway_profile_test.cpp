// The gateway profile table against the values the rest of the program used before it had one:
// the brand table and the side-database and host rules of the build constants, the stored-record
// field of customers and vendors, the keyed sale's and the void's request elements, the reply's
// stored-record element, the credential check's element names and the menu registration.
#include "app/shell/gateway_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kj {
namespace {

TEST(GatewayProfileTest, OneProfilePerKindInTheOrderOfTheEnum) {
  ASSERT_EQ(GatewayProfiles().size(), 3u);
  for (const GatewayKind k : {GatewayKind::kQvz, GatewayKind::kCd, GatewayKind::kOl}) {
    const GatewayProfile& p = GatewayProfileOf(k);
    EXPECT_EQ(p.kind, k);
    EXPECT_EQ(&GatewayProfileOf(p.code), &p) << p.code;
  }
  EXPECT_EQ(GatewayProfileOf(GatewayKind::kQvz).code, "QVZ");
  EXPECT_EQ(GatewayProfileOf(GatewayKind::kCd).code, "CD");
  EXPECT_EQ(GatewayProfileOf(GatewayKind::kOl).code, "OL");
}

TEST(GatewayProfileTest, TextsThatNameNoKindAreEveryOtherKind) {
  // Exact and case-sensitive, like the brand rule.
  for (const char* code : {"", "qvz", "Qvz", "cd", "QVZ ", "NMI"}) {
    EXPECT_EQ(GatewayProfileOf(code).kind, GatewayKind::kOl) << '"' << code << '"';
  }
}

TEST(GatewayProfileTest, BrandsGiveTheirKind) {
  const struct {
    const char* brand;
    GatewayKind kind;
  } cases[] = {
      {"ORVALIS", GatewayKind::kQvz}, {"Plenar", GatewayKind::kQvz}, {"Vantor", GatewayKind::kQvz},
      {"Cindral", GatewayKind::kCd},  {"", GatewayKind::kOl},        {"Orvalis", GatewayKind::kOl},
      {"cindral", GatewayKind::kOl},  {"Ostrel", GatewayKind::kOl},
  };
  for (const auto& c : cases) EXPECT_EQ(GatewayProfileOfBrand(c.brand).kind, c.kind) << c.brand;
}

TEST(GatewayProfileTest, NamesAndCodesPerKind) {
  const struct {
    GatewayKind kind;
    const char *field, *label, *request_id, *request_action, *add, *update, *reply_id, *prefix,
        *engine, *billing, *menu;
  } cases[] = {
      {GatewayKind::kQvz, "VELTID", "VELT ID", "Velt_ID", "Velt_Action", "add_velt", "update_velt",
       "VELT_ID", "", "", "QVZ_KJ", "Add/Update Velt Records"},
      {GatewayKind::kCd, "VaultID", "Vault ID", "Customer_Vault_ID", "Customer_Vault_Action",
       "add_customer", "update_customer", "CUSTOMER_VAULT_ID", "v", "CD", "CD_KJ",
       "Add/Update Tokens"},
      {GatewayKind::kOl, "VaultID", "Vault ID", "Customer_Vault_ID", "Customer_Vault_Action",
       "add_customer", "update_customer", "CUSTOMER_VAULT_ID", "v", "OL", "OL_KJ",
       "Add/Update Vault Records"},
  };
  for (const auto& c : cases) {
    const GatewayProfile& p = GatewayProfileOf(c.kind);
    SCOPED_TRACE(std::string(p.code));
    EXPECT_EQ(p.stored_record_field, c.field);
    EXPECT_EQ(p.stored_record_label, c.label);
    EXPECT_EQ(p.request_record_id, c.request_id);
    EXPECT_EQ(p.request_record_action, c.request_action);
    EXPECT_EQ(p.action_add, c.add);
    EXPECT_EQ(p.action_update, c.update);
    EXPECT_EQ(p.reply_record_id, c.reply_id);
    EXPECT_EQ(p.credential_prefix, c.prefix);
    EXPECT_EQ(p.engine_code, c.engine);
    EXPECT_EQ(p.billing_code, c.billing);
    EXPECT_EQ(p.update_records_menu, c.menu);
  }
}

TEST(GatewayProfileTest, WhatEachKindOffers) {
  const struct {
    GatewayKind kind;
    bool qvz_host, transaction_api, side_database, sync, scan_check, vendors, qvz_secret,
        checks_credentials, secret_key;
    StoredRecords records;
  } cases[] = {
      {GatewayKind::kQvz, true, true, true, true, false, true, true, false, false,
       StoredRecords::kVelt},
      {GatewayKind::kCd, false, false, false, false, false, false, false, false, true,
       StoredRecords::kTokens},
      {GatewayKind::kOl, false, false, true, true, true, true, false, true, false,
       StoredRecords::kVault},
  };
  for (const auto& c : cases) {
    const GatewayProfile& p = GatewayProfileOf(c.kind);
    SCOPED_TRACE(std::string(p.code));
    EXPECT_EQ(p.qvz_soap_host, c.qvz_host);
    EXPECT_EQ(p.transaction_api, c.transaction_api);
    EXPECT_EQ(p.side_database, c.side_database);
    EXPECT_EQ(p.gateway_sync, c.sync);
    EXPECT_EQ(p.scan_check, c.scan_check);
    EXPECT_EQ(p.vendor_payments, c.vendors);
    EXPECT_EQ(p.setup_asks_qvz_secret, c.qvz_secret);
    EXPECT_EQ(p.setup_checks_credentials, c.checks_credentials);
    EXPECT_EQ(p.secret_key_credentials, c.secret_key);
    EXPECT_EQ(p.stored_records, c.records);
  }
}

}  // namespace
}  // namespace kj

namespace kj {
namespace {

TEST(GatewayProfileTest, SecCodesReceiptsAndStoredRecordsPerKind) {
  using Codes = std::vector<std::string_view>;
  const Codes all{"CCD", "CTX", "POP", "PPD", "TEL", "WEB"};
  const struct {
    GatewayKind kind;
    Codes sec_codes;
    bool sec_code_optional, receipt_ref_number, bank_accounts, batch_saves_id;
  } cases[] = {
      {GatewayKind::kQvz, all, true, true, true, false},
      {GatewayKind::kCd, {"CCD", "PPD", "TEL", "WEB"}, false, false, false, true},
      {GatewayKind::kOl, all, true, true, true, false},
  };
  for (const auto& c : cases) {
    const GatewayProfile& p = GatewayProfileOf(c.kind);
    SCOPED_TRACE(std::string(p.code));
    EXPECT_EQ(Codes(p.sec_codes.begin(), p.sec_codes.end()), c.sec_codes);
    EXPECT_EQ(p.sec_code_optional, c.sec_code_optional);
    EXPECT_EQ(p.receipt_ref_number, c.receipt_ref_number);
    EXPECT_EQ(p.stored_record_bank_accounts, c.bank_accounts);
    EXPECT_EQ(p.batch_saves_record_id, c.batch_saves_id);
  }
}

// The check-scan window's own SEC codes, sign-in and codes.
TEST(GatewayProfileTest, CheckScanWindowPerKind) {
  using Codes = std::vector<std::string_view>;
  const struct {
    GatewayKind kind;
    Codes sec_codes;
    std::string_view sec_default;
    bool store_credentials;
    std::string_view engine_code, billing_code;
  } cases[] = {
      {GatewayKind::kQvz, {"ARC", "BOC", "POS"}, "ARC", true, "", "QVZ_KJSC"},
      {GatewayKind::kCd, {"CCD", "PPD", "TEL", "WEB"}, "TEL", false, "CD", "CD_KJSC"},
      {GatewayKind::kOl, {"ARC", "BOC", "POS"}, "ARC", true, "HLCB", "OL_KJSC"},
  };
  for (const auto& c : cases) {
    const GatewayProfile& p = GatewayProfileOf(c.kind);
    SCOPED_TRACE(std::string(p.code));
    EXPECT_EQ(Codes(p.scan_sec_codes.begin(), p.scan_sec_codes.end()), c.sec_codes);
    EXPECT_EQ(p.scan_sec_default, c.sec_default);
    EXPECT_EQ(p.scan_store_credentials, c.store_credentials);
    EXPECT_EQ(p.scan_engine_code, c.engine_code);
    EXPECT_EQ(p.scan_billing_code, c.billing_code);
  }
}

}  // namespace
}  // namespace kj
