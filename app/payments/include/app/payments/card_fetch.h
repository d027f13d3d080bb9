// The card-data fetch of the authorisation import: the full card number of one gateway
// transaction, from the form-post host's card-fetch endpoint, for the stored record the import
// then adds.
//
// The number lives only in memory: it is held in a SecretText that wipes its bytes when it goes,
// never logged, reported, dumped or shown; the reply text that carried it is wiped too. Every
// value of the request body is form-URL-encoded; the build's access key is a setting and is
// never logged either.
//
// User-interface thread.
#pragma once

#include <string>
#include <string_view>

#include "app/payments/environment.h"
#include "app/payments/gateway_query.h"

namespace a_PaymentFunctions {

// Overwrites the bytes of `text` with zeros in a way the compiler keeps, then empties it.
void WipeText(std::string& text);

// A secret held in memory only: move-only, wiped when destroyed or replaced.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string value) : value_(std::move(value)) {}
  SecretText(SecretText&& other) noexcept : value_(std::move(other.value_)) {
    WipeText(other.value_);
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      WipeText(value_);
      value_ = std::move(other.value_);
      WipeText(other.value_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { WipeText(value_); }

  const std::string& reveal() const { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

// The request body: username, password, transaction_id, "key" (only in the Harnow build) and
// software_token_kj, each value form-URL-encoded. A failure is reported
// ("CreateCardDecryptionPostString: ") and gives an empty text.
std::string CreateCardDecryptionPostString(GatewayEnvironment& env, HistoryServices& services,
                                           const std::string& company,
                                           const std::string& transaction_id);

// The value of the last pair named exactly "cc_number" in a fetch reply (pairs joined by "&",
// name and value by "="): everything after the name's "=" up to the next "=" or "&", unchanged.
// Empty when there is no such pair. A piece named cc_number without "=" is malformed:
// `malformed` is then set.
SecretText CardNumberFromFetchReply(std::string_view reply, bool* malformed);

struct CardFetchResult {
  SecretText card_number;  // empty unless ok
  bool ok = false;         // the reply carried a card number
};

// Fetches the card number of `transaction_id`: shows "SYNC:  Lookup up credit card data.",
// posts, and reads cc_number. Any failure (no reply, an HTTP status other than 200, a reply
// without a cc_number pair, such as the gateway's error text) is reported
// ("ReturnDecryptedCardNumber: ", the transaction id, never a card digit) and gives ok = false:
// the caller skips that record's stored record rather than storing it as a check.
CardFetchResult ReturnDecryptedCardNumber(GatewayEnvironment& env, HistoryServices& services,
                                          const std::string& company,
                                          const std::string& transaction_id);

}  // namespace a_PaymentFunctions
