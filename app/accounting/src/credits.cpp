#include "app/accounting/credits.h"

#include "app/accounting/round_trip.h"
#include "app/shell/app_error.h"
#include "platform/sdk/message_set.h"
#include "platform/sdk/schema.h"
#include "platform/sdk/record.h"

namespace a_KJFunctions {

namespace sdk = platform::sdk;

std::vector<UnappliedCredit> LookupUnappliedCredits(const std::string& company,
                                                   const std::string& customer) {
  std::vector<UnappliedCredit> out;
  if (customer.empty()) return out;
  Session session(company);
  session.Open();
  sdk::MsgSetRequest set = session.NewMessageSet();
  SdkCall([&] {
    sdk::Request& q = set.Append(sdk::RequestKind::kReceivePaymentQuery);
    sdk::Record& match = q.fields().Child("RefNumberFilter");
    match.SetInt("MatchCriterion", sdk::values::kMatchStartsWith);
    match.Set("RefNumber", "G");
    q.fields().Child("EntityFilter").Add("FullName", customer);
    q.Include("RefNumber").Include("UnusedPayment").Include("CustomerRef");
  });
  const sdk::MsgSetResponse rs = session.Execute(set, "LookupUnappliedCredits");
  SdkCall([&] {
    const sdk::Response& r = rs.at(0);
    if (r.status_code() != sdk::values::kStatusOk &&
        r.status_code() != sdk::values::kStatusNoMatch) {
      throw kj::AppError(r.status_code(), "Tessaro",
                         "Tessaro did not answer the look-up of the credits of '" + customer +
                             "': " + r.status_message());
    }
    if (const auto* list = r.list()) {
      for (const sdk::Record& payment : *list) {
        const std::string ref = payment.Get("RefNumber").value_or("");
        const std::int64_t unused = payment.GetCents("UnusedPayment").value_or(0);
        // The filter matches by the number's beginning; only the program's own "G<id>" count.
        if (ref.size() < 2 || ref[0] != 'G' || unused <= 0) continue;
        out.push_back({ref.substr(1), unused});
      }
    }
  });
  session.End();
  return out;
}

std::string UnappliedCreditText(const std::string& customer,
                                const std::vector<UnappliedCredit>& credits) {
  std::string text = customer + " holds ";
  for (std::size_t i = 0; i < credits.size(); ++i) {
    if (i > 0) text += "; ";
    text += "a credit of " + sdk::text::FormatCents(credits[i].cents) + " from Transaction ID " +
            credits[i].trans_id;
  }
  return text + ": refund it or apply it";
}

}  // namespace a_KJFunctions
