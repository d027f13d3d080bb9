/*
 * Runs an HTTPS server inside the process that plays a payment gateway. The constructor makes a
 * certificate, binds a port and starts a listener thread; each accepted connection then gets its
 * own thread. A request goes through Handle, which records it masked, applies canned replies and
 * planned faults, and calls Serve, where the SOAP and form-post protocols meet in one ledger.
 * Connection threads share that ledger, the request record and the stop flag, the last two under
 * their own mutexes. Stop wakes waiting replies first and joins the listener afterwards.
 */
#include "sim/gateway/simulator.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "certificate.h"
#include "ledger.h"
#include "platform/base/text.h"
#include "platform/net/xml_dom.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "cpp-httplib must be built with OpenSSL support (CPPHTTPLIB_OPENSSL_SUPPORT)"
#endif

namespace sim::gateway {
namespace {

namespace fs = std::filesystem;
using platform::net::XmlDocument;
using platform::net::XmlEscape;
using platform::net::XmlNode;
using platform::net::XmlNodeType;

constexpr char kSoapNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kXmlType[] = "text/xml; charset=utf-8";

// `ns` is kept as it was sent, because HandleSoap checks the host in it and SoapReply repeats it
// in the answer.
struct SoapRequest {
  std::string operation;
  std::string ns;
  Fields fields;
};

// The element children of `node` as fields, their text as it stands.
Fields ChildFields(const XmlNode& node) {
  // Repeated names stay separate entries in document order; nothing is merged here.
  Fields out;
  for (std::size_t i = 0; i < node.ChildCount(); ++i) {
    const XmlNode c = node.ChildNode(i);
    if (c.type() == XmlNodeType::kElement) out.emplace_back(c.BaseName(), c.RawText());
  }
  return out;
}

// Reads a SOAP 1.1 request; on failure returns nullopt and says why in `fault`.
std::optional<SoapRequest> ParseSoap(const std::string& body, std::string& fault) {
  XmlDocument doc;
  if (!doc.LoadXml(body)) {
    fault = "Server was unable to read request. ---> There is an error in XML document: " +
            doc.ParseError().reason;
    return std::nullopt;
  }
  const XmlNode envelope = doc.DocumentElement();
  if (envelope.BaseName() != "Envelope" || envelope.NamespaceUri() != kSoapNs) {
    fault = "The request is not a SOAP 1.1 envelope";
    return std::nullopt;
  }
  XmlNode soap_body;
  for (std::size_t i = 0; i < envelope.ChildCount(); ++i) {
    const XmlNode c = envelope.ChildNode(i);
    if (c.BaseName() == "Body" && c.NamespaceUri() == kSoapNs) soap_body = c;
  }
  XmlNode op;
  // The first element child of the body is the operation. Text before it is passed over, and
  // elements after it are ignored.
  for (std::size_t i = 0; i < soap_body.ChildCount() && !op; ++i) {
    if (soap_body.ChildNode(i).type() == XmlNodeType::kElement) op = soap_body.ChildNode(i);
  }
  if (!op) {
    fault = "The SOAP body holds no operation";
    return std::nullopt;
  }
  SoapRequest r;
  r.operation = op.BaseName();
  r.ns = op.NamespaceUri();
  if (r.ns.rfind("https://", 0) != 0 || r.ns.size() < 16 ||
      r.ns.compare(r.ns.size() - 8, 8, "/kelapi/") != 0) {
    fault = "The operation element is not in the service namespace (https://<host>/kelapi/)";
    return std::nullopt;
  }
  // CredentialCheck carries its parameters directly under the operation element; the other
  // operations wrap them in objparameters.
  const XmlNode holder =
      r.operation == "CredentialCheck" ? op : op.SelectSingleNode("objparameters");
  r.fields = ChildFields(holder);
  // A value is text: an element inside a value is refused, not read as text.
  for (std::size_t i = 0; i < holder.ChildCount(); ++i) {
    const XmlNode c = holder.ChildNode(i);
    for (std::size_t j = 0; j < c.ChildCount(); ++j) {
      if (c.ChildNode(j).type() == XmlNodeType::kElement) {
        fault = "Element " + c.BaseName() + " holds markup";
        return std::nullopt;
      }
    }
  }
  return r;
}

// Writes a SOAP reply: envelope, body, <Operation>Response in the request's namespace,
// <Operation>Result holding either `elements` or `text`.
std::string SoapReply(const std::string& operation, const std::string& ns,
                      const std::vector<std::pair<std::string, std::string>>& elements,
                      const std::string* text, bool pretty) {
  // Empty line breaks and indents give the compact form, so one path writes both layouts. With
  // `pretty`, ind(3) is six spaces.
  const std::string nl = pretty ? "\n" : "";
  auto ind = [&](int n) { return pretty ? std::string(2 * n, ' ') : std::string(); };
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + nl;
  out += "<soap:Envelope xmlns:soap=\"" + std::string(kSoapNs) +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">" +
         nl;
  out += ind(1) + "<soap:Body>" + nl;
  out += ind(2) + "<" + operation + "Response xmlns=\"" + XmlEscape(ns, true) + "\">" + nl;
  // A non-null `text` wins and `elements` is ignored. The text is escaped as a whole, so a
  // transaction list arrives with its tags escaped, which StreamGeneratedList relies on when it
  // looks for the end of the list.
  if (text != nullptr) {
    out +=
        ind(3) + "<" + operation + "Result>" + XmlEscape(*text) + "</" + operation + "Result>" + nl;
  } else {
    out += ind(3) + "<" + operation + "Result>" + nl;
    for (const auto& [name, value] : elements) {
      out += ind(4) + "<" + name + ">" + XmlEscape(value) + "</" + name + ">" + nl;
    }
    out += ind(3) + "</" + operation + "Result>" + nl;
  }
  out += ind(2) + "</" + operation + "Response>" + nl;
  out += ind(1) + "</soap:Body>" + nl;
  out += "</soap:Envelope>" + nl;
  return out;
}

// The text of one made-up transaction of a long TransactionAPI list (see
// Rules::generated_list_transactions), already escaped as the reply's result holds it: its
// values hold nothing to escape, so its tags are written escaped at once.
std::string GeneratedTransaction(std::uint64_t id, std::size_t i, const std::string& date) {
  const std::string k = std::to_string(i % 1000);
  std::string out;
  out.reserve(2048);
  out += "&lt;transaction&gt;";
  // Values are appended as they stand. A new value with an ampersand or angle bracket would need
  // escaping twice, once for the inner list and once for the reply around it.
  auto el = [&](const char* name, const std::string& value) {
    out.append("&lt;").append(name).append("&gt;").append(value);
    out.append("&lt;/").append(name).append("&gt;");
  };
  el("id", std::to_string(id));
  el("transactiontype", "sale");
  el("orderid", "INV-" + std::to_string(i));
  el("responseauthcode", "123456");
  el("ponumber", "PO-" + std::to_string(i));
  // Descriptions as long as the gateway takes make a transaction of a long period's size.
  el("orderdescription", "Order " + std::to_string(i) + " " + std::string(1040, 'd'));
  el("firstname", "First" + k);
  el("lastname", "Last" + k);
  el("address1", k + " Main St");
  el("address2", "Suite " + k);
  el("company", "Company " + k);
  el("city", "Springfield");
  el("state", "IL");
  el("zip", "62701");
  el("country", "US");
  el("email", "c" + k + "@example.test");
  el("phone", "555-" + k);
  el("fax", "");
  el("website", "");
  for (const char* name :
       {"shippingfirstname", "shippinglastname", "shippingaddress1", "shippingaddress2",
        "shippingcompany", "shippingcity", "shippingstate", "shippingzip", "shippingcountry",
        "shippingemail", "shippingcarrier", "trackingnumber", "shipping"}) {
    el(name, "");
  }
  el("ccnumber", "************1111");
  el("ccexpdate", "1228");
  el("tax", "0.00");
  el("amount", "12.34");
  el("transactiondate", date);
  el("responsestatuscode", "1");
  el("ipaddress", "127.0.0.1");
  el("createuser", "api");
  el("responsestatusmsg", "SUCCESS");
  out += "&lt;/transaction&gt;";
  return out;
}

// Noon of a list's start date, as the list writes dates.
std::string NoonOf(std::string_view start_date) {
  // A date that cannot be parsed gives an empty string, and the generated transactions then carry
  // an empty date. Otherwise the time of day is replaced: 5 March 2024 gives "03/05/2024
  // 12:00:00".
  std::optional<CivilTime> t = ParseUserDate(start_date);
  if (!t) return {};
  t->hour = 12;
  t->minute = t->second = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t->month, t->day, t->year,
                t->hour, t->minute, t->second);
  return buf;
}

// A reply body handed over without a copy (a transaction list may be hundreds of megabytes).
void SetBody(httplib::Response& res, std::string body, const char* type) {
  res.body = std::move(body);
  // httplib's set_header adds a header instead of replacing one, so an earlier Content-Type would
  // otherwise be sent next to the new one.
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", type);
}

// `text` is escaped because it can quote the request, for example its SOAPAction; `code` is
// written as it stands. The HTTP status is not part of this: the callers set 500 themselves.
std::string SoapFault(const std::string& code, const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" +
         std::string(kSoapNs) +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body><soap:Fault><faultcode>" +
         code + "</faultcode><faultstring>" + XmlEscape(text) +
         "</faultstring><detail /></soap:Fault></soap:Body></soap:Envelope>";
}

// The request as name=value pairs, the way the gateway echoes it: secrets masked or left out.
std::string PostString(const Fields& f) {
  std::string out;
  for (const auto& [name, value] : f) {
    // Names are compared in lower case, so "CCNumber" and "ccnumber" are treated alike, but the
    // pair is written with the name's own spelling.
    const std::string lower = [](std::string l) {
      for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }(name);
    std::string shown = value;
    if (lower == "gatewaypassword" || lower == "cvv" || lower.rfind("track", 0) == 0 ||
        lower == "magdata" || lower == "checkfronttiff" || lower == "checkbacktiff") {
      continue;
    }
    if (lower == "ccnumber" || lower == "checkaccount") shown = Mask(value);
    // Testing `out` and not the position keeps a left-out first field from leaving a leading "&".
    if (!out.empty()) out += "&";
    out += name + "=" + shown;
  }
  return out;
}

// Used twice: as the whole body of the transact reply and as the FULLRESPONSE element of a
// ProcessTransaction reply, so a change here shows in both. Status codes other than "1" and "2"
// give response_code 300.
std::string FullResponse(const Outcome& o) {
  std::string r = "response=" + o.status_code + "&responsetext=" + o.status_msg +
                  "&authcode=" + o.auth_code + "&transactionid=" + o.trans_id +
                  "&avsresponse=" + o.avs_code + "&cvvresponse=" + o.cvv_code +
                  "&orderid=" + o.order_id + "&type=" + o.type + "&response_code=" +
                  (o.status_code == "1"   ? "100"
                   : o.status_code == "2" ? "200"
                                          : "300");
  if (!o.vault_id.empty()) r += "&customer_vault_id=" + o.vault_id;
  return r;
}

// Secrets of the request bodies, by element or form field name.
const char* const kLastFourFields[] = {"CCNumber",     "ccnumber",      "CheckAccount",
                                       "checkaccount", "AccountNumber", "vAccountNumber"};
// Matching is exact, case included, which is why the spellings of both protocols are listed. A new
// secret field has to be added to one of these two lists, since Masked returns the value of an
// unlisted name unchanged.
const char* const kHiddenFields[] = {"GatewayPassword",
                                     "vGatewayPassword",
                                     "password",
                                     "APIKey",
                                     "vAPIKey",
                                     "TransactionAPIKey",
                                     "key",
                                     "CVV",
                                     "cvv",
                                     "Track1",
                                     "Track2",
                                     "Track3",
                                     "track_1",
                                     "track_2",
                                     "track_3",
                                     "MagData",
                                     "magdata"};

// Eight asterisks whatever the value show neither its content nor its length, while an empty value
// stays empty, so the record still tells that the field was sent blank.
std::string Masked(std::string_view name, const std::string& value) {
  for (const char* n : kLastFourFields) {
    if (name == n) return Mask(value);
  }
  for (const char* n : kHiddenFields) {
    if (name == n) return value.empty() ? value : "********";
  }
  return value;
}

// Works on the raw body without decoding it, so the record keeps the order, encoding and stray
// separators that were sent. "amount=5&cvv=123" becomes "amount=5&cvv=********", and a piece
// without "=" is copied.
std::string MaskedForm(const std::string& body) {
  std::string out;
  std::size_t pos = 0;
  // With `<=`, a body ending in "&" yields one more, empty piece, so "a=1&" comes back as "a=1&".
  // After the last piece pos is size() + 1, which ends the loop.
  while (pos <= body.size()) {
    std::size_t amp = body.find('&', pos);
    if (amp == std::string::npos) amp = body.size();
    const std::string piece = body.substr(pos, amp - pos);
    const std::size_t eq = piece.find('=');
    if (pos > 0) out += '&';
    out += eq == std::string::npos
               ? piece
               : piece.substr(0, eq + 1) + Masked(piece.substr(0, eq), piece.substr(eq + 1));
    pos = amp + 1;
  }
  return out;
}

// Text between <Name> and the next </Name>, for every secret name; the rest unchanged, so a
// body that is not well-formed is masked too.
std::string MaskedXml(std::string body) {
  auto mask_all = [&](const char* name) {
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">";
    for (std::size_t at = body.find(open); at != std::string::npos; at = body.find(open, at)) {
      const std::size_t from = at + open.size();
      const std::size_t to = body.find(close, from);
      if (to == std::string::npos) {
        body.resize(from);  // unterminated: nothing after the name is kept
        return;
      }
      const std::string masked = Masked(name, body.substr(from, to - from));
      body.replace(from, to - from, masked);
      // Continues behind the closing tag, so repeated elements are masked too and the replacement
      // is not searched again. The position is worked out from the masked length because the
      // replacement shifts the rest of the body.
      at = from + masked.size() + close.size();
    }
  };
  for (const char* n : kLastFourFields) mask_all(n);
  for (const char* n : kHiddenFields) mask_all(n);
  return body;
}

// The form-post endpoint's documented default: a request without "payment" is a card payment.
// (The SOAP operation has no default: its PaymentType is required.)
Fields WithFormDefaults(Fields request) {
  if (!Has(request, "PaymentType")) request.emplace_back("PaymentType", "creditcard");
  return request;
}

// Set on a connection's thread when the connection is over the limit: its TLS handshake is cut
// off at its start, so it is closed at once instead of holding a thread.
thread_local bool t_refuse_connection = false;

// OpenSSL calls this on the thread that runs the handshake, so the thread_local flag belongs to
// this very connection. Shutting the socket down makes the handshake fail; the descriptor is not
// closed here because the server still owns it and closes it.
void RefuseOverLimit(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && t_refuse_connection) {
    ::shutdown(SSL_get_fd(ssl), SHUT_RDWR);
  }
}

// One thread per open connection, at most `limit` of them serving: a connection beyond that is
// refused, as a gateway's front refuses one client's flood; idle ones end at the server's read
// time-out, so idle connections never starve the others.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  ConnectionThreads(std::size_t limit, std::atomic<std::size_t>* taken)
      : limit_(limit), taken_(taken) {}
  ~ConnectionThreads() override { shutdown(); }

  // httplib calls this once for each accepted connection. Beyond the limit a thread is still
  // started, but only to have its handshake cut: with a limit of 2 and two connections open, a
  // third gets refuse = true and serving_ stays 2.
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    Reap();
    const bool refuse = serving_ >= limit_;
    if (!refuse) ++serving_;
    // Refused connections are counted too, so this is the number accepted, not the number served.
    ++*taken_;
    // Shared ownership, because the Thread entry can move when the vector grows while the running
    // thread still has to set the flag.
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([this, fn = std::move(fn), refuse, done] {
                          t_refuse_connection = refuse;
                          fn();
                          // A refused connection never took a place. Giving one back for it would
                          // let in more than the limit, or wrap the unsigned count below zero.
                          if (!refuse) {
                            std::lock_guard l(mu_);
                            --serving_;
                          }
                          // Set last, after mu_ has been released. Reap joins finished threads
                          // while it holds mu_, and would deadlock on one that still needed the
                          // mutex.
                          done->store(true);
                        }),
                        done});
  }

  void shutdown() override {
    // The threads are taken out under the lock but joined without it, since a serving thread needs
    // mu_ to give its place back. A second call, such as the destructor's, finds the vector empty.
    std::vector<Thread> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (Thread& t : all) {
      if (t.thread.joinable()) t.thread.join();
    }
  }

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the threads that finished (their connections are closed).
  void Reap() {
    // The caller holds mu_. The flag is set at the very end of a thread, so the join is short;
    // erasing a std::thread that was not joined would terminate the program.
    std::erase_if(threads_, [](Thread& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
  }

  std::mutex mu_;
  std::size_t limit_;
  std::atomic<std::size_t>* taken_;
  std::size_t serving_ = 0;
  std::vector<Thread> threads_;
};

}  // namespace

// The form is "operation:item,item": "query:delay=500,times=2" gives the operation "query", a
// delay of 500 ms and times 2. Without a colon the fault keeps its default values. An unknown
// operation or item, or a bad number, throws std::invalid_argument.
std::pair<std::string, EndpointFault> ParseFaultSpec(std::string_view spec) {
  static const char* const kOperations[] = {
      "ProcessTransaction", "TransactionAPI", "CredentialCheck", "transact", "query", "fetch_full"};
  const std::size_t colon = spec.find(':');
  const std::string op(spec.substr(0, colon));
  if (std::none_of(std::begin(kOperations), std::end(kOperations),
                   [&](const char* o) { return op == o; })) {
    throw std::invalid_argument("unknown operation \"" + op + "\" in a fault");
  }
  EndpointFault f;
  auto number = [](std::string_view v, long max) {
    // At most nine digits keep std::stol in range even where long has 32 bits, as 999999999 is
    // below 2147483647. Taking digits alone also rules out signs and spaces.
    if (v.empty() || v.size() > 9 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw std::invalid_argument("a fault's number is digits");
    }
    const long n = std::stol(std::string(v));
    if (n > max) throw std::invalid_argument("a fault's number is too large");
    return n;
  };
  std::string_view rest = colon == std::string_view::npos ? "" : spec.substr(colon + 1);
  while (!rest.empty()) {
    // Tested before the split at commas, so the error text may hold commas itself. It takes all
    // that is left and therefore has to be the last item.
    if (rest.rfind("error=", 0) == 0) {
      f.error_text = std::string(rest.substr(6));
      break;
    }
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // A trailing comma leaves `rest` empty and ends the loop, so "drop," is accepted, whereas
    // ",drop" gives an empty item and throws.
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    if (name == "delay" && eq != std::string_view::npos) {
      f.delay = std::chrono::milliseconds(number(value, 600000));
    } else if (name == "late" && eq != std::string_view::npos) {
      f.late = std::chrono::milliseconds(number(value, 600000));
    } else if (name == "hang") {
      f.hang = true;
      // "hang" and "stall" share hang_for: if both give a time, the later item decides, and
      // without a value the default stays.
      if (eq != std::string_view::npos)
        f.hang_for = std::chrono::milliseconds(number(value, 3600000));
    } else if (name == "stall") {
      f.stall_midway = true;
      if (eq != std::string_view::npos)
        f.hang_for = std::chrono::milliseconds(number(value, 3600000));
    } else if (item == "drop") {
      f.drop_connection = true;
    } else if (item == "truncate") {
      f.truncate_body = true;
    } else if (item == "endless") {
      f.endless_body = true;
    } else if (item == "flood") {
      f.flood_headers = true;
    } else if (name == "status" && eq != std::string_view::npos) {
      const long status = number(value, 599);
      if (status < 100) throw std::invalid_argument("an HTTP status is 100..599");
      f.http_status = static_cast<int>(status);
    } else if (name == "times" && eq != std::string_view::npos) {
      f.times = static_cast<int>(number(value, 1000000));
    } else if (name == "match" && eq != std::string_view::npos && !value.empty()) {
      f.match = std::string(value);
    } else {
      throw std::invalid_argument("unknown fault item \"" + std::string(item) + "\"");
    }
  }
  return {op, f};
}

// Chooses by path and not by media type, because a request is recorded before its type is checked.
// Paths outside "/api/", unknown ones included, are masked as XML.
std::string MaskedForRecord(const std::string& path, const std::string& body) {
  return path.rfind("/api/", 0) == 0 ? MaskedForm(body) : MaskedXml(body);
}

// State used by the handlers on the connection threads. requests_mu guards `requests` and
// `last_sequence`, stop_mu guards `stopping`; port, certificate and paths are set before the
// listener starts. The server's callbacks hold this object's address, so it must stay in place
// until Stop has joined the listener.
struct GatewaySimulator::Impl {
  Options options;
  Ledger ledger;
  ServerIdentity identity;
  fs::path cert_dir;
  bool own_cert_dir = false;
  fs::path ca_file;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<std::size_t> connections_taken{0};
  mutable std::mutex requests_mu;
  std::deque<RecordedRequest> requests;  // the latest, at most options.max_recorded_requests
  std::uint64_t last_sequence = 0;
  // Wakes delayed and hanging replies when the simulator stops.
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Waits `d`, or less when the simulator stops meanwhile.
  void Wait(std::chrono::milliseconds d) {
    // The predicate makes a wait that begins after the stop return at once, and it absorbs
    // spurious wake-ups. The mutex is released during the wait, so several connections can wait
    // side by side.
    std::unique_lock lock(stop_mu);
    stop_cv.wait_for(lock, d, [this] { return stopping; });
  }

  // Members are built in the order they are declared, so `options` has to stay declared before
  // `ledger`: the ledger's arguments are read from the member, the parameter having been moved
  // from.
  explicit Impl(Options o)
      : options(std::move(o)),
        ledger(options.first_transaction_id, options.first_stored_record_id) {}

  void Record(const httplib::Request& req, const std::string& operation) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [n, v] : req.headers) r.headers.emplace_back(n, v);
    r.body = MaskedForRecord(req.path, req.body);
    r.operation = operation;
    std::lock_guard lock(requests_mu);
    // Numbered under the same lock as the push, so the deque stays in rising order of sequence,
    // which RequestsAfter depends on. The first request gets 1.
    r.sequence = ++last_sequence;
    requests.push_back(std::move(r));
    while (requests.size() > options.max_recorded_requests) requests.pop_front();
  }

  // Which operation a request is, from its path and SOAPAction (empty: not recognised).
  static std::string OperationOf(const httplib::Request& req) {
    if (req.path == "/api/transact.php") return "transact";
    if (req.path == "/api/query.php") return "query";
    if (req.path == "/api/fetch_full.php") return "fetch_full";
    std::string action = req.get_header_value("SOAPAction");
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') {
      action = action.substr(1, action.size() - 2);
    }
    const std::size_t slash = action.rfind("/kelapi/");
    if (action.rfind("https://", 0) != 0 || slash == std::string::npos) return {};
    // The action names the host the request was sent to, not another one.
    if (action.substr(8, slash - 8) != req.get_header_value("Host")) return {};
    const std::string op = action.substr(slash + 8);
    if (req.path == "/kelapi/rox.asmx" && (op == "ProcessTransaction" || op == "TransactionAPI")) {
      return op;
    }
    if (req.path == "/kelapi/GatewayUtilities.asmx" && op == "CredentialCheck") return op;
    return {};
  }

  // The media type each endpoint takes: the SOAP ones XML, the form posts form data.
  static bool ContentTypeFits(const httplib::Request& req, const std::string& operation) {
    std::string type = req.get_header_value("Content-Type");
    // Parameters do not count: "text/xml; charset=utf-8" is compared as "text/xml". Without a
    // semicolon find returns npos, which keeps the whole value.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    const bool form = operation == "transact" || operation == "query" || operation == "fetch_full";
    return kj::base::EqualsNoCase(type, form ? "application/x-www-form-urlencoded" : "text/xml");
  }

  // The endpoint's own error reply carrying `text`.
  void ErrorReply(const httplib::Request& req, const std::string& operation,
                  const std::string& text, httplib::Response& res) {
    // The body has not been parsed when a fault comes here, so the namespace is rebuilt from the
    // Host header, which OperationOf has already matched with the SOAPAction.
    const std::string ns = "https://" + req.get_header_value("Host") + "/kelapi/";
    if (operation == "transact" || operation == "fetch_full") {
      res.set_content("response=3&responsetext=" + text + "&response_code=300", "text/plain");
    } else if (operation == "query") {
      res.set_content(QueryErrorReply(text), kXmlType);
    } else if (operation == "ProcessTransaction") {
      res.set_content(
          SoapReply(operation, ns, {{"STATUS_CODE", "3"}, {"STATUS_MSG", text}}, nullptr, false),
          kXmlType);
    } else if (operation == "TransactionAPI") {
      const std::string list = "ERROR: " + text;
      res.set_content(SoapReply(operation, ns, {}, &list, false), kXmlType);
    } else {
      // The result of a CredentialCheck is a bare true or false with no place for a text, so the
      // error travels as a SOAP fault.
      res.status = 500;
      res.set_content(SoapFault("soap:Server", text), kXmlType);
    }
  }

  // Sends the reply's headers and `keep` bytes of its body (none, or half), then closes the
  // connection; with `stall_for`, first sends nothing more for that long (or until the simulator
  // stops), as a gateway that stops answering in the middle of a reply.
  void CutShort(httplib::Response& res, bool nothing,
                std::chrono::milliseconds stall_for = std::chrono::milliseconds(0)) {
    // httplib calls the provider after the handler has returned, so the lambda has to own the
    // body. The shared pointer also keeps copies of the std::function from copying the text.
    auto body = std::make_shared<std::string>(std::move(res.body));
    const std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    res.headers.erase("Content-Type");
    // The full length is announced but fewer bytes follow, so the client sees a broken reply: a
    // body of 1000 bytes announces 1000 and sends 500. An empty body announces 1, because a length
    // of 0 would make the reply complete.
    const std::size_t length = std::max<std::size_t>(body->size(), 1);
    const std::size_t keep = nothing ? 0 : body->size() / 2;
    res.set_content_provider(
        length, type,
        [this, body, keep, stall_for](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // Returning false makes httplib close the connection. This is reached on the first call
          // when `keep` is 0, and otherwise on the call after the kept bytes were written.
          if (offset >= keep) {
            if (stall_for.count() > 0) Wait(stall_for);
            return false;
          }
          sink.write(body->data() + offset, keep - offset);
          return true;
        });
  }

  // Replaces the reply (the request was taken) by one no client keeps: a body without end, or
  // headers far beyond any reply's.
  void Overflow(httplib::Response& res, bool endless) {
    res.body.clear();
    if (!endless) {
      // Each header takes a little over 110 bytes, so 8000 of them come to about 900 KB.
      for (int i = 0; i < 8000; ++i) {
        res.set_header("X-Flood-" + std::to_string(i), std::string(100, 'f'));
      }
      res.set_content("<flood/>", "text/xml");
      return;
    }
    res.set_chunked_content_provider("text/xml", [this](std::size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, ' ');
      {
        // Without this check a client that keeps reading would hold its thread for ever, and Stop
        // would wait for it. A client that goes away ends the stream through the false result of
        // sink.write.
        std::lock_guard lock(stop_mu);
        if (stopping) return false;
      }
      return sink.write(block.data(), block.size());
    });
  }

  // The order of the steps matters. Recording comes first, so refused and hanging requests are on
  // record too. A canned reply or a wrong media type ends the request before TakeFault is called,
  // so such requests take no fault. Methods other than POST get no operation and, without a canned
  // reply, end in Serve's 404.
  void Handle(const httplib::Request& req, httplib::Response& res) {
    const std::string operation = req.method == "POST" ? OperationOf(req) : std::string();
    Record(req, operation);
    // A copy, so one request sees the same rules to its end even if SetRules is called meanwhile.
    const Rules rules = ledger.rules();
    if (rules.canned_reply) {
      res.status = rules.canned_reply->status;
      res.set_content(rules.canned_reply->body, rules.canned_reply->content_type.c_str());
      return;
    }
    if (!operation.empty() && !ContentTypeFits(req, operation)) {
      res.status = 415;
      res.set_content("<html><body><h1>415 Unsupported Media Type</h1></body></html>", "text/html");
      return;
    }
    const std::optional<EndpointFault> fault =
        operation.empty() ? std::nullopt : ledger.TakeFault(operation, req.body);
    if (fault) {
      // `delay` waits before the request is processed and `late` after it. The client cannot tell
      // them apart, but with `late` the ledger may already hold the transaction when the client
      // gives up. `hang` returns without processing anything.
      if (fault->delay.count() > 0) Wait(fault->delay);
      if (fault->hang) {
        Wait(fault->hang_for);
        res.status = 504;  // whoever still listens
        return;
      }
      bool streamed_list = false;
      // An error text takes the place of Serve, so no transaction is processed for this request.
      if (fault->error_text) {
        ErrorReply(req, operation, *fault->error_text, res);
      } else {
        streamed_list = Serve(req, operation, rules, res, &*fault);
      }
      if (fault->late.count() > 0) Wait(fault->late);
      if (fault->http_status) res.status = *fault->http_status;
      // A list sent in chunks is cut by its own writer.
      if ((fault->drop_connection || fault->truncate_body || fault->stall_midway) &&
          !streamed_list) {
        // Unless an error text replaced it, the request has been served by now: the client loses
        // the answer to a transaction that the ledger may have booked. With drop no body is sent,
        // even if truncate is set as well.
        CutShort(res, fault->drop_connection,
                 fault->stall_midway ? fault->hang_for : std::chrono::milliseconds(0));
      }
      if (fault->endless_body || fault->flood_headers) Overflow(res, fault->endless_body);
      return;
    }
    Serve(req, operation, rules, res);
  }

  // True when the reply is a list sent in chunks as it is written.
  bool Serve(const httplib::Request& req, const std::string& operation, const Rules& rules,
             httplib::Response& res, const EndpointFault* fault = nullptr) {
    if (operation == "transact") {
      // The form is first turned into a request's fields, so both protocols run through the same
      // Ledger::Process. The default is added after that step because it goes by the field name
      // PaymentType.
      const Outcome o = ledger.Process(WithFormDefaults(FormToRequest(ParseForm(req.body))));
      res.set_content(FullResponse(o), "text/plain");
    } else if (operation == "query") {
      SetBody(res, ledger.QueryReply(ParseForm(req.body)), kXmlType);
    } else if (operation == "fetch_full") {
      res.set_content(ledger.FetchCardReply(ParseForm(req.body)), "text/plain");
    } else if (operation.empty()) {
      // A POST to a SOAP path whose action was not recognised gets a SOAP fault. The rest, such as
      // a GET of a form endpoint, gets the 404.
      const bool soap_path =
          req.path == "/kelapi/rox.asmx" || req.path == "/kelapi/GatewayUtilities.asmx";
      if (soap_path && req.method == "POST") {
        res.status = 500;
        res.set_content(SoapFault("soap:Client",
                                  "Server did not recognize the value of HTTP Header SOAPAction: " +
                                      req.get_header_value("SOAPAction") + "."),
                        kXmlType);
      } else {
        res.status = 404;
        res.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
      }
    } else {
      return HandleSoap(req, operation, rules, res, fault);  // a fault may cut a long list
    }
    return false;
  }

  // Sends a TransactionAPI reply whose list ends with `generated` made-up transactions: the
  // reply's text up to the list's end tag, the transactions written a block at a time as the
  // connection takes them, then the rest. `fault` may cut it.
  void StreamGeneratedList(const std::string& reply, std::size_t generated, std::uint64_t first_id,
                           const std::string& date, const EndpointFault* fault,
                           httplib::Response& res) {
    // The list sits in the reply as escaped text, so its end tag is searched in escaped form. The
    // reply splits there: `head` holds the list so far, `tail` the end tag and the closing
    // envelope.
    static const std::string kListEnd = XmlEscape("</transactions>");
    const std::size_t at = reply.rfind(kListEnd);
    // Progress that has to survive between calls, since httplib calls the provider again for
    // further blocks. `next` is both the index of the next transaction and its offset from
    // first_id.
    struct Writer {
      std::string head, tail, date;
      std::size_t generated = 0, next = 0;
      std::uint64_t first_id = 0;
      bool head_sent = false;
      bool drop = false;
      std::size_t cut_at = SIZE_MAX;           // the transaction inside which the reply breaks off
      std::chrono::milliseconds stall_for{0};  // silence there before the connection closes
    };
    auto w = std::make_shared<Writer>();
    w->head = reply.substr(0, at);
    w->tail = reply.substr(at);
    w->date = date;
    w->generated = generated;
    w->first_id = first_id;
    w->drop = fault != nullptr && fault->drop_connection;
    if (fault != nullptr && (fault->truncate_body || fault->stall_midway)) {
      // With 1000 generated transactions, 0 to 499 go out whole and 500 is cut in half; with one,
      // the cut falls in transaction 0. The cut is therefore reached for any count above zero,
      // which HandleSoap makes sure of.
      w->cut_at = generated / 2;
    }
    if (fault != nullptr && fault->stall_midway) w->stall_for = fault->hang_for;
    res.set_chunked_content_provider(kXmlType, [this, w](std::size_t, httplib::DataSink& sink) {
      {
        std::lock_guard lock(stop_mu);
        if (stopping) return false;
      }
      if (w->drop) return false;
      std::string block;
      if (!w->head_sent) {
        block = std::move(w->head);
        w->head_sent = true;
      }
      // A block is filled to 64 KB or to the end of the list, so memory does not grow with the
      // list. At over 2600 characters each, about two dozen transactions fill one.
      while (block.size() < 64 * 1024 && w->next < w->generated) {
        const std::string t = GeneratedTransaction(w->first_id + w->next, w->next, w->date);
        if (w->next == w->cut_at) {
          block.append(t, 0, t.size() / 2);
          sink.write(block.data(), block.size());
          if (w->stall_for.count() > 0) Wait(w->stall_for);
          return false;  // the connection closes without the last chunk
        }
        block += t;
        ++w->next;
      }
      if (w->next == w->generated) {
        block += w->tail;
        if (!sink.write(block.data(), block.size())) return false;
        // Writes the closing chunk that marks the reply as complete; the cut and dropped replies
        // return false without it.
        sink.done();
        return true;
      }
      return sink.write(block.data(), block.size());
    });
  }

  // OperationOf has already tied the SOAPAction to the request's own host; here the body must
  // agree with it in operation and in the namespace's host. The first disagreement becomes a
  // soap:Client fault, and the ledger is not asked.
  bool HandleSoap(const httplib::Request& req, const std::string& operation, const Rules& rules,
                  httplib::Response& res, const EndpointFault* spoil) {
    std::string fault;
    const auto soap = ParseSoap(req.body, fault);
    if (soap && soap->operation != operation) {
      fault = "The SOAPAction names " + operation + " but the body holds " + soap->operation;
    }
    if (soap && fault.empty() &&
        soap->ns != "https://" + req.get_header_value("Host") + "/kelapi/") {
      fault = "The namespace " + soap->ns + " names another host";
    }
    if (!soap || !fault.empty()) {
      res.status = 500;
      res.set_content(SoapFault("soap:Client", fault), kXmlType);
      return false;
    }
    if (operation == "ProcessTransaction") {
      const Outcome o = ledger.Process(soap->fields);
      // The order here is the order in the reply. The vault id goes under one of two names, so a
      // rule that omits it has to give the name this outcome uses.
      const std::vector<std::pair<std::string, std::string>> all = {
          {"TRANS_ID", o.trans_id},
          {o.velt_vocabulary ? "VELT_ID" : "CUSTOMER_VAULT_ID", o.vault_id},
          {"STATUS_CODE", o.status_code},
          {"STATUS_MSG", o.status_msg},
          {"AUTH_CODE", o.auth_code},
          {"AVS_CODE", o.avs_code},
          {"AVS_MSG", o.avs_msg},
          {"CVV2_CODE", o.cvv_code},
          {"CVV2_MSG", o.cvv_msg},
          {"ORDERID", o.order_id},
          {"FULLRESPONSE", FullResponse(o)},
          {"POSTSTRING", PostString(soap->fields)},
      };
      std::vector<std::pair<std::string, std::string>> shown;
      for (const auto& e : all) {
        if (!rules.omit_reply_elements.count(e.first)) shown.push_back(e);
      }
      res.set_content(SoapReply(operation, soap->ns, shown, nullptr, rules.pretty_replies),
                      kXmlType);
    } else if (operation == "TransactionAPI") {
      const std::string list = ledger.TransactionApiList(soap->fields);
      std::string reply = SoapReply(operation, soap->ns, {}, &list, rules.pretty_replies);
      // An answer that does not open with the list tag is sent as it stands, since the generated
      // transactions need a list to be inserted into.
      if (rules.generated_list_transactions > 0 && list.starts_with("<transactions>")) {
        StreamGeneratedList(reply, rules.generated_list_transactions, rules.generated_first_id,
                            NoonOf(Get(soap->fields, "StartDate")), spoil, res);
        return true;
      }
      SetBody(res, std::move(reply), kXmlType);
    } else {  // CredentialCheck
      const Fields& f = soap->fields;
      if (std::string why = RefusedFields(f); !why.empty()) {
        res.status = 500;
        res.set_content(SoapFault("soap:Client", why), kXmlType);
        return false;
      }
      // Kind QVZ names the elements plainly, the other kinds with a "v" in front.
      const bool v = Has(f, "vGatewayUsername");
      const std::string user = Get(f, v ? "vGatewayUsername" : "GatewayUsername");
      const std::string password = Get(f, v ? "vGatewayPassword" : "GatewayPassword");
      const std::string key = Get(f, v ? "vAPIKey" : "APIKey");
      const std::string account = Get(f, v ? "vAccountNumber" : "AccountNumber");
      // An empty user name is answered "false" without asking the ledger, and a failed check is an
      // ordinary reply, not a fault. With the "v" names, null is passed in place of the key and
      // the account.
      const bool ok = !user.empty() && ledger.CheckCredentials(user, password, v ? nullptr : &key,
                                                               v ? nullptr : &account);
      const std::string answer = ok ? "true" : "false";
      res.set_content(SoapReply(operation, soap->ns, {}, &answer, rules.pretty_replies), kXmlType);
    }
    return false;
  }
};

GatewaySimulator::GatewaySimulator(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& s = *impl_;
  s.identity = MakeServerIdentity();
  if (s.options.cert_dir.empty()) {
    char tmpl[] = "/tmp/kj-gateway-sim-XXXXXX";
    // mkdtemp fills in the Xs in place, so tmpl has to be a writable array. own_cert_dir is set
    // for a folder made here and not for one the caller named, which the destructor therefore
    // leaves alone.
    if (mkdtemp(tmpl) == nullptr)
      throw std::runtime_error("gateway simulator: no temporary folder");
    s.cert_dir = tmpl;
    s.own_cert_dir = true;
  } else {
    s.cert_dir = s.options.cert_dir;
    fs::create_directories(s.cert_dir);
  }
  s.ca_file = s.cert_dir / "ca.pem";
  std::ofstream(s.ca_file) << s.identity.ca_pem;
  std::ofstream(s.cert_dir / "server.pem") << s.identity.server_pem;
  if (!fs::exists(s.ca_file))
    throw std::runtime_error("gateway simulator: cannot write " + s.ca_file.string());

  X509* cert = s.identity.cert.get();
  EVP_PKEY* key = s.identity.key.get();
  // Runs inside the SSLServer constructor, and a false result shows up below as is_valid() being
  // false. The last call tests that key and certificate belong together. The info callback set on
  // the context applies to the connections created from it.
  s.server = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_info_callback(&ctx, RefuseOverLimit);
    return SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  });
  if (!s.server->is_valid()) throw std::runtime_error("gateway simulator: TLS set-up failed");
  // A connection that sends nothing (no handshake, no request, no next request) is closed after
  // the idle time-out; at most max_connections are served at once.
  const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(s.options.idle_timeout);
  // httplib takes seconds and microseconds apart: 1.5 s is 1500000 microseconds and becomes 1 and
  // 500000. The keep-alive time-out below takes whole seconds, so a shorter idle time-out is
  // raised to 1 there.
  s.server->set_read_timeout(static_cast<time_t>(idle.count() / 1000000),
                             static_cast<time_t>(idle.count() % 1000000));
  s.server->set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(s.options.idle_timeout).count()));
  s.server->set_write_timeout(10, 0);
  const std::size_t limit = std::max<std::size_t>(1, s.options.max_connections);
  // httplib calls this when it starts to listen, and it owns and deletes the queue it gets. The
  // captured reference stays valid because Impl lives on the heap behind impl_.
  s.server->new_task_queue = [limit, &s] {
    return new ConnectionThreads(limit, &s.connections_taken);
  };
  s.server->set_payload_max_length(s.options.max_request_bytes);
  // The gateway takes request bodies as they are: a compressed one is refused before its body is
  // read, so nothing is inflated.
  s.server->set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (encoding.empty() || kj::base::EqualsNoCase(encoding, "identity")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // Recorded here because a request handled at this point does not go on to Handle. Its body has
    // not been read, so the record holds none.
    s.Record(req, "");
    res.status = 415;
    res.set_content("<html><body><h1>415 Unsupported Media Type</h1></body></html>", "text/html");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.Handle(req, res); };
  // The catch-all patterns bring unknown paths to Handle too, so they are recorded before they get
  // their 404.
  s.server->Post(R"(.*)", handler);
  s.server->Get(R"(.*)", handler);

  // Binding comes before the thread starts, so port 0 is already replaced by the real port when
  // the constructor returns, and a port that cannot be bound is reported by a throw here.
  s.port =
      s.options.port == 0
          ? s.server->bind_to_any_port(s.options.bind_address)
          : (s.server->bind_to_port(s.options.bind_address, s.options.port) ? s.options.port : -1);
  if (s.port <= 0) {
    throw std::runtime_error("gateway simulator: cannot listen on " + s.options.bind_address + ":" +
                             std::to_string(s.options.port));
  }
  // The constructor then waits until the server runs, because httplib's stop() does nothing before
  // that: a Stop right after construction would join a thread that never ends.
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
  while (!s.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

GatewaySimulator::~GatewaySimulator() {
  // Stop comes first, since the connection threads use Impl's members. The error_code form of
  // remove_all is used because an exception leaving a destructor would terminate the program.
  Stop();
  if (impl_->own_cert_dir) {
    std::error_code ec;
    fs::remove_all(impl_->cert_dir, ec);
  }
}

void GatewaySimulator::Stop() {
  {
    // Set under stop_mu, so a thread between testing the flag and going to sleep cannot miss the
    // wake-up. The flag is not cleared again, so a stopped simulator cannot be restarted.
    std::lock_guard lock(impl_->stop_mu);
    impl_->stopping = true;
  }
  // Waiters are woken before the join. The listener ends after the connection threads have been
  // joined, and a reply hanging for an hour would otherwise hold it up that long.
  impl_->stop_cv.notify_all();
  if (impl_->thread.joinable()) {
    impl_->server->stop();
    impl_->thread.join();
  }
}

bool GatewaySimulator::running() const { return impl_->server && impl_->server->is_running(); }
int GatewaySimulator::port() const { return impl_->port; }
std::size_t GatewaySimulator::connections_taken() const { return impl_->connections_taken.load(); }
// The host is compared as text with the Host header in the SOAPAction and the namespace, so a
// client has to write it exactly as it connects. This is the value for one that connects to
// localhost.
std::string GatewaySimulator::host() const { return "localhost:" + std::to_string(impl_->port); }
const std::filesystem::path& GatewaySimulator::ca_file() const { return impl_->ca_file; }

void GatewaySimulator::SetRules(Rules rules) { impl_->ledger.SetRules(std::move(rules)); }
Rules GatewaySimulator::rules() const { return impl_->ledger.rules(); }
void GatewaySimulator::SetTime(CivilTime t) { impl_->ledger.SetTime(t); }
void GatewaySimulator::ClearTime() { impl_->ledger.ClearTime(); }

std::vector<RecordedRequest> GatewaySimulator::Requests() const { return RequestsAfter(0); }

std::vector<RecordedRequest> GatewaySimulator::RequestsAfter(std::uint64_t sequence) const {
  std::lock_guard lock(impl_->requests_mu);
  std::vector<RecordedRequest> out;
  // Walks back from the newest and stops at the first request not wanted, then restores the order
  // of arrival: with 5 to 9 on record and `sequence` 7 it collects 9 and 8 and returns 8 and 9.
  // Requests dropped for space are missing, which shows as a gap in the numbers.
  for (auto it = impl_->requests.rbegin(); it != impl_->requests.rend() && it->sequence > sequence;
       ++it) {
    out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

void GatewaySimulator::ClearRequests() {
  std::lock_guard lock(impl_->requests_mu);
  // last_sequence stays as it is, so a number a caller noted before the clearing still works with
  // RequestsAfter. The ledger's transactions are not touched.
  impl_->requests.clear();
}

std::vector<Transaction> GatewaySimulator::Transactions() const {
  return impl_->ledger.Transactions();
}

std::optional<Transaction> GatewaySimulator::FindTransaction(const std::string& id) const {
  return impl_->ledger.FindTransaction(id);
}

std::optional<StoredRecord> GatewaySimulator::FindStoredRecord(const std::string& id) const {
  return impl_->ledger.FindStoredRecord(id);
}

void GatewaySimulator::AddStoredRecord(StoredRecord record) {
  impl_->ledger.AddStoredRecord(std::move(record));
}

void GatewaySimulator::SeedHistory(std::string_view text) { impl_->ledger.SeedHistory(text); }

void GatewaySimulator::SeedHistoryFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::invalid_argument("cannot read " + file.string());
  std::string text;
  char buf[65536];
  // The last, shorter read puts the stream in a failed state but still delivers bytes, so gcount()
  // is tested too; the next read delivers none and ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    // Tested after each piece, so at most 64 KB beyond the limit are read, and nothing has reached
    // the ledger when this throws.
    if (text.size() > 16 * 1024 * 1024) throw std::invalid_argument("history file too large");
  }
  impl_->ledger.SeedHistory(text);
}

std::string GatewaySimulator::DumpHistory() const { return impl_->ledger.DumpHistory(); }

std::string GatewaySimulator::Settle(const std::string& processor_batch_id) {
  return impl_->ledger.Settle(processor_batch_id);
}

bool GatewaySimulator::ReturnCheck(const std::string& transaction_id) {
  return impl_->ledger.ReturnCheck(transaction_id);
}

}  // namespace sim::gateway
