// The authorisation import of the Harnow run: the gateway's query reply becomes gatewaydata rows,
// one per new "auth" action, after the customer match, the card-number fetch, the void of a
// matched customer's authorisation and, when asked, a stored payment record for the card.
//
//   AuthorisationImport import(side, messages, actions);
//   import.Write(reply, "Acme Books", /*create_records=*/true, "1000");
//
// Safety beyond the plain pipeline:
// - the full card number lives only in memory, for the stored-record request; cc_number keeps
//   its first digit and last four, the rest masked;
// - a refused or failed stored-record request is reported and leaves customerid empty: a
//   gateway's failure text is never taken for a stored-record id;
// - each void and stored-record add is remembered in the side database's authimport table as
//   soon as it is made, so a run that is repeated (after a failure, or over the same reply)
//   neither voids again nor adds a second stored record, and reuses the stored-record id.
//
// Every value is a bound parameter; every column is text. Failures inside end the import and
// are reported ("a_PaymentFunctions - Encountered error on WriteDataSetTOSQLiteAUTHOnly: ...");
// rows, voids and stored records made before stay. User-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/payments/card_fetch.h"
#include "app/payments/environment.h"
#include "app/payments/gateway_history.h"
#include "app/payments/gateway_query.h"
#include "app/payments/vault_entry.h"
#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"

namespace a_CustomerSpecific {

// What the customer match may use of one transaction.
struct AuthorisationCustomer {
  std::string order_id, transaction_id, company, first_name, last_name, email, phone;
};

// The gateway and matching steps of one kept authorisation, behind one seam so a test can
// script their answers.
class AuthorisationActions {
 public:
  virtual ~AuthorisationActions() = default;
  virtual std::string MatchCustomer(const std::string& company,
                                    const AuthorisationCustomer& customer) = 0;
  virtual a_PaymentFunctions::CardFetchResult FetchCardNumber(const std::string& company,
                                                              const std::string& trans_id) = 0;
  // The void reply's status code ("1": accepted).
  virtual std::string VoidAuth(const std::string& trans_id, const std::string& company) = 0;
  virtual a_PaymentFunctions::VaultEntryResult AddStoredRecord(
      const std::string& company, const a_PaymentFunctions::VaultEntryRequest& request) = 0;
};

// The program's steps: the Harnow matcher in the Harnow build, the general matcher elsewhere;
// the gateway calls through `env`.
class GatewayAuthorisationActions final : public AuthorisationActions {
 public:
  GatewayAuthorisationActions(a_PaymentFunctions::GatewayEnvironment& env,
                              a_PaymentFunctions::HistoryServices& services,
                              const kj::sidedb::SideDatabase& side,
                              kj::reconcile::SyncMessages& messages)
      : env_(env), services_(services), side_(side), messages_(messages) {}

  std::string MatchCustomer(const std::string& company,
                            const AuthorisationCustomer& customer) override;
  a_PaymentFunctions::CardFetchResult FetchCardNumber(const std::string& company,
                                                      const std::string& trans_id) override;
  std::string VoidAuth(const std::string& trans_id, const std::string& company) override;
  a_PaymentFunctions::VaultEntryResult AddStoredRecord(
      const std::string& company, const a_PaymentFunctions::VaultEntryRequest& request) override;

 private:
  a_PaymentFunctions::GatewayEnvironment& env_;
  a_PaymentFunctions::HistoryServices& services_;
  const kj::sidedb::SideDatabase& side_;
  kj::reconcile::SyncMessages& messages_;
};

// The card number as cc_number keeps it: the first digit, a "*" for each hidden digit, the last
// four; empty for a number too short to hide anything.
std::string MaskedCardNumber(std::string_view number);

class AuthorisationImport {
 public:
  AuthorisationImport(const kj::sidedb::SideDatabase& side,
                      kj::reconcile::SyncMessages& messages, AuthorisationActions& actions)
      : side_(side), messages_(messages), actions_(actions) {}

  void Write(std::string_view reply, const std::string& company, bool create_records,
             const std::string& starting_order_number) const;

 private:
  const kj::sidedb::SideDatabase& side_;
  kj::reconcile::SyncMessages& messages_;
  AuthorisationActions& actions_;
};

// The fetch's writer for the authorisation import; the other history replies are refused.
class AuthorisationHistoryWriter final : public a_PaymentFunctions::GatewayHistoryWriter {
 public:
  explicit AuthorisationHistoryWriter(const AuthorisationImport& import) : import_(import) {}
  kj::base::Status WriteQvz(std::string_view, const std::string&) override;
  kj::base::Status Write(std::string_view, const std::string&) override;
  kj::base::Status WriteAuthOnly(std::string_view query_reply, const std::string& company,
                                 bool create_records,
                                 const std::string& lowest_order_number) override;

 private:
  const AuthorisationImport& import_;
};

}  // namespace a_CustomerSpecific
