// What the gateway client needs from the rest of the program.
//
// The gateway routines of `a_PaymentFunctions` read the build's gateway kind and hosts, the
// company's stored credentials and machine key, report errors and write the audit log, and post
// to the gateway over HTTPS. They reach all of it through one GatewayEnvironment passed by the
// caller, so tests can put a fake in its place and inject one fault by overriding one call
// (GatewayEnvironmentWrapper forwards everything else).
//
// Thread safety: the gateway routines call the environment from the calling thread only; an
// implementation need not lock unless it is shared between threads by its owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/app_error.h"
#include "app/shell/gateway_profile.h"

namespace a_PaymentFunctions {

struct HttpHeader {
  std::string name;
  std::string value;
};

// One synchronous POST. Headers are sent in the order given.
struct HttpPostRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
};

struct HttpPostReply {
  long status = 0;    // HTTP status code
  std::string text;   // the reply body as received
  std::string content_type;  // media type of the body, lower case, no parameters ("text/xml")
};

// What HttpPost throws when it cannot even make its HTTP client (the system's "can't create
// object", number 429), as opposed to a client that got no reply. Callers that absorb exchange
// failures let this one pass to their handler.
class HttpClientUnavailable : public kj::AppError {
 public:
  static constexpr std::int32_t kNumber = 429;
  HttpClientUnavailable(std::string source, std::string description)
      : kj::AppError(kNumber, std::move(source), std::move(description)) {}
};

// Where a reply read as it arrives goes (GatewayEnvironment::HttpPostStream).
class HttpPostStreamConsumer {
 public:
  virtual ~HttpPostStreamConsumer() = default;
  // Once, before the first piece: the reply's status and media type (as HttpPostReply holds it).
  virtual void Head(long status, const std::string& content_type) = 0;
  // The next piece of the body, at most 64 KiB. What it throws ends the exchange and passes to
  // the caller of HttpPostStream unchanged.
  virtual void Piece(std::string_view piece) = 0;
};

class GatewayEnvironment {
 public:
  virtual ~GatewayEnvironment() = default;

  // The build's gateway kind.
  virtual kj::GatewayKind GatewayKind() = 0;
  // Host names (no scheme, no path; may carry ":port"). The SOAP host is the one of the given
  // kind: one host for the QVZ kind, another shared by the other kinds.
  virtual std::string SoapHost(kj::GatewayKind gateway_kind) = 0;
  virtual std::string FormPostHost() = 0;
  virtual std::string QueryHost() = 0;

  // Company settings: user name and password deciphered, the machine key as stored (still
  // enciphered), and the setting cipher itself (the same call enciphers and deciphers).
  virtual std::string LookupGatewayUsername(const std::string& company) = 0;
  virtual std::string LookupGatewayPassword(const std::string& company) = 0;
  virtual std::string LookupMachineKey(const std::string& company) = 0;
  virtual std::string CryptSetting(const std::string& value, const std::string& company) = 0;

  // The error reporter and the audit log. Neither raises.
  virtual void ReportError(const std::string& message, const std::string& company,
                           std::int32_t number, const std::string& source) = 0;
  virtual void WriteAuditLog(const std::string& company, const std::string& user,
                             const std::string& event_type, const std::string& result,
                             const std::string& origin, const std::string& affected_object) = 0;

  // Sends one POST and waits for the whole reply, at most the environment's time-out (every
  // implementation has one: no exchange may hang the program). Throws kj::AppError when no reply
  // arrives (host unreachable, TLS failure, time-out), HttpClientUnavailable when no client could
  // be made; any HTTP status is a reply.
  virtual HttpPostReply HttpPost(const HttpPostRequest& request) = 0;

  // Sends one POST and hands the reply's body to `consumer` as it arrives, for a reply whose
  // length has no useful bound (a transaction list over a long period): the whole reply is bound
  // only by a generous limit and a deadline, each piece by 64 KiB. Returns the status and media
  // type, the text empty. Failures as HttpPost. The default reads the whole reply through
  // HttpPost (and so within its bounds) and hands it over in pieces; the program's own
  // environment streams.
  virtual HttpPostReply HttpPostStream(const HttpPostRequest& request,
                                       HttpPostStreamConsumer& consumer);
};

// Forwards every call to another environment; derive from it to replace a few calls.
class GatewayEnvironmentWrapper : public GatewayEnvironment {
 public:
  explicit GatewayEnvironmentWrapper(GatewayEnvironment& target) : target_(target) {}

  kj::GatewayKind GatewayKind() override { return target_.GatewayKind(); }
  std::string SoapHost(kj::GatewayKind kind) override { return target_.SoapHost(kind); }
  std::string FormPostHost() override { return target_.FormPostHost(); }
  std::string QueryHost() override { return target_.QueryHost(); }
  std::string LookupGatewayUsername(const std::string& c) override {
    return target_.LookupGatewayUsername(c);
  }
  std::string LookupGatewayPassword(const std::string& c) override {
    return target_.LookupGatewayPassword(c);
  }
  std::string LookupMachineKey(const std::string& c) override {
    return target_.LookupMachineKey(c);
  }
  std::string CryptSetting(const std::string& v, const std::string& c) override {
    return target_.CryptSetting(v, c);
  }
  void ReportError(const std::string& m, const std::string& c, std::int32_t n,
                   const std::string& s) override {
    target_.ReportError(m, c, n, s);
  }
  void WriteAuditLog(const std::string& c, const std::string& u, const std::string& e,
                     const std::string& r, const std::string& o, const std::string& a) override {
    target_.WriteAuditLog(c, u, e, r, o, a);
  }
  HttpPostReply HttpPost(const HttpPostRequest& r) override { return target_.HttpPost(r); }
  // HttpPostStream is not forwarded: it reads through this wrapper's HttpPost, so a wrapper that
  // replaces HttpPost sees every exchange. A wrapper that should stream overrides it.

 private:
  GatewayEnvironment& target_;
};

}  // namespace a_PaymentFunctions
