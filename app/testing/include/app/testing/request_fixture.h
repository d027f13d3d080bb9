// The accounting fixture with what the request-layer write tests read back: records of the demo
// company by query (as the application holds them after our requests), the message window, and
// the requests the application received.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/forms/message_form.h"
#include "app/testing/accounting_fixture.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/session_manager.h"

namespace kj::testing {

class RequestFixture : public AccountingFixture {
 protected:
  // One request in a session of its own, as the application answered it; `fill` sets its fields.
  template <typename Fill>
  platform::sdk::MsgSetResponse RunOne(platform::sdk::RequestKind kind, Fill&& fill) {
    platform::sdk::KJSessionManager sm;
    sm.OpenConnection("test", "test");
    sm.BeginSession("", platform::sdk::values::kOpenModeDoNotCare);
    platform::sdk::MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
    fill(set.Append(kind).fields());
    platform::sdk::MsgSetResponse rs = sm.DoRequests(set);
    sm.EndSession();
    sm.CloseConnection();
    return rs;
  }

  // Every record the query returns; `fill` sets its filters.
  template <typename Fill>
  std::vector<platform::sdk::Record> Query(platform::sdk::RequestKind kind, Fill&& fill) {
    const platform::sdk::MsgSetResponse rs = RunOne(kind, fill);
    const auto* list = rs.at(0).list();
    return list ? *list : std::vector<platform::sdk::Record>{};
  }

  // Adds one record; its TxnID (or ListID) as the application answered, "" when refused.
  template <typename Fill>
  std::string Add(platform::sdk::RequestKind kind, Fill&& fill) {
    const platform::sdk::MsgSetResponse rs = RunOne(kind, fill);
    const platform::sdk::Record* r = rs.at(0).record();
    if (!r) return "";
    return r->Get("TxnID").value_or(r->Get("ListID").value_or(""));
  }

  // The one record of that kind and full name, if there is one.
  std::optional<platform::sdk::Record> ByName(platform::sdk::RequestKind kind,
                                              const std::string& full_name) {
    auto found = Query(kind, [&](platform::sdk::Record& f) { f.Add("FullName", full_name); });
    EXPECT_LE(found.size(), 1u) << full_name;
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  // The transaction of that TxnID (empty vector when none).
  std::vector<platform::sdk::Record> ByTxnID(platform::sdk::RequestKind kind,
                                             const std::string& txn_id) {
    return Query(kind, [&](platform::sdk::Record& f) { f.Add("TxnID", txn_id); });
  }

  // The value of the owner-"0" data extension `name` of a customer or vendor ("" when none).
  std::string DataExt(platform::sdk::RequestKind kind, const std::string& full_name,
                      const std::string& name) {
    auto found = Query(kind, [&](platform::sdk::Record& f) {
      f.Add("FullName", full_name);
      f.Add("OwnerID", "0");
    });
    if (found.empty()) return "";
    std::string value;
    for (const auto* ext : found.front().Items("DataExtRet")) {
      if (ext->Get("DataExtName") == name) value = ext->Get("DataExtValue").value_or("");
    }
    return value;
  }

  // The request kinds received, oldest first.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const auto& line : company_->journal()) out.push_back(line.request);
    return out;
  }

  // From now on the next `count` requests whose XML holds `marker` find their record locked
  // (status 3170), or are answered with `status`. Each call adds its rule to those of earlier
  // calls; a request meets the first rule that still counts and holds its marker.
  void LockRequestsHolding(std::string marker, int count, int status = 3170) {
    struct Rule {
      std::string marker;
      int remaining;
      int status;
    };
    using Rules = std::vector<Rule>;
    class Locking : public platform::sdk::ProcessorWrapper {
     public:
      Locking(std::unique_ptr<platform::sdk::RequestProcessor> target,
              std::shared_ptr<sim::tessaro::Company> company, std::shared_ptr<Rules> rules)
          : ProcessorWrapper(std::move(target)), company_(std::move(company)),
            rules_(std::move(rules)) {}
      std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
        for (Rule& rule : *rules_) {
          if (rule.remaining <= 0 || xml.find(rule.marker) == std::string::npos) continue;
          --rule.remaining;
          if (rule.status == 3170) {
            company_->InjectLocked(1);
          } else {
            company_->FailNext(1, rule.status, "The request was refused.");
          }
          break;
        }
        return target().ProcessRequest(ticket, xml);
      }

     private:
      std::shared_ptr<sim::tessaro::Company> company_;
      std::shared_ptr<Rules> rules_;
    };
    auto rules = std::static_pointer_cast<Rules>(lock_rules_);
    if (rules == nullptr || sdk_.get() != lock_factory_) {
      rules = std::make_shared<Rules>();
      lock_rules_ = rules;
      auto inner = company_->Factory();
      sdk_.reset();
      sdk_ = std::make_unique<platform::sdk::ScopedProcessorFactory>(
          [inner, company = company_, rules]() -> std::unique_ptr<platform::sdk::RequestProcessor> {
            return std::make_unique<Locking>(inner(), company, rules);
          });
      lock_factory_ = sdk_.get();
    }
    rules->push_back(Rule{std::move(marker), count, status});
  }

  std::string MessageArea() {
    return runtime_.IsLoaded<MessageForm>() ? runtime_.Get<MessageForm>().MessageArea.Text() : "";
  }

 private:
  // The rules of LockRequestsHolding and the factory that applies them.
  std::shared_ptr<void> lock_rules_;
  const void* lock_factory_ = nullptr;
};

}  // namespace kj::testing
