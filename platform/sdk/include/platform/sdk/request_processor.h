// The seam between the program's SDK objects and the accounting application.
//
// A RequestProcessor is one connection's worth of the application: open and close the
// connection, begin and end a session on a company file, process a message set given as XML
// text into a response XML text, and process subscription message sets (which need no session).
// The simulator (sim/tessaro) implements it in process; SocketRequestProcessor reaches a host
// over a local socket. ProcessorWrapper forwards every call, so a test that injects one fault
// overrides one member.
//
// KJSessionManager gets its processor from the process-wide factory, since the program makes a
// new session manager for every call as it would create a COM class; the resident program
// installs the socket client once at start, tests install the simulator with
// ScopedProcessorFactory. A factory that is not installed makes session-manager creation fail.
//
// A processor object is used by one thread at a time; factories may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::sdk {

class RequestProcessor {
 public:
  virtual ~RequestProcessor() = default;

  virtual void OpenConnection(const std::string& app_id, const std::string& app_name) = 0;
  // Returns the session ticket. An empty company file means the file open in the application.
  virtual std::string BeginSession(const std::string& company_file, int open_mode) = 0;
  virtual std::string ProcessRequest(const std::string& ticket, const std::string& request_xml) = 0;
  virtual std::string ProcessSubscription(const std::string& request_xml) = 0;
  // The path of the company file the session is on, as the application reports it. A processor
  // that cannot tell raises SdkError(kRefused).
  virtual std::string GetCurrentCompanyFileName(const std::string& ticket);
  virtual void EndSession(const std::string& ticket) = 0;
  virtual void CloseConnection() = 0;
};

class ProcessorWrapper : public RequestProcessor {
 public:
  explicit ProcessorWrapper(std::unique_ptr<RequestProcessor> target) : target_(std::move(target)) {}
  void OpenConnection(const std::string& app_id, const std::string& app_name) override {
    target_->OpenConnection(app_id, app_name);
  }
  std::string BeginSession(const std::string& company_file, int open_mode) override {
    return target_->BeginSession(company_file, open_mode);
  }
  std::string ProcessRequest(const std::string& ticket, const std::string& request_xml) override {
    return target_->ProcessRequest(ticket, request_xml);
  }
  std::string ProcessSubscription(const std::string& request_xml) override {
    return target_->ProcessSubscription(request_xml);
  }
  std::string GetCurrentCompanyFileName(const std::string& ticket) override {
    return target_->GetCurrentCompanyFileName(ticket);
  }
  void EndSession(const std::string& ticket) override { target_->EndSession(ticket); }
  void CloseConnection() override { target_->CloseConnection(); }

 protected:
  RequestProcessor& target() { return *target_; }

 private:
  std::unique_ptr<RequestProcessor> target_;
};

using ProcessorFactory = std::function<std::unique_ptr<RequestProcessor>()>;

// Installs the factory that new session managers use (nullptr: none).
void SetProcessorFactory(ProcessorFactory factory);
// A new processor from the installed factory; raises SdkError(kNoProcessor) when none is
// installed or the factory gives none.
std::unique_ptr<RequestProcessor> CreateProcessor();

// Installs a factory for the lifetime of this object and puts the previous one back after.
class ScopedProcessorFactory {
 public:
  explicit ScopedProcessorFactory(ProcessorFactory factory);
  ~ScopedProcessorFactory();
  ScopedProcessorFactory(const ScopedProcessorFactory&) = delete;
  ScopedProcessorFactory& operator=(const ScopedProcessorFactory&) = delete;

 private:
  ProcessorFactory previous_;
};

}  // namespace platform::sdk
