// Reads back what the postings wrote, through the same SDK the program uses.
#pragma once

#include <optional>
#include <string>

#include "app/accounting/round_trip.h"
#include "app/testing/accounting_fixture.h"
#include "platform/sdk/message_set.h"

namespace kj::testing {

class PostingsFixture : public AccountingFixture {
 protected:
  // One record of a transaction query by TxnID or reference number, or nothing.
  std::optional<platform::sdk::Record> QueryOne(platform::sdk::RequestKind kind,
                                                const std::string& field,
                                                const std::string& value) {
    a_KJFunctions::Session s(kCompany, /*dumps=*/false);
    s.Open();
    platform::sdk::MsgSetRequest set = s.NewMessageSet();
    set.Append(kind).fields().Add(field, value);
    const platform::sdk::MsgSetResponse rs = s.Execute(set, "test");
    s.End();
    const auto* list = rs.at(0).list();
    if (!list || list->empty()) return std::nullopt;
    return list->front();
  }

  // The request stems the application received, in order.
  std::string Requests() {
    std::string out;
    for (const auto& line : company_->journal()) out += line.request + " ";
    return out;
  }

  std::string MessageArea() {
    return runtime_.IsLoaded<MessageForm>() ? runtime_.Get<MessageForm>().MessageArea.Text() : "";
  }
};

}  // namespace kj::testing
