// The simulator's history file: the transactions and stored records a run starts from, and what
// a dump writes. One record a line:
//   transaction <pairs>   a transaction; its actions follow on "action" lines
//   action <pairs>        an action of the transaction above
//   record <pairs>        a stored record
// <pairs> are name=value joined by "&", names and values percent-encoded (two hex digits) where
// they hold anything but letters, digits and "-._~". Blank lines and lines starting with "#" are
// skipped. Contact fields are named "contact.<name>" (contact.first_name, ...).
#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "ledger.h"

namespace sim::gateway {

namespace {

// The limits refuse a file, they never cut it short. A line may hold 65,536 bytes, not counting
// its line break, and comment lines are held to this too.
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
// Per transaction: the 65th action line is refused.
constexpr std::size_t kMaxActions = 64;
// Per line, contact fields included.
constexpr std::size_t kMaxFields = 128;

std::string Encode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // std::isalnum is undefined for negative values, and a plain char above 127 may be negative;
    // the shifts below need the unsigned value as well. For example "&" (0x26) becomes "%26".
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Gives -1 for anything but a hex digit; Decode relies on that to refuse the escape.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

[[noreturn]] void Bad(std::size_t line, const std::string& why) {
  throw std::invalid_argument("history line " + std::to_string(line) + ": " + why);
}

// Undoes Encode and takes hex digits in either case. A "+" stays a plus sign, unlike in form
// posts, and an unescaped character is taken as it is.
std::string Decode(std::string_view s, std::size_t line) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside s. "%41" has size 3, so at i = 0 the test 2 >= 3 fails and 4 *
    // 16 + 1 = 65 gives "A"; "%4" has size 2 and is refused.
    if (i + 2 >= s.size()) Bad(line, "a % without two hex digits");
    const int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
    if (hi < 0 || lo < 0) Bad(line, "a % without two hex digits");
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Splits first and decodes afterwards, so an encoded "&" or "=" inside a value cannot break a
// field apart. Empty text gives no pairs, and a single "&" at the end is accepted, but an empty
// piece between two "&" is refused for lack of "=".
Pairs ReadPairs(std::string_view text, std::size_t line) {
  Pairs out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) amp = text.size();
    const std::string_view piece = text.substr(at, amp - at);
    // The first "=" ends the name; later ones belong to the value, so "a=b=c" gives "a" and "b=c".
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) Bad(line, "a field without \"=\"");
    std::string name = Decode(piece.substr(0, eq), line);
    // Names are compared decoded, so "%61=1&a=2" counts as the same field twice. The scan over
    // earlier fields stays short because of kMaxFields.
    for (const auto& [n, v] : out) {
      if (n == name) Bad(line, "field " + name + " given twice");
    }
    out.emplace_back(std::move(name), Decode(piece.substr(eq + 1), line));
    // Checked after adding: 128 fields pass, the 129th throws.
    if (out.size() > kMaxFields) Bad(line, "too many fields");
    at = amp + 1;
  }
  return out;
}

// The inverse of ReadPairs. Empty values are written too, as "name=".
std::string Join(const Pairs& pairs) {
  std::string out;
  for (const auto& [n, v] : pairs) {
    if (!out.empty()) out += '&';
    out += Encode(n) + "=" + Encode(v);
  }
  return out;
}

// False for an empty string, so checks built on it also refuse a missing id.
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool OneOf(const std::string& v, std::initializer_list<const char*> allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return v == a; });
}

// Binds each known name to its field; an unknown name is refused, so a misspelt fixture shows.
struct Binder {
  // Used only in the error message.
  std::size_t line;
  // The pointers lead into the caller's record, which must outlive the Binder. A field the line
  // does not give keeps the value it had before Apply.
  std::vector<std::pair<const char*, std::string*>> fields;
  // Stays null for action lines, where a "contact." name is therefore refused as unknown.
  std::vector<std::pair<std::string, std::string>>* contact = nullptr;

  void Apply(const Pairs& pairs) {
    for (const auto& pair : pairs) {
      const std::string& name = pair.first;
      // The prefix is 8 characters long: "contact.first_name" is stored as "first_name". A bare
      // "contact." fails the size test and ends up as an unknown field.
      if (contact != nullptr && name.rfind("contact.", 0) == 0 && name.size() > 8) {
        contact->emplace_back(name.substr(8), pair.second);
        continue;
      }
      const auto it = std::find_if(fields.begin(), fields.end(),
                                   [&](const auto& f) { return name == f.first; });
      if (it == fields.end()) Bad(line, "unknown field " + name);
      *it->second = pair.second;
    }
  }
};

// Expects digits only and at least one, since std::stoull throws otherwise. Up to 18 digits always
// fit 64 bits, with room for the + 1 the callers add; a longer number gives 0, so it cannot push a
// counter up.
std::uint64_t Number(const std::string& s) { return s.size() > 18 ? 0 : std::stoull(s); }

}  // namespace

// Writes each transaction followed directly by its actions, because SeedHistory attaches an action
// to the latest transaction line. The lock is held throughout, so the dump shows one consistent
// state.
std::string Ledger::DumpHistory() const {
  std::lock_guard lock(mu_);
  std::string out = "# kj gateway simulator history\n";
  for (const Transaction& t : transactions_) {
    Pairs p = {{"transaction_id", t.transaction_id},
               {"type", t.type},
               {"condition", t.condition},
               {"payment", t.payment},
               {"merchant", t.merchant},
               {"order_id", t.order_id},
               {"order_description", t.order_description},
               {"authorization_code", t.authorization_code},
               {"avs_response", t.avs_response},
               {"csc_response", t.csc_response},
               {"customer_vault_id", t.customer_vault_id},
               {"refund_of", t.refund_of},
               // A dump is a report: numbers keep their last four digits only.
               {"cc_number", Mask(t.cc_number)},
               {"cc_exp", t.cc_exp},
               {"check_name", t.check_name},
               {"check_aba", t.check_aba},
               {"check_account", Mask(t.check_account)},
               {"account_holder_type", t.account_holder_type},
               {"account_type", t.account_type},
               {"sec_code", t.sec_code}};
    // Puts back the prefix that Binder strips when reading.
    for (const auto& [n, v] : t.contact) p.emplace_back("contact." + n, v);
    out += "transaction " + Join(p) + "\n";
    for (const Action& a : t.actions) {
      out += "action " + Join({{"action_type", a.action_type},
                               {"amount", a.amount},
                               {"date", Stamp14Of(a.date)},
                               {"success", a.success ? "1" : "0"},
                               {"response_text", a.response_text},
                               {"batch_id", a.batch_id},
                               {"processor_batch_id", a.processor_batch_id},
                               {"username", a.username}}) +
             "\n";
    }
  }
  for (const StoredRecord& r : records_) {
    Pairs p = {{"id", r.id},
               {"payment", r.payment},
               {"cc_number", Mask(r.cc_number)},
               {"cc_exp", r.cc_exp},
               {"check_name", r.check_name},
               {"check_aba", r.check_aba},
               {"check_account", Mask(r.check_account)}};
    for (const auto& [n, v] : r.contact) p.emplace_back("contact." + n, v);
    out += "record " + Join(p) + "\n";
  }
  return out;
}

// Works in two stages: the whole text is parsed and checked into local vectors, then, under the
// lock, ids are compared with those held and the records are moved in. Every refusal is thrown
// before the first record is added, so a refused file leaves the ledger as it was.
void Ledger::SeedHistory(std::string_view text) {
  if (text.size() > kMaxFileBytes) throw std::invalid_argument("history file too large");
  std::vector<Transaction> transactions;
  std::vector<StoredRecord> records;
  std::size_t line_no = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // At the last line this goes past the end, which stops the loop whether or not the text ends
    // in a line break.
    at = end + 1;
    // Counts blank and comment lines as well, so the number in an error matches what an editor
    // shows.
    ++line_no;
    // Accepts files with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) Bad(line_no, "line too long");
    if (line.empty() || line.front() == '#') continue;
    // Only the first blank separates kind and pairs. With no blank the kind is the whole line and
    // there are no pairs, which then fails the checks for required fields.
    const std::size_t blank = line.find(' ');
    const std::string_view kind = line.substr(0, blank);
    const Pairs pairs =
        ReadPairs(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1),
                  line_no);
    if (kind == "transaction") {
      Transaction t;
      Binder b{line_no,
               {{"transaction_id", &t.transaction_id},
                {"type", &t.type},
                {"condition", &t.condition},
                {"payment", &t.payment},
                {"merchant", &t.merchant},
                {"order_id", &t.order_id},
                {"order_description", &t.order_description},
                {"authorization_code", &t.authorization_code},
                {"avs_response", &t.avs_response},
                {"csc_response", &t.csc_response},
                {"customer_vault_id", &t.customer_vault_id},
                {"refund_of", &t.refund_of},
                {"cc_number", &t.cc_number},
                {"cc_exp", &t.cc_exp},
                {"check_name", &t.check_name},
                {"check_aba", &t.check_aba},
                {"check_account", &t.check_account},
                {"account_holder_type", &t.account_holder_type},
                {"account_type", &t.account_type},
                {"sec_code", &t.sec_code}},
               &t.contact};
      b.Apply(pairs);
      // The cap of 18 digits keeps the id within what Number can convert.
      if (!Digits(t.transaction_id) || t.transaction_id.size() > 18) {
        Bad(line_no, "transaction_id must be digits");
      }
      // The empty string is not in these lists, so type, condition and payment must be given.
      if (!OneOf(t.type, {"sale", "auth", "credit", "offline", "validate", "refund"})) {
        Bad(line_no, "unknown type " + t.type);
      }
      if (!OneOf(t.condition,
                 {"pending", "pendingsettlement", "complete", "canceled", "failed"})) {
        Bad(line_no, "unknown condition " + t.condition);
      }
      if (!OneOf(t.payment, {"creditcard", "check"})) Bad(line_no, "payment is creditcard or check");
      if (t.merchant.empty()) Bad(line_no, "merchant is required");
      transactions.push_back(std::move(t));
    } else if (kind == "action") {
      // An action goes to the last transaction read, even if record lines stand between them.
      if (transactions.empty()) Bad(line_no, "an action before any transaction");
      Action a;
      // An action counts as successful unless the line says success=0.
      std::string date, success = "1";
      Binder b{line_no,
               {{"action_type", &a.action_type},
                {"amount", &a.amount},
                {"date", &date},
                {"success", &success},
                {"response_text", &a.response_text},
                {"batch_id", &a.batch_id},
                {"processor_batch_id", &a.processor_batch_id},
                {"username", &a.username}}};
      b.Apply(pairs);
      if (!OneOf(a.action_type, {"sale", "auth", "credit", "offline", "validate", "capture",
                                 "refund", "void", "settle", "check_return"})) {
        Bad(line_no, "unknown action_type " + a.action_type);
      }
      const auto parsed = ParseStamp(date);
      if (!parsed) Bad(line_no, "date must be YYYYMMDDhhmmss");
      a.date = *parsed;
      if (!OneOf(success, {"0", "1"})) Bad(line_no, "success is 0 or 1");
      a.success = success == "1";
      if (!IsAmount(a.amount)) Bad(line_no, "amount must be digits with two decimals");
      Transaction& t = transactions.back();
      if (t.actions.size() >= kMaxActions) Bad(line_no, "too many actions");
      // The action falls back to the transaction's merchant, which is known to be non-empty by
      // now.
      if (a.username.empty()) a.username = t.merchant;
      t.actions.push_back(std::move(a));
    } else if (kind == "record") {
      StoredRecord r;
      Binder b{line_no,
               {{"id", &r.id},
                {"payment", &r.payment},
                {"cc_number", &r.cc_number},
                {"cc_exp", &r.cc_exp},
                {"check_name", &r.check_name},
                {"check_aba", &r.check_aba},
                {"check_account", &r.check_account}},
               &r.contact};
      b.Apply(pairs);
      if (!Digits(r.id) || r.id.size() > 18) Bad(line_no, "id must be digits");
      if (!OneOf(r.payment, {"creditcard", "check"})) Bad(line_no, "payment is creditcard or check");
      records.push_back(std::move(r));
    } else {
      Bad(line_no, "unknown line kind " + std::string(kind));
    }
  }
  // Can only be checked once all lines are read, since actions come after their transaction. No
  // line number was kept, so the message identifies the transaction by its id.
  for (const Transaction& t : transactions) {
    if (t.actions.empty()) Bad(0, "transaction " + t.transaction_id + " has no action");
  }

  // Taken only now, so parsing a large file does not hold up requests that need the ledger.
  std::lock_guard lock(mu_);
  // Ids are unique across what is held and what comes (looked up once each: a history may hold
  // a hundred thousand transactions).
  std::unordered_set<std::string_view> ids;
  ids.reserve(transactions_.size() + transactions.size());
  // The set holds views of strings owned by transactions_ and transactions. Neither vector may
  // change while the set is in use, so all lookups are finished before the moves below.
  for (const Transaction& t : transactions_) ids.insert(t.transaction_id);
  for (const Transaction& t : transactions) {
    // Each id is inserted as it is checked, so this catches an id repeated within the file as well
    // as one the ledger already holds.
    if (!ids.insert(t.transaction_id).second) {
      throw std::invalid_argument("transaction " + t.transaction_id + " is there already");
    }
  }
  std::unordered_set<std::string_view> record_ids;
  for (const StoredRecord& r : records_) record_ids.insert(r.id);
  for (const StoredRecord& r : records) {
    if (!record_ids.insert(r.id).second) {
      throw std::invalid_argument("stored record " + r.id + " is there already");
    }
  }
  for (Transaction& t : transactions) {
    // Keeps new ids above the seeded ones: with the counter at 4000000001, a seeded 4000000010
    // moves it to 4000000011, while a lower id leaves it alone.
    next_transaction_id_ = std::max(next_transaction_id_, Number(t.transaction_id) + 1);
    for (const Action& a : t.actions) {
      // Batch ids are free text in the file; one that is empty or not all digits has no bearing on
      // the counter.
      if (Digits(a.batch_id)) next_batch_id_ = std::max(next_batch_id_, Number(a.batch_id) + 1);
    }
    // Last in the loop, because the move empties t, whose id and actions are read above.
    transactions_.push_back(std::move(t));
  }
  for (StoredRecord& r : records) {
    // The same rule for stored records, which count separately from transactions.
    next_stored_record_id_ = std::max(next_stored_record_id_, Number(r.id) + 1);
    records_.push_back(std::move(r));
  }
}

}  // namespace sim::gateway
