/*
 * Manages a connection and session with an IKJPOSXMLRequestProcessor and turns request objects or
 * XML text into parsed responses. The processor is created on first need and then kept.
 * BeginSession has to succeed before requests go out, because it stores the ticket that Send and
 * the session queries pass along; EndSession drops it. A request object is verified, written as
 * XML and sent, while raw XML goes straight to Send, which reads the version from the request text
 * in order to parse the reply. Strings from the caller pass through In, returned strings through
 * Out.
 */
#include "posfc/core/session_manager.h"

#include <algorithm>
#include <cctype>

#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"

namespace posfc::core {

using platform::com::E_POINTER;
using platform::com::FAILED;
using platform::com::S_OK;

namespace {

// Callers return this result as their own, so the failure code and its error text are set in one
// place. DoRequests calls ReportError itself because its message comes from Verify, not from a
// numbered string.
HRESULT Report(HRESULT hr, std::int32_t text_id) {
  return platform::com::ReportError(CLSID_KJPOSSessionManager, kSessionManagerVersionIndependentProgID,
                                    StringText(text_id), hr);
}

}  // namespace

// Has the shape EnsureRequestProcessor expects of a factory: it fills `out` and returns the
// creation result.
HRESULT CreateRegisteredProcessor(platform::com::ComPtr<IKJPOSXMLRequestProcessor>& out) {
  return platform::com::CoCreateInstance(CLSID_KJPOSXMLRP, nullptr, platform::com::CLSCTX_ALL,
                                         IKJPOSXMLRequestProcessor::kIid, out.put_void());
}

// ---- version reading ----

std::string CKJPOSSessionBase::ReadVersionFromPI(std::string_view text) {
  // `<?kjposxml version="2.0"?>` gives `2.0`. The test for '>' refuses an instruction that is cut
  // off, so GetRequestVersionW goes on to the full text when its prefix ends inside one.
  auto at = text.find("<?kjposxml version=");
  if (at == std::string_view::npos || text.find('>', at) == std::string_view::npos) return {};
  auto open = text.find('"', at);
  if (open == std::string_view::npos) return {};
  auto close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

// The search starts at PUBLIC, which skips the root element name after <!DOCTYPE; that name may
// itself be KJPOSXML and would start the match too early.
std::string CKJPOSSessionBase::ReadVersionFromDoctype(std::string_view text) {
  if (text.find("<!DOCTYPE") == std::string_view::npos) return {};
  auto pub = text.find("PUBLIC");
  if (pub == std::string_view::npos) return {};
  auto end = text.find('>', pub);
  // Stopping at '>' keeps the steps below from matching text in the document body.
  std::string_view id = text.substr(pub, end == std::string_view::npos ? text.npos : end - pub);
  // "... KJPOSXML <blank> K... <blank> 2.0/..."
  auto step = [&](std::size_t from, std::string_view what) {
    // A failed search hands npos on through the later steps, so one test after the chain covers
    // them all.
    return from == std::string_view::npos ? from : id.find(what, from);
  };
  // In `KJPOSXML Kx 2.0//EN`, p moves through 0, 8, 9 and 11, the slash is at 15, and the three
  // characters from 12 are `2.0`.
  std::size_t p = step(0, "KJPOSXML");
  p = step(p, " ");
  p = step(p, "K");
  p = step(p, " ");
  if (p == std::string_view::npos) return {};
  auto slash = id.find('/', p + 1);
  if (slash == std::string_view::npos) return {};
  return std::string(id.substr(p + 1, slash - p - 1));
}

// Reads the first two runs of digits and ignores whatever surrounds them: `2.0` and `v2.0` both
// give 2 and 0, and `1.1.5` gives 1 and 1. `version` is written only on success.
HRESULT CKJPOSSessionBase::ParseVersionNumbers(std::string_view text, Version& version) {
  auto digits = [&](std::size_t& pos) -> std::optional<long> {
    while (pos < text.size() && !std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == text.size()) return std::nullopt;
    long v = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      // Capping at 32767 on every digit keeps a long run from overflowing and makes the narrowing
      // to int16_t below lossless.
      v = std::min<long>(v * 10 + (text[pos] - '0'), 0x7FFF);
      ++pos;
    }
    return v;
  };
  std::size_t pos = 0;
  auto major = digits(pos);
  auto minor = major ? digits(pos) : std::nullopt;
  if (!major || !minor) return KJPOS_E_INVALID_VALUE;  // fewer than two numbers
  if (*major == 0) return KJPOS_E_INVALID_VALUE;
  version = Version{static_cast<std::int16_t>(*major), static_cast<std::int16_t>(*minor)};
  return S_OK;
}

// Takes the version from the processing instruction if there is one, otherwise from the DOCTYPE.
// `version` is reset first, so a caller's earlier value does not survive a failure.
HRESULT CKJPOSSessionBase::GetRequestVersion(std::string_view text, Version& version) {
  version = Version{0, 0};
  std::string found;
  if (text.find("<?kjposxml version") == std::string_view::npos) {
    found = ReadVersionFromDoctype(text);
  } else if (text.find("<!DOCTYPE KJPOSXML PUBLIC") != std::string_view::npos) {
    return KJPOS_E_VERSION;  // two claims: trust neither
  } else {
    found = ReadVersionFromPI(text);
  }
  if (found.empty()) return KJPOS_E_VERSION;
  return ParseVersionNumbers(found, version);
}

// Tries the first 200 bytes so that a large document is not scanned when its version stands near
// the front. Any failure there, such as a declaration that crosses the cut, leads to a second try
// on the whole text. A number cut in half cannot pass, since the readers want a closing quote or a
// slash after it.
HRESULT CKJPOSSessionBase::GetRequestVersionW(std::string_view text, Version& version) {
  if (text.size() > 200 && GetRequestVersion(text.substr(0, 200), version) == S_OK) return S_OK;
  return GetRequestVersion(text, version);
}

// ---- session manager ----

CKJPOSSessionManager::CKJPOSSessionManager(ProcessorFactory factory, DetailCatalog catalog,
                                           NarrowText form)
    : factory_(std::move(factory)), catalog_(catalog), form_(form) {}

// The session goes first because it lives inside the connection. It has its own test because
// BeginSession does not require connected_, and CloseConnection returns early without it. Errors
// are dropped, as a destructor cannot return them.
CKJPOSSessionManager::~CKJPOSSessionManager() {
  if (in_session_) (void)EndSession();
  if (connected_) (void)CloseConnection();
}

// Any cause, be it an empty factory, a failed creation or a null pointer with a success code, ends
// as KJPOS_E_NO_PROCESSOR. Nothing is stored then, so the next call tries again.
HRESULT CKJPOSSessionManager::EnsureRequestProcessor() {
  if (processor_) return S_OK;
  platform::com::ComPtr<IKJPOSXMLRequestProcessor> p;
  HRESULT hr = factory_ ? factory_(p) : platform::com::REGDB_E_CLASSNOTREG;
  if (FAILED(hr) || !p) return Report(KJPOS_E_NO_PROCESSOR, kTextNoProcessor);
  processor_ = std::move(p);
  return S_OK;
}

// Accepts exactly 1.0, 1.1 and 2.0; 1.2 or 2.1 is refused.
HRESULT CKJPOSSessionManager::CheckSupportedVersion(std::int16_t major, std::int16_t minor) {
  if ((major == 2 && minor == 0) || (major == 1 && (minor == 0 || minor == 1))) return S_OK;
  return Report(KJPOS_E_VERSION, kTextUnsupportedVersion);
}

HRESULT CKJPOSSessionManager::OpenConnection(const std::string& app_id,
                                             const std::string& app_name) {
  if (HRESULT hr = EnsureRequestProcessor(); hr != S_OK) return hr;
  // Storage for In, whose result may point into these strings, so they must outlive the call
  // below.
  std::string id, name;
  if (HRESULT hr = processor_->OpenConnection(std::string(In(app_id, id)),
                                              std::string(In(app_name, name)));
      FAILED(hr)) {
    return hr;
  }
  connected_ = true;
  return S_OK;
}

HRESULT CKJPOSSessionManager::BeginSession(const std::string& company_file) {
  if (HRESULT hr = EnsureRequestProcessor(); hr != S_OK) return hr;
  std::string ticket, storage;
  const std::string file(In(company_file, storage));
  // The ticket arrives in a local, so a failed call leaves the members as they were.
  if (HRESULT hr = processor_->BeginSession(file, &ticket); FAILED(hr)) return hr;
  ticket_ = std::move(ticket);
  in_session_ = true;
  company_file_ = file;
  return S_OK;
}

HRESULT CKJPOSSessionManager::EndSession() {
  company_file_.clear();
  if (!in_session_) return S_OK;
  if (HRESULT hr = EnsureRequestProcessor(); hr != S_OK) return hr;
  // State is cleared before the processor is called, so a failing EndSession is not repeated by
  // CloseConnection or the destructor.
  in_session_ = false;
  std::string ticket = std::exchange(ticket_, std::string());
  // An empty ticket means the processor named no session, so there is nothing to tell it.
  if (!ticket.empty()) return processor_->EndSession(ticket);
  return S_OK;
}

HRESULT CKJPOSSessionManager::CloseConnection() {
  if (!connected_) return S_OK;
  if (HRESULT hr = EnsureRequestProcessor(); hr != S_OK) return hr;
  // A session that fails to end does not stop the connection from being closed. As connected_ is
  // cleared before the last call, a second CloseConnection returns S_OK without reaching the
  // processor.
  if (in_session_) (void)EndSession();
  connected_ = false;
  return processor_->CloseConnection();
}

HRESULT CKJPOSSessionManager::GetCurrentCompanyFileName(std::string* name) {
  if (name == nullptr) return E_POINTER;
  // An ended session leaves an empty ticket, which the processor would not know either.
  if (ticket_.empty()) return Report(KJPOS_E_NO_SESSION, kTextNoSession);
  if (HRESULT hr = EnsureRequestProcessor(); hr != S_OK) return hr;
  std::string file;
  if (HRESULT hr = processor_->GetCurrentCompanyFileName(ticket_, &file); FAILED(hr)) return hr;
  *name = Out(file);
  // Moved only after Out has read `file` for the caller. The member keeps the processor's own form
  // of the name, not the converted one.
  company_file_ = std::move(file);
  return S_OK;
}

HRESULT CKJPOSSessionManager::CreateMsgSetRequest(std::int16_t major, std::int16_t minor,
                                                  std::unique_ptr<CMsgSetRequest>* request) {
  if (request == nullptr) return E_POINTER;
  // Checked before anything is built, so an unsupported version leaves *request untouched.
  if (HRESULT hr = CheckSupportedVersion(major, minor); hr != S_OK) return hr;
  *request = std::make_unique<CMsgSetRequest>(Version{major, minor}, catalog_);
  return S_OK;
}

HRESULT CKJPOSSessionManager::ToMsgSetResponse(std::string_view xml, std::int16_t major,
                                               std::int16_t minor,
                                               std::unique_ptr<CMsgSetResponse>* response) {
  if (response == nullptr) return E_POINTER;
  if (HRESULT hr = CheckSupportedVersion(major, minor); hr != S_OK) return hr;
  // A view with no data pointer stands for no document and gives a null response with success. An
  // empty string with a valid pointer still goes to the parser.
  if (xml.data() == nullptr) {
    response->reset();
    return S_OK;
  }
  std::string storage;
  const std::string_view text = In(xml, storage);
  // In returns either its input or a view of `storage`. Equal pointers mean the text was
  // converted, so the new string can be moved into the parser instead of copied.
  if (text.data() == storage.data()) {
    return ParseResponseText(std::move(storage), Version{major, minor}, *response, catalog_);
  }
  return ParseResponseText(text, Version{major, minor}, *response, catalog_);
}

HRESULT CKJPOSSessionManager::ToMsgSetResponse(std::string&& xml, std::int16_t major,
                                               std::int16_t minor,
                                               std::unique_ptr<CMsgSetResponse>* response) {
  if (response == nullptr) return E_POINTER;
  if (HRESULT hr = CheckSupportedVersion(major, minor); hr != S_OK) return hr;
  std::string storage;
  // Without a conversion the caller's own buffer goes on to the parser; with one, the converted
  // text replaces it first.
  if (In(xml, storage).data() == storage.data()) xml = std::move(storage);
  return ParseResponseText(std::move(xml), Version{major, minor}, *response, catalog_);
}

HRESULT CKJPOSSessionManager::DoRequests(CMsgSetRequest* request,
                                         std::unique_ptr<CMsgSetResponse>* response) {
  // No request is not an error: the response is cleared if there is one, and nothing is sent.
  if (request == nullptr) {
    if (response != nullptr) response->reset();
    return S_OK;
  }
  if (response == nullptr) return E_POINTER;
  std::string error;
  bool ok = true;
  request->Verify(error, ok);
  if (!ok) {
    return platform::com::ReportError(CLSID_KJPOSSessionManager,
                                      kSessionManagerVersionIndependentProgID, error,
                                      KJPOS_E_VERIFY);
  }
  std::string xml;
  if (HRESULT hr = request->ToXMLString(xml); hr != S_OK) return hr;
  // Tells Send that the version is already known from the request object, so it need not search
  // the XML. The flag is lowered right after the call, whatever the result, or a later raw request
  // would be parsed with this version.
  sending_ = true;
  sending_version_ = request->version();
  HRESULT hr = Send(xml, response);  // the document is UTF-8 (7-bit, in fact)
  sending_ = false;
  return hr;
}

HRESULT CKJPOSSessionManager::GetVersion(std::int16_t* major, std::int16_t* minor,
                                         ENReleaseLevel* level, std::int16_t* release) {
  // All four pointers are tested before the first write, so a failed call changes nothing.
  if (major == nullptr || minor == nullptr || level == nullptr || release == nullptr) {
    return E_POINTER;
  }
  *major = 2;
  *minor = 0;
  *level = rlRelease;
  *release = 1;
  return S_OK;
}

HRESULT CKJPOSSessionManager::DoRequestsFromXMLString(
    std::string_view xml, std::unique_ptr<CMsgSetResponse>* response) {
  if (response == nullptr) return E_POINTER;
  std::string storage;
  return Send(In(xml, storage), response);
}

HRESULT CKJPOSSessionManager::Send(std::string_view xml,
                                   std::unique_ptr<CMsgSetResponse>* response) {
  if (ticket_.empty()) return Report(KJPOS_E_NO_SESSION, kTextNoSession);
  if (HRESULT hr = EnsureRequestProcessor(); hr != S_OK) return hr;
  std::string reply;
  if (HRESULT hr = processor_->ProcessRequest(ticket_, std::string(xml), &reply); FAILED(hr)) {
    return hr;
  }
  // The reply is parsed under the version of the request, not one read from the reply itself.
  Version version = sending_version_;
  if (!sending_) {
    if (HRESULT hr = GetRequestVersionW(xml, version); hr != S_OK) {
      return Report(hr, kTextInvalidRequestVersion);
    }
  }
  return ParseResponseText(std::move(reply), version, *response, catalog_);
}

HRESULT CKJPOSSessionManager::KJPOSXMLVersionsForSession(std::vector<std::string>* versions) {
  if (versions == nullptr) return E_POINTER;
  // No processor is created here, since a new one could not know the ticket.
  if (ticket_.empty() || !processor_) return Report(KJPOS_E_NO_SESSION, kTextNoSession);
  std::vector<std::string> list;
  if (HRESULT hr = processor_->GetKJPOSXMLVersionsForSession(ticket_, &list); FAILED(hr)) {
    return hr;
  }
  // This library speaks nothing newer than 2.0.
  auto newest = std::find(list.begin(), list.end(), "2.0");
  // Relies on the processor listing versions in ascending order: 1.0, 1.1, 2.0, 3.0 becomes 1.0,
  // 1.1, 2.0. A list without 2.0 is left whole.
  if (newest != list.end()) list.erase(newest + 1, list.end());
  for (std::string& v : list) v = Out(v);
  *versions = std::move(list);
  return S_OK;
}

HRESULT CKJPOSSessionManager::ToMsgSetRequest(std::string_view xml,
                                              std::unique_ptr<CMsgSetRequest>* request) {
  if (request == nullptr) return E_POINTER;
  std::string storage;
  // `xml` may now point into `storage`, which therefore has to live until ParseRequestText
  // returns.
  xml = In(xml, storage);
  Version version{2, 0};
  // Unlike ToMsgSetResponse, where the caller names the version, the document must state its own.
  if (HRESULT hr = GetRequestVersionW(xml, version); hr != S_OK) {
    return Report(hr, kTextInvalidRequestVersion);
  }
  if (HRESULT hr = CheckSupportedVersion(version.major, version.minor); hr != S_OK) return hr;
  return ParseRequestText(xml, version, *request, catalog_);
}

HRESULT CKJPOSSessionManager::POSVersions(const std::string& server, const std::string& company,
                                          bool practice, std::vector<std::string>* versions) {
  if (versions == nullptr) return E_POINTER;
  if (HRESULT hr = EnsureRequestProcessor(); hr != S_OK) return hr;
  std::string s, c;
  std::vector<std::string> list;
  // Takes no ticket, so it works before any session has begun.
  if (HRESULT hr = processor_->GetPOSVersions(std::string(In(server, s)),
                                              std::string(In(company, c)), practice, &list);
      FAILED(hr)) {
    return hr;
  }
  for (std::string& v : list) v = Out(v);
  *versions = std::move(list);
  return S_OK;
}

HRESULT CKJPOSSessionManager::POSServers(bool practice, std::string* servers_xml) {
  if (servers_xml == nullptr) return E_POINTER;
  if (HRESULT hr = EnsureRequestProcessor(); hr != S_OK) return hr;
  std::string xml;
  if (HRESULT hr = processor_->GetPOSServers(practice, &xml); FAILED(hr)) return hr;
  *servers_xml = Out(xml);
  return S_OK;
}

}  // namespace posfc::core
