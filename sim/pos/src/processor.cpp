/*
 * Plays the application's end of a connection: a caller connects, begins a session to get a
 * ticket, passes that ticket with its requests, then ends the session and disconnects. The
 * connection flag and ticket belong to one processor object, while the store, fault switches,
 * counters and received requests sit in a PosState that several processors can share. Each
 * interface method holds that state's mutex for its whole body, so calls from different
 * connections run one at a time. The fault switches choose which calls are refused and whether a
 * finished reply is damaged on its way out.
 */
#include <atomic>

#include "platform/com/error_info.h"
#include "sim/pos/pos_processor.h"

namespace sim::pos {

namespace {

using platform::com::Guid;
using platform::com::S_OK;
using posfc::core::IKJPOSXMLRequestProcessor;

HRESULT Fail(HRESULT hr, const std::string& text) {
  return platform::com::ReportError(IKJPOSXMLRequestProcessor::kIid, "KJPOSXMLRP", text, hr);
}

// One connection to the application; the store behind it is shared.
class PosProcessor : public IKJPOSXMLRequestProcessor {
 public:
  explicit PosProcessor(std::shared_ptr<PosState> state) : state_(std::move(state)) {}

  void* FindInterface(const Guid& iid) {
    if (iid == platform::com::IID_IUnknown || iid == IKJPOSXMLRequestProcessor::kIid) {
      return static_cast<IKJPOSXMLRequestProcessor*>(this);
    }
    return nullptr;
  }

  HRESULT OpenConnection(const std::string& app_id, const std::string& app_name) override {
    std::lock_guard lock(state_->mutex);
    if (state_->faults.refuse_connection) {
      return Fail(kPosConnectionRefused, "The point-of-sale application refused the connection.");
    }
    if (app_name.empty() && app_id.empty()) {
      return Fail(platform::com::E_INVALIDARG, "An application name or id is required.");
    }
    // Counts only the change from closed to open. A repeated OpenConnection succeeds but adds
    // nothing, so the one decrement in CloseConnection still balances.
    if (!connected_) ++state_->open_connections;
    connected_ = true;
    return S_OK;
  }

  HRESULT CloseConnection() override {
    std::lock_guard lock(state_->mutex);
    if (!connected_) return Fail(kPosNotConnected, "There is no open connection.");
    connected_ = false;
    --state_->open_connections;
    // A session left open ends with its connection. The test must come before the clear, because a
    // non-empty ticket is the only sign of an open session.
    if (!ticket_.empty()) --state_->open_sessions;
    ticket_.clear();
    return S_OK;
  }

  HRESULT BeginSession(const std::string& company_file, std::string* ticket) override {
    std::lock_guard lock(state_->mutex);
    if (ticket == nullptr) return platform::com::E_POINTER;
    if (state_->faults.gone) return Fail(kPosGone, "The point-of-sale application is not answering.");
    if (!connected_) return Fail(kPosNotConnected, "OpenConnection has not been called.");
    if (!ticket_.empty()) return Fail(kPosSessionOpen, "A session is already open.");
    // An empty company file name accepts whatever the store has open; any other name must match
    // exactly.
    if (state_->faults.refuse_session ||
        (!company_file.empty() && company_file != state_->store.company_file)) {
      return Fail(kPosNoCompanyFile, "The company file could not be opened.");
    }
    // Shared by processors with different states, and so different mutexes, which is why it is
    // atomic. The first ticket in a process is {POS-TICKET-1}.
    static std::atomic<int> serial{0};
    ticket_ = "{POS-TICKET-" + std::to_string(++serial) + "}";
    ++state_->open_sessions;
    *ticket = ticket_;
    return S_OK;
  }

  HRESULT EndSession(const std::string& ticket) override {
    std::lock_guard lock(state_->mutex);
    if (HRESULT hr = CheckTicket(ticket); hr != S_OK) return hr;
    ticket_.clear();
    --state_->open_sessions;
    return S_OK;
  }

  HRESULT ProcessRequest(const std::string& ticket, const std::string& request,
                         std::string* response) override {
    std::lock_guard lock(state_->mutex);
    if (response == nullptr) return platform::com::E_POINTER;
    if (HRESULT hr = CheckTicket(ticket); hr != S_OK) return hr;
    // Recorded before it is answered, so a request set that fails as a document is kept too, but
    // one with a bad ticket is not.
    state_->received.push_back(request);
    std::string reply, error;
    if (HRESULT hr = AnswerRequestSet(state_->store, state_->faults.versions, request, reply, error);
        hr != S_OK) {
      return Fail(hr, error);
    }
    // The store has already changed here. A damaged reply still returns S_OK with the request's
    // effects in place; kMalformed keeps the first half, 50 of 101 bytes.
    switch (state_->faults.reply) {
      case PosFaults::Reply::kNormal: break;
      case PosFaults::Reply::kMalformed: reply.resize(reply.size() / 2); break;
      case PosFaults::Reply::kEmpty: reply.clear(); break;
    }
    *response = std::move(reply);
    return S_OK;
  }

  HRESULT GetCurrentCompanyFileName(const std::string& ticket, std::string* file) override {
    std::lock_guard lock(state_->mutex);
    if (file == nullptr) return platform::com::E_POINTER;
    if (HRESULT hr = CheckTicket(ticket); hr != S_OK) return hr;
    *file = state_->store.company_file;
    return S_OK;
  }

  HRESULT GetKJPOSXMLVersionsForSession(const std::string& ticket,
                                        std::vector<std::string>* versions) override {
    std::lock_guard lock(state_->mutex);
    if (versions == nullptr) return platform::com::E_POINTER;
    if (HRESULT hr = CheckTicket(ticket); hr != S_OK) return hr;
    *versions = state_->faults.versions;
    return S_OK;
  }

  HRESULT GetPOSVersions(const std::string& server, const std::string& company, bool practice,
                         std::vector<std::string>* versions) override {
    std::lock_guard lock(state_->mutex);
    if (versions == nullptr) return platform::com::E_POINTER;
    if (server != "localhost" || (!company.empty() && company != state_->store.company_file)) {
      return Fail(kPosNoCompanyFile, "No point-of-sale company of that name on that server.");
    }
    *versions = practice ? std::vector<std::string>{"8.0"} : std::vector<std::string>{"8.0", "9.0"};
    return S_OK;
  }

  HRESULT GetPOSServers(bool practice, std::string* servers_xml) override {
    std::lock_guard lock(state_->mutex);
    if (servers_xml == nullptr) return platform::com::E_POINTER;
    *servers_xml = std::string("<POSServers><Server practice=\"") + (practice ? "1" : "0") +
                   "\">localhost</Server></POSServers>";
    return S_OK;
  }

 protected:
  ~PosProcessor() = default;

 private:
  // Takes no lock itself, so callers must hold the state's mutex. The gone fault outranks a bad
  // ticket, and the empty test stops an empty ticket from matching when no session is open.
  HRESULT CheckTicket(const std::string& ticket) const {
    if (state_->faults.gone) return Fail(kPosGone, "The point-of-sale application is not answering.");
    if (ticket_.empty() || ticket != ticket_) {
      return Fail(kPosBadTicket, "The session ticket is not valid.");
    }
    return S_OK;
  }

  std::shared_ptr<PosState> state_;
  bool connected_ = false;
  std::string ticket_;
};

}  // namespace

platform::com::ComPtr<IKJPOSXMLRequestProcessor> CreatePosProcessor(
    std::shared_ptr<PosState> state) {
  auto object = platform::com::ComObject<PosProcessor>::Create(std::move(state));
  return platform::com::ComPtr<IKJPOSXMLRequestProcessor>(object.get());
}

// The returned function holds a share of the state, so each processor it makes works on the same
// store.
posfc::core::ProcessorFactory PosProcessorFactory(std::shared_ptr<PosState> state) {
  return [state](platform::com::ComPtr<IKJPOSXMLRequestProcessor>& out) {
    out = CreatePosProcessor(state);
    return out ? S_OK : platform::com::E_OUTOFMEMORY;
  };
}

}  // namespace sim::pos
