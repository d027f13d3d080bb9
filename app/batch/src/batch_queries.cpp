#include "app/batch/batch_queries.h"

#include "app/accounting/round_trip.h"
#include "app/shell/app_error.h"
#include "platform/sdk/schema.h"

namespace kj::batch {
namespace sdk = platform::sdk;
namespace {

// The balance filter's operator code for "greater than".
constexpr int kGreaterThan = sdk::values::kGreaterThan;

template <typename Fill, typename Read>
void OneRequest(const std::string& company, sdk::RequestKind kind, const char* label, Fill&& fill,
                Read&& read) {
  a_KJFunctions::Session s(company);
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  fill(set.Append(kind));
  const sdk::MsgSetResponse rs = s.Execute(set, label);
  if (!rs.responses().empty()) read(rs.at(0));
  s.End();
}

}  // namespace

std::vector<std::string> ReadAccountNames(const std::string& company, std::span<const int> types,
                                          const char* label) {
  std::vector<std::string> out;
  OneRequest(
      company, sdk::RequestKind::kAccountQuery, label,
      [&](sdk::Request& q) {
        q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
        for (int type : types) q.fields().Add("AccountType", std::to_string(type));
        q.Include("AccountNumber").Include("FullName");
      },
      [&](const sdk::Response& r) {
        if (const auto* list = r.list()) {
          for (const auto& a : *list) {
            if (auto name = a.Get("FullName")) out.push_back(*name);
          }
        }
      });
  return out;
}

std::vector<std::string> ReadPaymentMethodNames(const std::string& company, const char* label) {
  std::vector<std::string> out;
  OneRequest(
      company, sdk::RequestKind::kPaymentMethodQuery, label,
      [&](sdk::Request& q) { q.Include("Name"); },
      [&](const sdk::Response& r) {
        if (const auto* list = r.list()) {
          for (const auto& m : *list) {
            if (auto name = m.Get("Name")) out.push_back(*name);
          }
        }
      });
  return out;
}

std::optional<std::vector<BalanceCustomer>> ReadBalanceCustomers(const std::string& company,
                                                                 const CustomerFilter& filter) {
  std::optional<std::vector<BalanceCustomer>> out;
  OneRequest(
      company, sdk::RequestKind::kCustomerQuery, "FillGridData",
      [&](sdk::Request& q) {
        q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
        if (filter.modified_range && (filter.modified_from || filter.modified_to)) {
          sdk::Record& range = q.fields().Child("ModifiedDateRangeFilter");
          if (filter.modified_from) range.SetDate("FromModifiedDate", *filter.modified_from);
          if (filter.modified_to) range.SetDate("ToModifiedDate", *filter.modified_to);
        }
        sdk::Record& balance = q.fields().Child("TotalBalanceFilter");
        balance.SetInt("Operator", kGreaterThan);
        balance.SetCents("Amount", 0);
        q.fields().Add("OwnerID", "0");
        q.Include("FullName").Include("Balance").Include("Name");
        q.Include("PreferredPaymentMethodRef").Include("DataExtRet");
      },
      [&](const sdk::Response& r) {
        const auto* list = r.list();
        if (!list) return;
        out.emplace();
        for (const auto& c : *list) {
          BalanceCustomer b{
              c.Get("FullName"), c.GetCents("Balance"), c.GetRef("PreferredPaymentMethodRef"), {}};
          for (const sdk::Record* ext : c.Items("DataExtRet")) {
            b.fields.push_back({ext->Get("DataExtName"), ext->Get("DataExtValue")});
          }
          out->push_back(std::move(b));
        }
      });
  return out;
}

std::optional<std::int64_t> ReadCustomerBalance(const std::string& company,
                                                const std::string& full_name) {
  std::optional<std::int64_t> balance;
  OneRequest(
      company, sdk::RequestKind::kCustomerQuery, "ProcessPayment Balance",
      [&](sdk::Request& q) {
        q.fields().Add("FullName", full_name);
        q.Include("FullName").Include("Balance");
      },
      [&](const sdk::Response& r) {
        if (r.status_code() == sdk::values::kStatusNoMatch) return;
        const auto* list = r.list();
        if (r.status_code() != sdk::values::kStatusOk || list == nullptr) {
          throw kj::AppError(r.status_code(), "BatchForm",
                             "Tessaro answered the balance query of '" + full_name + "' with " +
                                 std::to_string(r.status_code()) + " " + r.status_message());
        }
        for (const auto& c : *list) {
          // The query's name test ignores letter case; the customer is the one of this name.
          if (c.Get("FullName") != full_name) continue;
          balance = c.GetCents("Balance").value_or(0);
        }
      });
  return balance;
}

}  // namespace kj::batch
