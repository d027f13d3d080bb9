/*
 * Joins a record id and an account's last four characters: "77" and "123456789" give "77:6789";
 * shorter accounts stay whole.
 */
#include "app/checkscan_window/check_submit.h"

namespace kj::checkscan_window {

std::string StoredRecordValue(const std::string& id, const std::string& account) {
  return id + ":" + (account.size() > 4 ? account.substr(account.size() - 4) : account);
}

std::string StoredRecordValueOf(const std::string& id, const engine::PaymentEntries& entries) {
  return StoredRecordValue(id, entries.bank.account_number);
}

}  // namespace kj::checkscan_window
