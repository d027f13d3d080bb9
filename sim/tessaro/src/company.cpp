/*
 * Runs message sets against one simulated company and hands out processors that speak to it as a
 * session manager would. A SimProcessor checks connection and ticket state, then passes the XML to
 * the Company, which parses it, runs each request through the Engine inside a savepoint and
 * renders the reply. Failures armed by the test setters are consumed in Process before the Engine
 * is reached. The Company's mutex guards engine, journal, counters and armed failures, so message
 * sets from several connections run one after another.
 */
#include "sim/tessaro/company.h"

#include <stdexcept>

#include "engine.h"
#include "platform/sdk/error.h"
#include "platform/sdk/xml.h"

namespace sim::tessaro {

namespace sdk = platform::sdk;
namespace values = platform::sdk::values;

// One connection of a session manager to the simulated application.
class SimProcessor : public sdk::RequestProcessor {
 public:
  explicit SimProcessor(std::shared_ptr<Company> company) : company_(std::move(company)) {}

  // The connection is counted after both refusals, so connections_opened() leaves out attempts
  // that were turned away.
  void OpenConnection(const std::string& app_id, const std::string&) override {
    if (open_) throw sdk::SdkError(sdk::SdkErrc::kAlreadyOpen, "connection already open", "Tessaro");
    if (company_->refusing() || app_id.empty())
      throw sdk::SdkError(sdk::SdkErrc::kRefused, "Could not start Tessaro.", "Tessaro");
    company_->CountConnection();
    open_ = true;
  }
  // An empty company_file means whichever file is open; otherwise it must equal the reported path
  // exactly. A second call replaces the ticket, so the earlier one stops working.
  std::string BeginSession(const std::string& company_file, int) override {
    if (!open_) throw sdk::SdkError(sdk::SdkErrc::kNotConnected, "no connection", "Tessaro");
    if (!company_file.empty() && company_file != company_->reported_path())
      throw sdk::SdkError(sdk::SdkErrc::kRefused,
                          "The company file " + company_file + " is not open in Tessaro.", "Tessaro");
    company_->CountSession();
    // The counter survives CloseConnection, so a reopened processor goes on with session-2 and an
    // old ticket cannot match again.
    ticket_ = "session-" + std::to_string(++tickets_);
    return ticket_;
  }
  std::string ProcessRequest(const std::string& ticket, const std::string& request_xml) override {
    // Without a session ticket_ is empty, so the empty test keeps an empty ticket from matching
    // it. CloseConnection clears ticket_ too, which makes this check cover the closed connection
    // as well.
    if (ticket.empty() || ticket != ticket_)
      throw sdk::SdkError(sdk::SdkErrc::kNoSession, "invalid session ticket", "Tessaro");
    return company_->ProcessXml(request_xml);
  }
  std::string ProcessSubscription(const std::string& request_xml) override {
    if (!open_) throw sdk::SdkError(sdk::SdkErrc::kNotConnected, "no connection", "Tessaro");
    return company_->ProcessSubscriptionXml(request_xml);
  }
  std::string GetCurrentCompanyFileName(const std::string& ticket) override {
    if (ticket.empty() || ticket != ticket_)
      throw sdk::SdkError(sdk::SdkErrc::kNoSession, "invalid session ticket", "Tessaro");
    return company_->reported_path();
  }
  void EndSession(const std::string& ticket) override {
    if (ticket.empty() || ticket != ticket_)
      throw sdk::SdkError(sdk::SdkErrc::kNoSession, "invalid session ticket", "Tessaro");
    ticket_.clear();
  }
  void CloseConnection() override {
    if (!open_) throw sdk::SdkError(sdk::SdkErrc::kNotConnected, "no connection", "Tessaro");
    open_ = false;
    ticket_.clear();
  }

 private:
  std::shared_ptr<Company> company_;
  bool open_ = false;
  std::string ticket_;
  int tickets_ = 0;
};

Company::Company(std::string reported_path) : reported_path_(std::move(reported_path)) {}
Company::~Company() = default;

// The path doubles as the reported path when none is given. The engine is attached here, and the
// other methods use it without a null check.
std::shared_ptr<Company> Company::Open(const std::string& path, std::string reported_path) {
  std::shared_ptr<Company> company(new Company(reported_path.empty() ? path : std::move(reported_path)));
  company->engine_ = std::make_unique<Engine>(path);
  return company;
}

// The processor shares ownership, so the company outlives its connections. The company must itself
// be held by a shared_ptr.
std::unique_ptr<sdk::RequestProcessor> Company::Connect() {
  return std::make_unique<SimProcessor>(shared_from_this());
}

// The factory holds a weak reference, so keeping it does not keep the company alive; once the
// company is gone it yields null.
sdk::ProcessorFactory Company::Factory() {
  std::weak_ptr<Company> weak = shared_from_this();
  return [weak]() -> std::unique_ptr<sdk::RequestProcessor> {
    auto company = weak.lock();
    return company ? company->Connect() : nullptr;
  };
}

sdk::MsgSetResponse Company::Process(const sdk::MsgSetRequest& set) {
  std::lock_guard lock(mu_);
  // An armed raise fails the whole set before its first request: no response, no journal line, and
  // the other armed counts stay as they were.
  if (raise_count_ > 0) {
    --raise_count_;
    throw sdk::SdkError(sdk::SdkErrc::kTransport, raise_description_, "Tessaro");
  }
  sdk::MsgSetResponse out(set.subscription());
  bool stopped = false;
  const std::string masked = sdk::RenderMsgSetRequest(set);
  for (const sdk::Request& rq : set.requests()) {
    std::optional<sdk::Response> response;
    // The order matters: a skipped request uses up no armed failure, and a general failure is
    // spent before one for a kind, which is spent before a lock.
    if (stopped) {
      response.emplace(rq.kind(), values::kStatusSkipped, "Error",
                       "The request was not processed because an earlier request failed.");
    } else if (fail_count_ > 0) {
      --fail_count_;
      response.emplace(rq.kind(), fail_status_, "Error", fail_message_);
    } else if (refuse_kind_count_ > 0 && rq.kind() == refuse_kind_) {
      --refuse_kind_count_;
      response.emplace(rq.kind(), refuse_kind_status_, "Error", refuse_kind_message_);
    } else if (locked_ > 0) {
      --locked_;
      response.emplace(rq.kind(), values::kStatusRecordLocked, "Error",
                       "The record is in use by another user; it cannot be changed now.");
    } else {
      Store& store = engine_->store();
      // Each request has its own savepoint, so a refusal undoes that request alone. With
      // stop-on-error and a second request answering 3100, the first stays applied and the third
      // is skipped.
      store.Savepoint();
      try {
        response.emplace(engine_->Handle(rq));
      } catch (...) {
        store.Rollback();
        throw;
      }
      if (response->status_code() >= 3000) {
        store.Rollback();
      } else {
        store.Release();
      }
    }
    if (response->status_code() >= 3000 && set.on_error() == values::kStopOnError) stopped = true;
    // Skipped and injected answers are journalled too, each line with the text of the whole set.
    journal_.push_back(JournalLine{std::string(rq.def().name), response->status_code(), masked});
    out.responses().push_back(std::move(*response));
  }
  return out;
}

std::string Company::ProcessXml(const std::string& request_xml) {
  sdk::MsgSetRequest set = sdk::ParseMsgSetRequest(request_xml);
  if (set.subscription())
    throw sdk::SdkError(sdk::SdkErrc::kBadValue, "a subscription message set needs no session", "Tessaro");
  return sdk::RenderMsgSetResponse(Process(set), {.mask_secrets = false});
}

std::string Company::ProcessSubscriptionXml(const std::string& request_xml) {
  sdk::MsgSetRequest set = sdk::ParseMsgSetRequest(request_xml);
  if (!set.subscription())
    throw sdk::SdkError(sdk::SdkErrc::kBadValue, "not a subscription message set", "Tessaro");
  return sdk::RenderMsgSetResponse(Process(set), {.mask_secrets = false});
}

void Company::LoadFixture(const std::string& request_xml) {
  sdk::MsgSetRequest set = sdk::ParseMsgSetRequest(request_xml);
  // Fixtures take the normal path, so they use up armed failures and fill the journal. Requests
  // that succeeded before a refused one stay in the store.
  sdk::MsgSetResponse response = Process(set);
  for (std::size_t i = 0; i < response.responses().size(); ++i) {
    const sdk::Response& r = response.responses()[i];
    if (r.status_code() != values::kStatusOk)
      throw std::runtime_error("fixture request " + std::to_string(i) + " (" + std::string(r.def().name) +
                               ") refused: " + std::to_string(r.status_code()) + " " + r.status_message());
  }
}

// Sets the count rather than adding to it, so 0 disarms; the other arming methods do the same.
void Company::InjectLocked(int count) {
  std::lock_guard lock(mu_);
  locked_ = count;
}
// One kind can be armed at a time; a second call replaces the first.
void Company::RefuseNextOf(sdk::RequestKind kind, int count, int status_code,
                           std::string message) {
  std::lock_guard lock(mu_);
  refuse_kind_ = kind;
  refuse_kind_count_ = count;
  refuse_kind_status_ = status_code;
  refuse_kind_message_ = std::move(message);
}

void Company::FailNext(int count, int status_code, std::string message) {
  std::lock_guard lock(mu_);
  fail_count_ = count;
  fail_status_ = status_code;
  fail_message_ = std::move(message);
}
// Counts message sets, whereas FailNext counts requests.
void Company::RaiseNext(int count, std::string description) {
  std::lock_guard lock(mu_);
  raise_count_ = count;
  raise_description_ = std::move(description);
}
// Read when a connection is opened; connections already open carry on.
void Company::RefuseConnections(bool refuse) {
  std::lock_guard lock(mu_);
  refuse_ = refuse;
}
bool Company::refusing() const {
  std::lock_guard lock(mu_);
  return refuse_;
}
void Company::CountConnection() {
  std::lock_guard lock(mu_);
  ++connections_;
}
void Company::CountSession() {
  std::lock_guard lock(mu_);
  ++sessions_;
}
std::vector<JournalLine> Company::journal() const {
  std::lock_guard lock(mu_);
  return journal_;
}
void Company::ClearJournal() {
  std::lock_guard lock(mu_);
  journal_.clear();
}
int Company::connections_opened() const {
  std::lock_guard lock(mu_);
  return connections_;
}
int Company::sessions_begun() const {
  std::lock_guard lock(mu_);
  return sessions_;
}
std::vector<Subscription> Company::subscriptions() const {
  std::lock_guard lock(mu_);
  return engine_->Subscriptions();
}
std::string Company::Dump() const {
  std::lock_guard lock(mu_);
  return engine_->Dump();
}
void Company::SetFieldLimits(FieldLimits limits) {
  std::lock_guard lock(mu_);
  engine_->set_field_limits(limits);
}

void Company::set_today(std::chrono::year_month_day today) {
  std::lock_guard lock(mu_);
  engine_->set_today(today);
}

}  // namespace sim::tessaro
