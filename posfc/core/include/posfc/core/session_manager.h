// The session manager: the one object a client creates. It reaches the point-of-sale
// application through that application's request processor (an outside COM component), keeps
// the connection and session state, creates request sets for a kjposXML version, sends them and
// parses the replies into response sets.
//
//   CKJPOSSessionManager sm;                       // the processor is created on first use
//   sm.OpenConnection("id", "My app");
//   sm.BeginSession("");                           // the company file open in the application
//   std::unique_ptr<CMsgSetRequest> rq;
//   sm.CreateMsgSetRequest(2, 0, rq);
//   ... rq->Append(tag::CustomerQueryRq, detail) ...
//   std::unique_ptr<CMsgSetResponse> rs;
//   sm.DoRequests(rq.get(), rs);
//   sm.EndSession(); sm.CloseConnection();
//
// Narrow text at its members (names, files, request and reply texts, version lists) is in the
// manager's form: the system code page by default, UTF-8 when the automation face makes it. The
// request processor's texts are UTF-8, as the tree's; a character the code page lacks comes back
// as '?'.
//
// Every member returns an HRESULT; a failure with a text sets the thread's error object with
// the session manager's ProgID as source. A failing processor call keeps the processor's own
// code and error object. Single-threaded (apartment): one thread per manager, no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "posfc/core/msg_set.h"

namespace posfc::core {

inline constexpr platform::com::Guid CLSID_KJPOSSessionManager =
    platform::com::MakeGuid("{9F958870-968E-42C6-985D-8AD0183F9CD5}");
inline constexpr platform::com::Guid LIBID_KJPOSFC2Lib =
    platform::com::MakeGuid("{443798B7-523B-4bc3-949C-B9FB75A3EF36}");
inline constexpr std::string_view kSessionManagerProgID = "KJPOSFC2.KJPOSSessionManager.1";
inline constexpr std::string_view kSessionManagerVersionIndependentProgID =
    "KJPOSFC2.KJPOSSessionManager";

// The request processor of the point-of-sale application, as this library uses it. Results are
// HRESULTs; a failure puts its error object on the calling thread.
inline constexpr platform::com::Guid CLSID_KJPOSXMLRP =
    platform::com::MakeGuid("{1007BD12-7593-460D-87F5-D8408D8EF91E}");

class IKJPOSXMLRequestProcessor : public platform::com::IUnknown {
 public:
  static constexpr platform::com::Guid kIid =
      platform::com::MakeGuid("{974D8F6C-998A-4F92-A215-DAED262A420A}");

  virtual HRESULT ProcessRequest(const std::string& ticket, const std::string& request,
                                 std::string* response) = 0;
  virtual HRESULT OpenConnection(const std::string& app_id, const std::string& app_name) = 0;
  virtual HRESULT CloseConnection() = 0;
  virtual HRESULT BeginSession(const std::string& company_file, std::string* ticket) = 0;
  virtual HRESULT EndSession(const std::string& ticket) = 0;
  virtual HRESULT GetCurrentCompanyFileName(const std::string& ticket, std::string* file) = 0;
  virtual HRESULT GetKJPOSXMLVersionsForSession(const std::string& ticket,
                                                std::vector<std::string>* versions) = 0;
  virtual HRESULT GetPOSVersions(const std::string& server, const std::string& company,
                                 bool practice, std::vector<std::string>* versions) = 0;
  virtual HRESULT GetPOSServers(bool practice, std::string* servers_xml) = 0;

 protected:
  ~IKJPOSXMLRequestProcessor() = default;
};

// How the manager gets its processor. The default creates CLSID_KJPOSXMLRP through the class
// registry (in-process or local server); tests and embedders pass their own.
using ProcessorFactory =
    std::function<HRESULT(platform::com::ComPtr<IKJPOSXMLRequestProcessor>& out)>;
HRESULT CreateRegisteredProcessor(platform::com::ComPtr<IKJPOSXMLRequestProcessor>& out);

enum ENReleaseLevel : std::int32_t { rlPreAlpha = 0, rlAlpha = 1, rlBeta = 2, rlRelease = 3 };

// Reading the kjposXML version out of request text.
class CKJPOSSessionBase {
 public:
  // The version of a request: from its kjposxml processing instruction or, without one, from a
  // kjposXML DOCTYPE public id. KJPOS_E_VERSION when there is none (or both), KJPOS_E_INVALID_VALUE
  // when the numbers cannot be read.
  static HRESULT GetRequestVersion(std::string_view text, Version& version);
  // The first 200 characters first, then the whole text.
  static HRESULT GetRequestVersionW(std::string_view text, Version& version);

  static std::string ReadVersionFromPI(std::string_view text);
  static std::string ReadVersionFromDoctype(std::string_view text);
  static HRESULT ParseVersionNumbers(std::string_view text, Version& version);
};

class CKJPOSSessionManager : public CKJPOSSessionBase {
 public:
  explicit CKJPOSSessionManager(ProcessorFactory factory = CreateRegisteredProcessor,
                                DetailCatalog catalog = BuiltInDetailCatalog(),
                                NarrowText form = NarrowText::kCodePage);
  // Ends an open session and closes an open connection, as the last Release does.
  ~CKJPOSSessionManager();
  CKJPOSSessionManager(const CKJPOSSessionManager&) = delete;
  CKJPOSSessionManager& operator=(const CKJPOSSessionManager&) = delete;

  [[nodiscard]] HRESULT OpenConnection(const std::string& app_id, const std::string& app_name);
  [[nodiscard]] HRESULT BeginSession(const std::string& company_file);
  [[nodiscard]] HRESULT EndSession();
  [[nodiscard]] HRESULT CloseConnection();
  [[nodiscard]] HRESULT GetCurrentCompanyFileName(std::string* name);
  [[nodiscard]] HRESULT CreateMsgSetRequest(std::int16_t major, std::int16_t minor,
                                            std::unique_ptr<CMsgSetRequest>* request);
  // `xml` without data (a default std::string_view) is the automation face's null text: after
  // the version check, S_OK and no set. An empty text is a reply that fails to parse.
  [[nodiscard]] HRESULT ToMsgSetResponse(std::string_view xml, std::int16_t major,
                                         std::int16_t minor,
                                         std::unique_ptr<CMsgSetResponse>* response);
  // The same for a reply the caller hands over: the set keeps it without a copy (when it is
  // UTF-8 or plain ASCII).
  [[nodiscard]] HRESULT ToMsgSetResponse(std::string&& xml, std::int16_t major,
                                         std::int16_t minor,
                                         std::unique_ptr<CMsgSetResponse>* response);
  // A text as a character pointer (null: the null text), so that a literal picks no copy.
  [[nodiscard]] HRESULT ToMsgSetResponse(const char* xml, std::int16_t major,
                                         std::int16_t minor,
                                         std::unique_ptr<CMsgSetResponse>* response) {
    return ToMsgSetResponse(xml != nullptr ? std::string_view(xml) : std::string_view(), major,
                            minor, response);
  }
  // A null set gives S_OK and no response.
  [[nodiscard]] HRESULT DoRequests(CMsgSetRequest* request,
                                   std::unique_ptr<CMsgSetResponse>* response);
  [[nodiscard]] HRESULT GetVersion(std::int16_t* major, std::int16_t* minor,
                                   ENReleaseLevel* level, std::int16_t* release);
  [[nodiscard]] HRESULT DoRequestsFromXMLString(std::string_view xml,
                                                std::unique_ptr<CMsgSetResponse>* response);
  [[nodiscard]] HRESULT KJPOSXMLVersionsForSession(std::vector<std::string>* versions);
  [[nodiscard]] HRESULT ToMsgSetRequest(std::string_view xml,
                                        std::unique_ptr<CMsgSetRequest>* request);
  [[nodiscard]] HRESULT POSVersions(const std::string& server, const std::string& company,
                                    bool practice, std::vector<std::string>* versions);
  [[nodiscard]] HRESULT POSServers(bool practice, std::string* servers_xml);

  static HRESULT CheckSupportedVersion(std::int16_t major, std::int16_t minor);

  bool connected() const { return connected_; }
  bool in_session() const { return in_session_; }

 private:
  HRESULT EnsureRequestProcessor();
  // Sends request text in UTF-8 and parses the reply.
  HRESULT Send(std::string_view utf8, std::unique_ptr<CMsgSetResponse>* response);
  // Narrow text of the client as UTF-8 (a copy only when it must be converted) and back.
  std::string_view In(std::string_view text, std::string& storage) const {
    return ToTreeText(text, form_, storage);
  }
  std::string Out(std::string_view utf8) const {
    std::string out;
    AssignNarrow(utf8, form_, out);
    return out;
  }

  ProcessorFactory factory_;
  DetailCatalog catalog_;
  NarrowText form_;
  platform::com::ComPtr<IKJPOSXMLRequestProcessor> processor_;
  bool connected_ = false;
  bool in_session_ = false;
  std::string ticket_;
  std::string company_file_;
  bool sending_ = false;
  Version sending_version_{2, 0};
};

}  // namespace posfc::core
