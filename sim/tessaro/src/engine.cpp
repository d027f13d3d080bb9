/*
 * Answers accounting requests against a SQLite-backed store of records. Handle picks a method by
 * the request's verb; adds and changes resolve references, work out totals and links, update the
 * related records and write the result, while queries filter stored records and cut them to the
 * requested shape. A refusal is thrown from any depth and becomes an error response in Handle,
 * which undoes no writes, so the caller must wrap each call in a savepoint and roll back on an
 * error status. Add and ReverseEffects mirror each other: a change to one side's balances or links
 * needs the same change in the other. Amounts are whole cents.
 */
#include "engine.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/sdk/error.h"
#include "platform/sdk/xml.h"
#include "sale_rules.h"
#include "sim/tessaro/company.h"

namespace sim::tessaro {

namespace sdk = platform::sdk;
namespace values = platform::sdk::values;
using sdk::FieldType;
using sdk::Form;
using sdk::Record;
using sdk::Response;
using sdk::Verb;

namespace {

// A request the application refuses: answered with this status, nothing changed.
struct Refusal {
  int code;
  std::string message;
};

// Being noreturn, it can end a function or a switch that must otherwise give a value, as in
// Compare. Refusal does not derive from std::exception, so a handler for that type would let it
// pass.
[[noreturn]] void Refuse(int code, std::string message) { throw Refusal{code, std::move(message)}; }

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127. Folding goes byte by byte, so multi-byte UTF-8 letters are not folded as
  // letters.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
bool IEquals(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// Shared suffix of generated record and line ids. Because it is constant, ids depend on the
// store's counters alone and come out the same on each run over the same data. It must stay a
// literal, as its data() is printed with %s and needs the terminating null.
constexpr std::string_view kIdStamp = "1734048000";
// Matched without case against the full name of an account reference to decide what still waits
// for a deposit.
constexpr std::string_view kUndeposited = "Undeposited Funds";

// The order is also the search order for an ItemRef given by name: names are unique within one
// kind only, so a service item wins over an inventory item of the same name.
const std::vector<std::string_view>& ItemKinds() {
  static const std::vector<std::string_view> kinds = {"ItemService", "ItemNonInventory",
                                                      "ItemOtherCharge", "ItemInventory"};
  return kinds;
}

bool IsListKind(std::string_view kind) {
  static const std::vector<std::string_view> kinds = {
      "Customer",    "Vendor",           "Account",         "PaymentMethod",
      "ItemService", "ItemNonInventory", "ItemOtherCharge", "ItemInventory"};
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Which lists a reference field names. Fields not listed here are not checked.
std::vector<std::string_view> RefKinds(std::string_view field) {
  if (field == "CustomerRef") return {"Customer"};
  if (field == "VendorRef" || field == "PayeeEntityRef") return {"Vendor"};
  // The order counts: a name held by both a customer and a vendor resolves to the customer.
  if (field == "EntityRef") return {"Customer", "Vendor"};
  if (field == "ARAccountRef" || field == "APAccountRef" || field == "DepositToAccountRef" ||
      field == "BankAccountRef" || field == "RefundFromAccountRef" || field == "AccountRef" ||
      field == "IncomeAccountRef")
    return {"Account"};
  if (field == "PaymentMethodRef" || field == "PreferredPaymentMethodRef") return {"PaymentMethod"};
  if (field == "ItemRef") return ItemKinds();
  return {};
}

// Payment methods are stored without a FullName, so their Name stands in.
std::string NameOf(const Record& r) {
  if (auto full = r.Get("FullName")) return *full;
  return r.Get("Name").value_or("");
}

std::string IdOf(const Record& r) {
  if (auto id = r.Get("TxnID")) return *id;
  return r.Get("ListID").value_or("");
}

Response Ok(sdk::RequestKind kind) { return Response(kind, values::kStatusOk, "Info", "Status OK"); }

// A copy of `src`'s elements, as a returned record, appended to `dst`.
void CopyInto(Record& dst, const Record& src) {
  for (const auto& e : src.entries()) {
    if (e.is_nested()) {
      // Elements are appended, not set, so repeated ones such as lines all survive in their order.
      // For the same reason an element that dst already holds would end up there twice.
      dst.AppendRawNested(*e.field, Form::kRet) = e.nested.front().WithForm(Form::kRet);
    } else {
      dst.AppendRaw(*e.field, e.text);
    }
  }
}

// A given Amount wins over Rate times Quantity. Without a Rate the line is worth 0, and without a
// Quantity it counts as 1. Halves round away from zero: a rate of 333 cents times 1.5 is 499.5 and
// gives 500.
std::int64_t LineAmount(const Record& line) {
  if (auto amount = line.GetCents("Amount")) return *amount;
  auto rate = line.GetCents("Rate");
  if (!rate) return 0;
  double quantity = 1.0;
  if (auto q = line.Get("Quantity")) quantity = std::strtod(q->c_str(), nullptr);
  return std::llround(static_cast<double>(*rate) * quantity);
}

bool Compare(std::int64_t value, int op, std::int64_t bound) {
  switch (op) {
    case values::kLessThan: return value < bound;
    case values::kLessThanEqual: return value <= bound;
    case values::kEqual: return value == bound;
    case values::kGreaterThan: return value > bound;
    case values::kGreaterThanEqual: return value >= bound;
    default: Refuse(values::kStatusBadRequest, "Unknown balance-filter operator");
  }
}

// An empty list contains nothing, so callers for which a missing filter means no restriction test
// for emptiness first.
bool Contains(const std::vector<std::string>& list, std::string_view value, bool ignore_case) {
  for (const auto& v : list)
    if (ignore_case ? IEquals(v, value) : v == value) return true;
  return false;
}

// Whether a stored record passes a query's filter block.
bool Matches(const Record& f, const Record& r, const sdk::KindDef& kind) {
  // Filters combine with "and", while the values inside one filter combine with "or". A filter
  // that is absent lets the record through.
  const bool is_list = IsListKind(kind.name);
  auto ids = f.Values(kind.is_transaction ? "TxnID" : "ListID");
  if (!ids.empty() && !Contains(ids, IdOf(r), false)) return false;
  auto names = f.Values("FullName");
  if (!names.empty() && !Contains(names, NameOf(r), true)) return false;
  auto refs = f.Values("RefNumber");
  // A record without a reference number is compared as a control character that XML 1.0 cannot
  // carry, so an empty RefNumber in the filter does not pick it up.
  if (!refs.empty() && !Contains(refs, r.Get("RefNumber").value_or("\x01"), false)) return false;
  if (const Record* range = f.Find("NameRangeFilter")) {
    // Both ends are inclusive, but this is a plain text comparison: a ToName of "M" leaves out
    // "Miller", since "miller" sorts after "m".
    std::string name = Lower(NameOf(r));
    if (auto from = range->Get("FromName"); from && name < Lower(*from)) return false;
    if (auto to = range->Get("ToName"); to && name > Lower(*to)) return false;
  }
  // Naming records by id or full name switches the active filter off, so an inactive record can
  // still be fetched directly. Otherwise the default is active records, and a record without
  // IsActive counts as active.
  if (is_list && ids.empty() && names.empty()) {
    int status = static_cast<int>(f.GetInt("ActiveStatus").value_or(values::kActiveOnly));
    bool active = r.GetBool("IsActive").value_or(true);
    if (status == values::kActiveOnly && !active) return false;
    if (status == values::kInactiveOnly && active) return false;
  }
  if (auto types = f.Values("AccountType"); !types.empty()) {
    auto type = r.Get("AccountType");
    if (!type || !Contains(types, *type, false)) return false;
  }
  if (const Record* bal = f.Find("TotalBalanceFilter")) {
    auto op = bal->GetInt("Operator");
    auto bound = bal->GetCents("Amount");
    if (!op || !bound) Refuse(values::kStatusBadRequest, "Balance filter needs an operator and an amount");
    if (!Compare(r.GetCents("Balance").value_or(0), static_cast<int>(*op), *bound)) return false;
  }
  if (const Record* mod = f.Find("ModifiedDateRangeFilter")) {
    // The first ten characters are the date part, as in 2024-12-13T12:00:00, so ToModifiedDate
    // takes in the whole day. Dates written year first sort as text in calendar order.
    std::string when = r.Get("TimeModified").value_or("").substr(0, 10);
    if (auto from = mod->Get("FromModifiedDate"); from && when < *from) return false;
    if (auto to = mod->Get("ToModifiedDate"); to && when > *to) return false;
  }
  if (const Record* entity = f.Find("EntityFilter")) {
    // Kinds that have no entity reference, and records that lack theirs, never pass an entity
    // filter.
    const Record* ref = kind.entity_ref.empty() ? nullptr : r.Find(kind.entity_ref);
    if (!ref) return false;
    auto en = entity->Values("FullName");
    if (!en.empty() && !Contains(en, ref->Get("FullName").value_or(""), true)) return false;
    auto eid = entity->Values("ListID");
    if (!eid.empty() && !Contains(eid, ref->Get("ListID").value_or(""), false)) return false;
  }
  if (const Record* dates = f.Find("TxnDateRangeFilter")) {
    std::string date = r.Get("TxnDate").value_or("");
    if (auto from = dates->Get("FromTxnDate"); from && date < *from) return false;
    if (auto to = dates->Get("ToTxnDate"); to && date > *to) return false;
  }
  if (const Record* match = f.Find("RefNumberFilter")) {
    // A missing criterion means starts-with. An empty wanted text passes each of the three tests,
    // even for a record without a number.
    std::string ref = r.Get("RefNumber").value_or("");
    std::string want = match->Get("RefNumber").value_or("");
    switch (match->GetInt("MatchCriterion").value_or(values::kMatchStartsWith)) {
      case values::kMatchStartsWith:
        if (ref.compare(0, want.size(), want) != 0) return false;
        break;
      case values::kMatchContains:
        if (ref.find(want) == std::string::npos) return false;
        break;
      case values::kMatchEndsWith:
        // The size test must come first: with a shorter ref the unsigned subtraction would wrap to
        // a huge offset and compare would throw.
        if (ref.size() < want.size() || ref.compare(ref.size() - want.size(), want.size(), want) != 0)
          return false;
        break;
      default: Refuse(values::kStatusBadRequest, "Unknown match criterion");
    }
  }
  if (auto paid = f.GetInt("PaidStatus"); paid && *paid != values::kPaidAll) {
    // A record without IsPaid counts as unpaid.
    bool is_paid = r.GetBool("IsPaid").value_or(false);
    if (*paid == values::kPaidOnly && !is_paid) return false;
    if (*paid == values::kNotPaidOnly && is_paid) return false;
  }
  return true;
}

// The returned shape: linked transactions and data extensions only when asked for, and only
// the elements of the include list when there is one.
Record Shape(const Record& f, const Record& r) {
  Record out(r.kind().name, Form::kRet);
  // With no OwnerID in the request the list is empty and each data extension is dropped.
  auto owners = f.Values("OwnerID");
  auto include = f.Values("IncludeRetElement");
  const bool linked = f.GetBool("IncludeLinkedTxns").value_or(false);
  for (const auto& e : r.entries()) {
    std::string_view name = e.field->name;
    if (name == "LinkedTxn" && !linked) continue;
    if (name == "DataExtRet") {
      if (!Contains(owners, e.nested.front().Get("OwnerID").value_or(""), false)) continue;
    }
    // Applies on top of the two tests above: a linked transaction or data extension needs its own
    // switch and a place in the include list. Ids get no exception, so a list without TxnID
    // returns records without it.
    if (!include.empty() && !Contains(include, name, false)) continue;
    if (e.is_nested()) {
      out.AppendRawNested(*e.field, Form::kRet) = e.nested.front();
    } else {
      out.AppendRaw(*e.field, e.text);
    }
  }
  return out;
}

// Nothing left to pay counts as paid, so a zero invoice or bill is paid from the moment it is
// added.
void SetIsPaid(Record& txn, std::int64_t open) { txn.SetBool("IsPaid", open <= 0); }

// Links hold payments as negative amounts, so adding them subtracts: AmountDue 10000 with one link
// of -4000 leaves 6000. AmountDue itself is not lowered by a payment.
std::int64_t BillOpen(const Record& bill) {
  std::int64_t open = bill.GetCents("AmountDue").value_or(0);
  for (const Record* l : bill.Items("LinkedTxn")) open += l->GetCents("Amount").value_or(0);
  return open;
}

// Drops each link to that transaction, not just the first. Callers must work out the paid state
// again afterwards.
void RemoveLinked(Record& txn, const std::string& linked_id) {
  std::erase_if(txn.mutable_entries(), [&](const Record::Entry& e) {
    return e.field->name == "LinkedTxn" && e.nested.front().Get("TxnID") == linked_id;
  });
}

}  // namespace

// Today is the UTC date at construction and does not advance with the clock; set_today replaces
// it.
Engine::Engine(const std::string& path) : store_(path) {
  auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  today_ = std::chrono::year_month_day{now};
}

// A counter value of 5 gives 80000005-1734048000, while NewTxnId gives 5-1734048000 for the same
// value. The offset keeps the two ranges apart, which matters because the store looks records up
// by id alone, whatever their kind.
std::string Engine::NewListId() {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llX-%s", 0x80000000LL + store_.Next("list_id"), kIdStamp.data());
  return buf;
}
std::string Engine::NewTxnId() {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llX-%s", store_.Next("txn_id"), kIdStamp.data());
  return buf;
}
// One counter serves all records, so each write by Add, Mod or Void gets a fresh value and an
// older copy held by a client can be told from the current one.
std::string Engine::NewEditSequence() {
  return std::to_string(1734048000LL + store_.Next("edit_sequence"));
}
std::string Engine::Today() const { return sdk::text::FormatDate(today_); }
// The time of day is fixed, so changes made on the same day carry equal TimeModified values; the
// edit sequence tells them apart.
std::string Engine::Now() const { return Today() + "T12:00:00"; }

// Exceptions other than the two caught here pass through to the caller, which has to undo the
// request's writes in that case too.
Response Engine::Handle(const sdk::Request& rq) {
  try {
    switch (rq.def().verb) {
      case Verb::kQuery: return Query(rq);
      case Verb::kAdd: return Add(rq);
      case Verb::kMod: return Mod(rq);
      case Verb::kVoid: return Void(rq);
      case Verb::kDelete: return Delete(rq);
      case Verb::kDisplay: return Display(rq);
      case Verb::kDataExtMod: return DataExtMod(rq);
      case Verb::kDataExtDefAdd: return DataExtDefAdd(rq);
      case Verb::kSubscriptionAdd: return SubscriptionAdd(rq);
      case Verb::kSubscriptionDel: return SubscriptionDel(rq);
    }
    // The switch has no default, so a verb without a case ends up here.
    Refuse(values::kStatusNotSupported, "Request not supported");
  } catch (const Refusal& r) {
    return Response(rq.kind(), r.code, "Error", r.message);
  } catch (const sdk::SdkError& e) {
    // A record that breaks the schema (only possible for requests built outside our SDK).
    return Response(rq.kind(), values::kStatusBadRequest, "Error", e.what());
  }
}

// ---- look-ups ----

std::optional<StoredRecord> Engine::FindList(std::string_view kind, std::string_view name) {
  // "+seq": found by its name (index), not by walking every record of the kind in order.
  Statement s(store_.db(),
              "SELECT id FROM records WHERE kind = ?1 AND full_name = ?2 ORDER BY +seq LIMIT 1");
  s.Bind(1, kind).Bind(2, name);
  if (!s.Step()) return std::nullopt;
  return store_.Get(s.Text(0));
}

// A ListID takes precedence, and there is no falling back to the name when the id is unknown or
// belongs to a kind the field does not accept. Kinds are tried in the order RefKinds gives.
std::optional<StoredRecord> Engine::FindByRef(std::string_view field, const Record& ref) {
  for (std::string_view kind : RefKinds(field)) {
    if (auto id = ref.Get("ListID")) {
      auto stored = store_.Get(*id);
      if (stored && stored->record.kind().name == kind) return stored;
    } else if (auto name = ref.Get("FullName")) {
      if (auto stored = FindList(kind, *name)) return stored;
    }
  }
  return std::nullopt;
}

// Each checked reference is replaced by the stored record's ListID and full name, whichever of the
// two the request sent. Later code relies on this when it compares ListIDs alone. The call
// recurses into lines, while references RefKinds does not know stay as sent.
void Engine::ResolveRefs(Record& record) {
  for (auto& e : record.mutable_entries()) {
    if (!e.is_nested()) continue;
    Record& nested = e.nested.front();
    if (nested.kind().name == "Ref" && !RefKinds(e.field->name).empty()) {
      auto target = FindByRef(e.field->name, nested);
      if (!target) {
        std::string shown = nested.Get("FullName").value_or(nested.Get("ListID").value_or(""));
        Refuse(values::kStatusInvalidReference, "There is an invalid reference to " +
                                                    std::string(e.field->name) + " \"" + shown +
                                                    "\" in the request.");
      }
      Record resolved("Ref", Form::kRet);
      resolved.Set("ListID", target->id);
      resolved.Set("FullName", NameOf(target->record));
      nested = std::move(resolved);
    } else if (nested.kind().name != "Ref") {
      ResolveRefs(nested);
    }
  }
}

// The amount is signed: positive raises what a customer owes or what is owed to a vendor. The
// record is read afresh and written at once, so a caller must not write back a copy it read
// earlier. A reference without an id or to another kind is passed over silently. EditSequence is
// left alone, so balance movements do not make a client's copy stale.
void Engine::AdjustBalance(const Record& ref, std::string_view kind, std::int64_t cents) {
  auto id = ref.Get("ListID");
  if (!id || cents == 0) return;
  auto stored = store_.Get(*id);
  if (!stored || stored->record.kind().name != kind) return;
  Record& r = stored->record;
  r.SetCents("Balance", r.GetCents("Balance").value_or(0) + cents);
  if (kind == "Customer") r.SetCents("TotalBalance", r.GetCents("TotalBalance").value_or(0) + cents);
  store_.Update(stored->id, r, stored->voided);
}

// ---- queries ----

std::vector<Record> Engine::WaitingPayments() {
  std::vector<Record> out;
  // Whole transactions are marked with an empty line id and journal lines with their own, so this
  // lookup must use the same convention as the insert in Add.
  auto deposited = [&](const std::string& txn, const std::string& line) {
    Statement s(store_.db(), "SELECT 1 FROM deposited WHERE txn_id = ?1 AND txn_line_id = ?2");
    s.Bind(1, txn).Bind(2, line);
    return s.Step();
  };
  // A payment or receipt that names no deposit account counts as undeposited.
  auto undeposited = [](const Record& r, std::string_view field) {
    auto account = r.GetRef(field);
    return !account || IEquals(*account, kUndeposited);
  };
  for (std::string_view kind : {"ReceivePayment", "SalesReceipt"}) {
    for (auto& s : store_.All(kind)) {
      const Record& r = s.record;
      if (s.voided || !undeposited(r, "DepositToAccountRef") || deposited(s.id, "")) continue;
      Record w("ReceivePaymentToDeposit", Form::kRet);
      w.Set("TxnID", s.id);
      w.SetInt("TxnType", sdk::LinkedTxnType(kind));
      if (const Record* c = r.Find("CustomerRef")) w.AppendRawNested(*w.kind().Find("CustomerRef"), Form::kRet) = *c;
      if (auto d = r.Get("TxnDate")) w.Set("TxnDate", *d);
      if (auto n = r.Get("RefNumber")) w.Set("RefNumber", *n);
      w.SetCents("Amount", r.GetCents("TotalAmount").value_or(0));
      out.push_back(std::move(w));
    }
  }
  // Journal entries wait line by line: each debit to the undeposited account is an entry of its
  // own, told apart by TxnLineID. Here the account must be named; a line without one is passed
  // over.
  for (auto& s : store_.All("JournalEntry")) {
    if (s.voided) continue;
    for (const Record* line : s.record.Items("JournalDebitLine")) {
      auto account = line->GetRef("AccountRef");
      std::string line_id = line->Get("TxnLineID").value_or("");
      if (!account || !IEquals(*account, kUndeposited) || deposited(s.id, line_id)) continue;
      Record w("ReceivePaymentToDeposit", Form::kRet);
      w.Set("TxnID", s.id);
      w.Set("TxnLineID", line_id);
      w.SetInt("TxnType", sdk::LinkedTxnType("JournalEntry"));
      if (auto d = s.record.Get("TxnDate")) w.Set("TxnDate", *d);
      if (auto n = s.record.Get("RefNumber")) w.Set("RefNumber", *n);
      w.SetCents("Amount", line->GetCents("Amount").value_or(0));
      out.push_back(std::move(w));
    }
  }
  return out;
}

std::vector<Record> Engine::DataExtDefs() {
  std::vector<Record> out;
  Statement s(store_.db(), "SELECT owner_id, name, type, assign_to FROM data_ext_defs ORDER BY seq");
  while (s.Step()) {
    Record d("DataExtDef", Form::kRet);
    d.Set("OwnerID", s.Text(0));
    d.Set("DataExtName", s.Text(1));
    d.SetInt("DataExtType", s.Int(2));
    std::string assign = s.Text(3);
    // Splits the comma-joined list. For "1,4" the first comma is at 1, giving "1" and moving pos
    // to 2; the next search finds none, so the end of the text, 3, closes "4" and pos becomes 4,
    // which ends the loop.
    for (std::size_t pos = 0; pos < assign.size();) {
      std::size_t comma = assign.find(',', pos);
      if (comma == std::string::npos) comma = assign.size();
      d.Add("AssignToObject", assign.substr(pos, comma - pos));
      pos = comma + 1;
    }
    out.push_back(std::move(d));
  }
  return out;
}

Response Engine::Query(const sdk::Request& rq) {
  const sdk::RequestDef& def = rq.def();
  const Record& f = rq.fields();
  std::vector<Record> candidates;
  if (def.target == "ReceivePaymentToDeposit") {
    candidates = WaitingPayments();
  } else if (def.target == "DataExtDef") {
    for (Record& d : DataExtDefs()) {
      // Definitions are filtered by owner here because the loop below does not put them through
      // Matches.
      auto owners = f.Values("OwnerID");
      if (owners.empty() || Contains(owners, d.Get("OwnerID").value_or(""), false))
        candidates.push_back(std::move(d));
    }
  } else {
    // A filter that names its records (ids, full names, reference numbers) reads only those;
    // the filter below still decides.
    const sdk::KindDef& target = sdk::Kind(def.target);
    const auto ids = f.Values(target.is_transaction ? "TxnID" : "ListID");
    const auto names = f.Values("FullName");
    const auto refs = f.Values("RefNumber");
    // One key narrows the read: ids before names before reference numbers. When a request gives
    // several, Matches applies the others.
    std::vector<StoredRecord> stored =
        !ids.empty()     ? store_.Where(def.target, Store::Key::kId, ids)
        : !names.empty() ? store_.Where(def.target, Store::Key::kFullName, names)
        : !refs.empty()  ? store_.Where(def.target, Store::Key::kRefNumber, refs)
                         : store_.All(def.target);
    for (auto& s : stored) candidates.push_back(std::move(s.record));
  }
  const sdk::KindDef& kind = sdk::Kind(def.target);
  std::vector<Record> found;
  auto max = f.GetInt("MaxReturned");
  for (const Record& r : candidates) {
    // Tested before the next record is looked at, so the limit counts matches rather than
    // candidates, and a limit of 0 returns nothing.
    if (max && static_cast<long long>(found.size()) >= *max) break;
    if (def.target == "ReceivePaymentToDeposit" || def.target == "DataExtDef" || Matches(f, r, kind))
      found.push_back(Shape(f, r));
  }
  // An empty result is answered with its own status and no list, not with an empty list under the
  // OK status.
  if (found.empty())
    return Response(rq.kind(), values::kStatusNoMatch, "Info",
                    "A query request did not find a matching object in Tessaro");
  Response response = Ok(rq.kind());
  response.set_list(std::move(found));
  return response;
}

// ---- adds ----

void Engine::ApplyPayment(Record& payment, const std::string& payment_id) {
  // Explicit AppliedToTxn lines win; IsAutoApply is looked at when there are none. With neither,
  // the whole payment stays unused. The payment is not stored yet, so its id is passed in for the
  // links written to the invoices.
  const std::int64_t total = payment.GetCents("TotalAmount").value_or(0);
  if (total < 0) Refuse(values::kStatusBadRequest, "The payment amount cannot be negative");
  const Record* customer = payment.Find("CustomerRef");
  const std::string customer_id = customer ? customer->Get("ListID").value_or("") : "";
  std::int64_t applied_total = 0;

  // Settles both sides at once. With 10000 open and 4000 applied, the invoice gets
  // BalanceRemaining 6000, AppliedAmount lowered by 4000 and a link of -4000, while the payment's
  // line gets a positive 4000. ReverseEffects depends on these signs.
  auto apply = [&](StoredRecord& invoice, std::int64_t amount, Record& line) {
    Record& inv = invoice.record;
    std::int64_t open = inv.GetCents("BalanceRemaining").value_or(0);
    if (amount > open)
      Refuse(values::kStatusBadRequest, "The amount applied is more than the open balance of invoice " +
                                            inv.Get("RefNumber").value_or(""));
    open -= amount;
    inv.SetCents("BalanceRemaining", open);
    // Payments applied show on the invoice as a negative total.
    inv.SetCents("AppliedAmount", inv.GetCents("AppliedAmount").value_or(0) - amount);
    SetIsPaid(inv, open);
    Record& link = inv.AppendRawNested(*inv.kind().Find("LinkedTxn"), Form::kRet);
    link.Set("TxnID", payment_id);
    link.SetInt("TxnType", values::kLinkedReceivePayment);
    link.Set("TxnDate", payment.Get("TxnDate").value_or(Today()));
    if (auto n = payment.Get("RefNumber")) link.Set("RefNumber", *n);
    link.SetCents("Amount", -amount);
    // Written straight away, so a second line for the same invoice reads the reduced balance and
    // cannot exceed what is left.
    store_.Update(invoice.id, inv, invoice.voided);
    line = Record("AppliedToTxn", Form::kRet);
    line.Set("TxnID", invoice.id);
    line.SetInt("TxnType", sdk::LinkedTxnType("Invoice"));
    if (auto d = inv.Get("TxnDate")) line.Set("TxnDate", *d);
    if (auto n = inv.Get("RefNumber")) line.Set("RefNumber", *n);
    line.SetCents("BalanceRemaining", open);
    line.SetCents("Amount", amount);
    applied_total += amount;
  };

  std::vector<Record> applied;
  auto requested = payment.ItemsMutable("AppliedToTxn");
  if (!requested.empty()) {
    for (Record* item : requested) {
      auto txn = item->Get("TxnID");
      auto invoice = txn ? store_.Get(*txn) : std::nullopt;
      // The invoice must exist, not be void, and belong to the paying customer. The kind is tested
      // before CustomerRef is read.
      if (!invoice || invoice->record.kind().name != "Invoice" || invoice->voided ||
          invoice->record.Find("CustomerRef")->Get("ListID") != customer_id)
        Refuse(values::kStatusInvalidReference,
               "There is an invalid reference to TxnID \"" + txn.value_or("") + "\" in the request.");
      std::int64_t amount = item->GetCents("PaymentAmount").value_or(0);
      Record line("AppliedToTxn", Form::kRet);
      apply(*invoice, amount, line);
      applied.push_back(std::move(line));
    }
    // Checked after the invoices have been written, which works because the refusal makes the
    // caller roll them back.
    if (applied_total > total)
      Refuse(values::kStatusBadRequest, "The amounts applied are more than the payment");
  } else if (payment.GetBool("IsAutoApply").value_or(false)) {
    // Oldest open invoices first, by date and then by entry order.
    std::vector<StoredRecord> open;
    for (auto& s : store_.All("Invoice")) {
      const Record* c = s.record.Find("CustomerRef");
      if (s.voided || !c || c->Get("ListID") != customer_id) continue;
      if (s.record.GetCents("BalanceRemaining").value_or(0) > 0) open.push_back(std::move(s));
    }
    // The stable sort keeps the store's order for invoices of the same date.
    std::stable_sort(open.begin(), open.end(), [](const StoredRecord& a, const StoredRecord& b) {
      return a.record.Get("TxnDate").value_or("") < b.record.Get("TxnDate").value_or("");
    });
    for (auto& invoice : open) {
      // Each invoice takes what it can: a payment of 10000 over invoices with 6000 and 7000 open
      // puts 6000 on the first and 4000 on the second, then the loop stops with nothing left.
      std::int64_t left = total - applied_total;
      if (left <= 0) break;
      std::int64_t amount = std::min(left, invoice.record.GetCents("BalanceRemaining").value_or(0));
      Record line("AppliedToTxn", Form::kRet);
      apply(invoice, amount, line);
      applied.push_back(std::move(line));
    }
  }
  // The requested lines give way to the ones built above, so the pointers in requested must not be
  // used from here on. IsAutoApply is an instruction and is not stored.
  payment.Remove("AppliedToTxn");
  payment.Remove("IsAutoApply");
  for (Record& line : applied)
    payment.AppendRawNested(*payment.kind().Find("AppliedToTxn"), Form::kRet) = std::move(line);
  payment.SetCents("UnusedPayment", total - applied_total);
  // The customer's balance falls by the whole payment, including the part not applied to an
  // invoice. ReverseEffects adds the same total back.
  if (customer) AdjustBalance(*customer, "Customer", -total);
}

void Engine::CheckLengths(const Record& record) const {
  for (const auto& e : record.entries()) {
    if (e.is_nested()) {
      // A reference names a record by its full name, which is not a field of this one.
      if (!e.field->name.ends_with("Ref")) CheckLengths(e.nested.front());
      continue;
    }
    const auto limit = limits_.For(e.field->name);
    // The size counts bytes, so a UTF-8 letter of two bytes uses two of the limit. Text exactly at
    // the limit passes, and fields without a limit are not checked.
    if (limit && e.text.size() > *limit)
      Refuse(kStatusStringTooLong, "The string \"" + e.text + "\" in the field \"" +
                                       std::string(e.field->name) + "\" is too long.");
  }
}

Response Engine::Add(const sdk::Request& rq) {
  const sdk::KindDef& kind = sdk::Kind(rq.def().target);
  const std::string_view name = kind.name;
  // Works on a copy in the returned form; the request itself is left untouched.
  Record in = rq.fields().WithForm(Form::kRet);
  CheckLengths(in);
  // CopyInto appends without replacing, so a request with its own id or edit sequence would leave
  // the record with two of them.
  if (in.Has("ListID") || in.Has("TxnID") || in.Has("EditSequence"))
    Refuse(values::kStatusBadRequest, "An add request cannot carry the new record's id or edit sequence");
  // Must come before the kind-specific work, which finds customers, vendors and accounts by the
  // ListIDs filled in here.
  ResolveRefs(in);
  const std::string id = kind.is_transaction ? NewTxnId() : NewListId();
  Record r(name, Form::kRet);
  r.Set(kind.is_transaction ? "TxnID" : "ListID", id);
  r.Set("TimeModified", Now());
  r.Set("EditSequence", NewEditSequence());
  CopyInto(r, in);

  if (!kind.is_transaction) {
    auto list_name = r.Get("Name");
    if (!list_name || list_name->empty())
      Refuse(values::kStatusBadRequest, "A name is required to add a " + std::string(name));
    // Names are unique within a kind, so a customer and a vendor may share one.
    if (FindList(name, *list_name))
      Refuse(values::kStatusNameInUse, "The name \"" + *list_name + "\" of the list element is already in use.");
    // FullName follows Name. Payment methods go without it, which is why NameOf falls back to
    // Name.
    if (name != "PaymentMethod") r.Set("FullName", *list_name);
    if (!r.Has("IsActive")) r.SetBool("IsActive", true);
    // Set after the request's fields were copied, so an opening balance sent by the client does
    // not stick; balances move through transactions.
    if (name == "Customer" || name == "Vendor" || name == "Account") r.SetCents("Balance", 0);
    if (name == "Customer") r.SetCents("TotalBalance", 0);
    store_.Insert(id, r);
    Response response = Ok(rq.kind());
    response.set_record(std::move(r));
    return response;
  }

  // For kinds that name an entity, this check is what lets the branches below use the entity
  // reference without testing it.
  if (!kind.entity_ref.empty() && !r.Find(kind.entity_ref))
    Refuse(values::kStatusBadRequest, std::string(kind.entity_ref) + " is required to add a " + std::string(name));
  // Set before the branches because they read it: the invoice's due date and the links on paid
  // bills copy TxnDate. Journal entries and deposits get theirs in their own branches.
  if (!r.Has("TxnDate") && name != "JournalEntry" && name != "Deposit") r.Set("TxnDate", Today());
  if (auto refusal = CheckSaleLines(r)) Refuse(refusal->code, refusal->message);

  // Line ids and line totals of the kinds with sale lines.
  std::int64_t lines_total = 0;
  // Rebuilds each sale line with a fresh line id first and the computed amount last, dropping
  // whatever the client sent for the two. The amount is worked out before the line is overwritten,
  // because LineAmount may need the client's Amount.
  for (auto& e : r.mutable_entries()) {
    if (!e.is_nested() || e.nested.front().kind().name != "SaleLine") continue;
    Record& line = e.nested.front();
    std::int64_t amount = LineAmount(line);
    Record numbered("SaleLine", Form::kRet);
    numbered.Set("TxnLineID", std::to_string(store_.Next("txn_line_id")) + "-" + std::string(kIdStamp));
    for (const auto& le : line.entries())
      if (le.field->name != "TxnLineID" && le.field->name != "Amount") {
        if (le.is_nested()) numbered.AppendRawNested(*le.field, Form::kRet) = le.nested.front();
        else numbered.AppendRaw(*le.field, le.text);
      }
    numbered.SetCents("Amount", amount);
    line = std::move(numbered);
    lines_total += amount;
  }

  const Record* entity = kind.entity_ref.empty() ? nullptr : r.Find(kind.entity_ref);
  if (name == "Invoice") {
    if (auto customer = store_.Get(entity->Get("ListID").value_or(""))) {
      // The e-mail rule needs the customer's stored record, not just the reference to it.
      if (auto refusal = CheckInvoiceEmail(r, customer->record)) Refuse(refusal->code, refusal->message);
    }
    // The counter is drawn when the client sends no number: a value of 7 gives invoice 1007.
    if (!r.Has("RefNumber")) r.Set("RefNumber", std::to_string(1000 + store_.Next("invoice_ref")));
    if (!r.Has("DueDate")) r.Set("DueDate", *r.Get("TxnDate"));
    // Lines adding up to 4250 give a subtotal and an open balance of 4250 and raise the customer's
    // balance by as much. Totals are set after the client's fields were copied, so they replace
    // values the client sent.
    r.SetCents("Subtotal", lines_total);
    r.SetCents("AppliedAmount", 0);
    r.SetCents("BalanceRemaining", lines_total);
    SetIsPaid(r, lines_total);
    AdjustBalance(*entity, "Customer", lines_total);
  } else if (name == "Bill") {
    // A bill's amount is the client's AmountDue; no lines are added up. Without it the bill counts
    // as 0 and is paid at once.
    std::int64_t due = r.GetCents("AmountDue").value_or(0);
    SetIsPaid(r, due);
    AdjustBalance(*entity, "Vendor", due);
  } else if (name == "SalesReceipt" || name == "SalesOrder") {
    // Neither kind touches the customer's balance, so ReverseEffects has none to restore for them.
    r.SetCents("TotalAmount", lines_total);
  } else if (name == "CreditMemo") {
    // The memo lowers the customer's balance by its full total straight away. CreditRemaining
    // tracks how much of it can still be refunded.
    r.SetCents("TotalAmount", lines_total);
    r.SetCents("CreditRemaining", lines_total);
    AdjustBalance(*entity, "Customer", -lines_total);
  } else if (name == "ReceivePayment") {
    if (!r.Has("TotalAmount")) Refuse(values::kStatusBadRequest, "TotalAmount is required");
    ApplyPayment(r, id);
  } else if (name == "BillPayment") {
    // A check drawn on a bank account, paying bills of the payee only, each once, for a
    // positive amount no larger than what is still owed.
    if (!r.Find("BankAccountRef"))
      Refuse(values::kStatusBadRequest, "BankAccountRef is required to add a BillPayment");
    const std::string payee_id = entity->Get("ListID").value_or("");
    std::vector<std::string> seen;
    std::int64_t paid = 0;
    for (Record* item : r.ItemsMutable("AppliedToTxn")) {
      auto txn = item->Get("TxnID");
      // Read from the store for each line, with its links, so BillOpen takes in payments made by
      // earlier requests.
      auto bill = txn ? store_.Get(*txn) : std::nullopt;
      if (!bill || bill->record.kind().name != "Bill" || bill->voided ||
          bill->record.Find("VendorRef") == nullptr ||
          bill->record.Find("VendorRef")->Get("ListID") != payee_id)
        Refuse(values::kStatusInvalidReference,
               "There is an invalid reference to TxnID \"" + txn.value_or("") + "\" in the request.");
      if (std::find(seen.begin(), seen.end(), *txn) != seen.end())
        Refuse(values::kStatusBadRequest, "The bill \"" + *txn + "\" is applied to twice");
      seen.push_back(*txn);
      // The accounts are compared when both the payment and the bill name one; a missing account
      // on either side passes.
      const Record* bill_ap = bill->record.Find("APAccountRef");
      if (const Record* ap = r.Find("APAccountRef");
          ap && bill_ap && ap->Get("ListID") != bill_ap->Get("ListID"))
        Refuse(values::kStatusBadRequest, "The A/P account is not the bill's A/P account");
      auto amount_field = item->GetCents("PaymentAmount");
      if (!amount_field || *amount_field <= 0)
        Refuse(values::kStatusBadRequest, "The amount paid on a bill must be greater than 0");
      std::int64_t amount = *amount_field;
      // Equality is allowed: paying exactly what is open settles the bill.
      if (amount > BillOpen(bill->record))
        Refuse(values::kStatusBadRequest, "The amount paid is more than the bill's amount due");
      Record& link = bill->record.AppendRawNested(*bill->record.kind().Find("LinkedTxn"), Form::kRet);
      link.Set("TxnID", id);
      link.SetInt("TxnType", sdk::LinkedTxnType("BillPayment"));
      link.Set("TxnDate", *r.Get("TxnDate"));
      if (auto n = r.Get("RefNumber")) link.Set("RefNumber", *n);
      // Negative, as BillOpen expects. The link must be in place before the next line works out
      // the paid state: 10000 due with 4000 paid leaves 6000 and stays unpaid, and a later 6000
      // brings it to 0 and marks it paid.
      link.SetCents("Amount", -amount);
      SetIsPaid(bill->record, BillOpen(bill->record));
      store_.Update(bill->id, bill->record);
      item->SetInt("TxnType", sdk::LinkedTxnType("Bill"));
      if (auto n = bill->record.Get("RefNumber")) item->Set("RefNumber", *n);
      item->SetCents("Amount", amount);
      paid += amount;
    }
    // The payment's amount is the sum of its lines and replaces any amount the client sent.
    r.SetCents("Amount", paid);
    AdjustBalance(*entity, "Vendor", -paid);
  } else if (name == "JournalEntry") {
    if (!r.Has("TxnDate")) r.Set("TxnDate", Today());
    std::int64_t debit = 0, credit = 0;
    for (std::string_view side : {"JournalDebitLine", "JournalCreditLine"}) {
      for (Record* line : r.ItemsMutable(side)) {
        // The line id lets a deposit pick out a single debit line, as WaitingPayments lists them
        // one by one.
        line->Set("TxnLineID", std::to_string(store_.Next("txn_line_id")) + "-" + std::string(kIdStamp));
        (side == "JournalDebitLine" ? debit : credit) += line->GetCents("Amount").value_or(0);
        if (!line->Find("AccountRef")) Refuse(values::kStatusBadRequest, "A journal line needs an account");
      }
    }
    // Debits of 5000 and 2500 balance a credit of 7500. Two zero sides are refused as well, which
    // covers an entry without lines.
    if (debit != credit || debit == 0)
      Refuse(values::kStatusOutOfBalance, "The debits and credits of the journal entry do not balance");
  } else if (name == "Deposit") {
    if (!r.Find("DepositToAccountRef")) Refuse(values::kStatusBadRequest, "DepositToAccountRef is required");
    if (!r.Has("TxnDate")) r.Set("TxnDate", Today());
    // Taken once for the whole deposit. Each matched entry is erased below, so one payment cannot
    // be deposited twice in the same request; the deposited table rules it out for later requests.
    std::vector<Record> waiting = WaitingPayments();
    std::int64_t total = 0;
    for (Record* line : r.ItemsMutable("DepositLine")) {
      auto txn = line->Get("TxnID");
      auto line_id = line->Get("TxnLineID");
      auto it = std::find_if(waiting.begin(), waiting.end(), [&](const Record& w) {
        // Without a line id, the first entry still waiting for that transaction is taken. Payments
        // and receipts wait without a line id, so a request that gives one for them finds nothing.
        return w.Get("TxnID") == txn && (!line_id || w.Get("TxnLineID") == line_id);
      });
      if (!txn || it == waiting.end())
        Refuse(values::kStatusInvalidReference,
               "There is an invalid reference to TxnID \"" + txn.value_or("") + "\" in the deposit.");
      std::string waiting_line = it->Get("TxnLineID").value_or("");
      Statement mark(store_.db(), "INSERT INTO deposited(txn_id, txn_line_id, deposit_id) VALUES(?1, ?2, ?3)");
      // Records an empty line id for a whole payment, the form the lookup in WaitingPayments
      // expects. The deposit's id is kept so that reversing the deposit can free the rows it made.
      mark.Bind(1, *txn).Bind(2, waiting_line).Bind(3, id).Run();
      if (!waiting_line.empty() && !line_id) line->Set("TxnLineID", waiting_line);
      line->SetInt("TxnType", *it->GetInt("TxnType"));
      // Amounts come from what is waiting, not from the request: a payment of 4000 and a debit
      // line of 1500 give a DepositTotal of 5500.
      std::int64_t amount = it->GetCents("Amount").value_or(0);
      line->SetCents("Amount", amount);
      total += amount;
      // Erasing makes the iterator invalid, so it must stay the last use of it.
      waiting.erase(it);
    }
    r.SetCents("DepositTotal", total);
  } else if (name == "Refund") {
    std::int64_t refunded = 0;
    for (Record* item : r.ItemsMutable("RefundAppliedToTxn")) {
      auto txn = item->Get("TxnID");
      auto memo = txn ? store_.Get(*txn) : std::nullopt;
      if (!memo || memo->record.kind().name != "CreditMemo" || memo->voided ||
          memo->record.Find("CustomerRef")->Get("ListID") != entity->Get("ListID"))
        Refuse(values::kStatusInvalidReference,
               "There is an invalid reference to TxnID \"" + txn.value_or("") + "\" in the request.");
      std::int64_t amount = item->GetCents("RefundAmount").value_or(0);
      std::int64_t remaining = memo->record.GetCents("CreditRemaining").value_or(0);
      // The memo is read again for each line, so two lines against the same memo see the reduced
      // credit. With 5000 remaining, a refund of 2000 leaves 3000.
      if (amount <= 0 || amount > remaining)
        Refuse(values::kStatusBadRequest, "The refund is more than the credit remaining");
      memo->record.SetCents("CreditRemaining", remaining - amount);
      store_.Update(memo->id, memo->record);
      item->SetInt("TxnType", sdk::LinkedTxnType("CreditMemo"));
      if (auto n = memo->record.Get("RefNumber")) item->Set("RefNumber", *n);
      refunded += amount;
    }
    r.SetCents("TotalAmount", refunded);
    // Paying the credit out raises the balance again: a memo of 5000 took it down by 5000, and
    // refunding 2000 leaves the customer at -3000.
    AdjustBalance(*entity, "Customer", refunded);
  }
  // Inserted last, when each check has passed and the computed fields are in place.
  store_.Insert(id, r);
  Response response = Ok(rq.kind());
  response.set_record(std::move(r));
  return response;
}

// ---- changes ----

Response Engine::Mod(const sdk::Request& rq) {
  const sdk::KindDef& kind = sdk::Kind(rq.def().target);
  Record in = rq.fields().WithForm(Form::kRet);
  CheckLengths(in);
  const char* id_field = kind.is_transaction ? "TxnID" : "ListID";
  auto id = in.Get(id_field);
  auto edit = in.Get("EditSequence");
  if (!id || !edit) Refuse(values::kStatusBadRequest, std::string(id_field) + " and EditSequence are required");
  auto stored = store_.Get(*id);
  if (!stored || stored->record.kind().name != kind.name)
    Refuse(values::kStatusNotFound, "The object \"" + *id + "\" specified in the request cannot be found.");
  // Guards against lost updates: the client must send the sequence it last read, and each
  // successful change issues a new one.
  if (stored->record.Get("EditSequence") != edit)
    Refuse(values::kStatusStaleEditSequence,
           "The provided edit sequence \"" + *edit + "\" is out-of-date.");
  ResolveRefs(in);
  // Transactions change only their descriptive fields; amounts, lines and the customer stay.
  static const std::vector<std::string_view> txn_changeable = {
      "Memo", "RefNumber", "PaymentMethodRef", "IsToBeEmailed", "DueDate", "TxnDate", "PONumber"};
  Record& r = stored->record;
  // Changes go into the copy read above and reach the store after the loop, so a refusal halfway
  // leaves the stored record as it was. Fields the request leaves out keep their values.
  for (const auto& e : in.entries()) {
    std::string_view field = e.field->name;
    if (field == id_field || field == "EditSequence") continue;
    if (kind.is_transaction &&
        std::find(txn_changeable.begin(), txn_changeable.end(), field) == txn_changeable.end())
      Refuse(values::kStatusNotSupported, "The field " + std::string(field) + " cannot be changed");
    if (e.field->type == FieldType::kList)
      Refuse(values::kStatusNotSupported, "The list " + std::string(field) + " cannot be changed");
    if (field == "Name" && !kind.is_transaction) {
      auto other = FindList(kind.name, e.text);
      // Finding the record itself under the new name is fine, so a client may send the name
      // unchanged along with other fields.
      if (other && other->id != *id)
        Refuse(values::kStatusNameInUse, "The name \"" + e.text + "\" of the list element is already in use.");
      if (kind.name != "PaymentMethod") r.Set("FullName", e.text);
    }
    // Removing first keeps the field single, because the appends below do not replace.
    r.Remove(field);
    if (e.is_nested()) {
      r.AppendRawNested(*e.field, Form::kRet) = e.nested.front();
    } else {
      r.AppendRaw(*e.field, e.text);
    }
  }
  r.Set("EditSequence", NewEditSequence());
  r.Set("TimeModified", Now());
  store_.Update(*id, r, stored->voided);
  Response response = Ok(rq.kind());
  response.set_record(std::move(r));
  return response;
}

// ---- voids and deletes ----

void Engine::ReverseEffects(StoredRecord& stored) {
  // Undoes what Add did to other records and zeroes the amounts in the caller's copy, which is not
  // written here: Void stores it and Delete erases it. Where a total is both reversed and zeroed,
  // it must be read before it is cleared.
  Record& r = stored.record;
  const std::string_view kind = r.kind().name;
  const Record* entity = r.kind().entity_ref.empty() ? nullptr : r.Find(r.kind().entity_ref);
  if (kind == "ReceivePayment") {
    for (const Record* line : r.Items("AppliedToTxn")) {
      auto invoice = store_.Get(line->Get("TxnID").value_or(""));
      if (!invoice) continue;
      // The mirror of ApplyPayment: 6000 open plus a line of 4000 returns to 10000, and an
      // AppliedAmount of -4000 returns to 0.
      std::int64_t open = invoice->record.GetCents("BalanceRemaining").value_or(0) +
                          line->GetCents("Amount").value_or(0);
      invoice->record.SetCents("BalanceRemaining", open);
      invoice->record.SetCents("AppliedAmount",
                               invoice->record.GetCents("AppliedAmount").value_or(0) +
                                   line->GetCents("Amount").value_or(0));
      SetIsPaid(invoice->record, open);
      RemoveLinked(invoice->record, stored.id);
      store_.Update(invoice->id, invoice->record, invoice->voided);
    }
    if (entity) AdjustBalance(*entity, "Customer", r.GetCents("TotalAmount").value_or(0));
    r.Remove("AppliedToTxn");
    r.SetCents("TotalAmount", 0);
    r.SetCents("UnusedPayment", 0);
  } else if (kind == "Invoice" || kind == "Bill") {
    // The payments have to be voided or deleted first; doing so removes their links and lets this
    // pass.
    if (!r.Items("LinkedTxn").empty())
      Refuse(values::kStatusBadRequest, "The transaction has payments applied to it");
    // No links remain at this point, so the open amount is the full amount and the entity's
    // balance loses all of it.
    std::int64_t open = kind == "Invoice" ? r.GetCents("BalanceRemaining").value_or(0) : BillOpen(r);
    if (entity) AdjustBalance(*entity, kind == "Invoice" ? "Customer" : "Vendor", -open);
    if (kind == "Invoice") {
      r.SetCents("BalanceRemaining", 0);
      r.SetCents("Subtotal", 0);
    } else {
      r.SetCents("AmountDue", 0);
    }
    // Nothing is open any more, so a voided invoice or bill reads as paid and drops out of queries
    // for unpaid ones.
    SetIsPaid(r, 0);
  } else if (kind == "BillPayment") {
    for (const Record* line : r.Items("AppliedToTxn")) {
      auto bill = store_.Get(line->Get("TxnID").value_or(""));
      if (!bill) continue;
      // The link must go before BillOpen runs, or the reversed payment would still count against
      // the bill.
      RemoveLinked(bill->record, stored.id);
      SetIsPaid(bill->record, BillOpen(bill->record));
      store_.Update(bill->id, bill->record, bill->voided);
    }
    if (entity) AdjustBalance(*entity, "Vendor", r.GetCents("Amount").value_or(0));
    r.Remove("AppliedToTxn");
    r.SetCents("Amount", 0);
  } else if (kind == "CreditMemo") {
    // Gives back the unrefunded part, since refunds already raised the balance by theirs: for a
    // memo of 5000 with 2000 refunded, the balance went down 5000 and up 2000, and the remaining
    // 3000 brings it to 0.
    if (entity) AdjustBalance(*entity, "Customer", r.GetCents("CreditRemaining").value_or(0));
    r.SetCents("TotalAmount", 0);
    r.SetCents("CreditRemaining", 0);
  } else if (kind == "Refund") {
    for (const Record* line : r.Items("RefundAppliedToTxn")) {
      auto memo = store_.Get(line->Get("TxnID").value_or(""));
      if (!memo) continue;
      memo->record.SetCents("CreditRemaining", memo->record.GetCents("CreditRemaining").value_or(0) +
                                                   line->GetCents("RefundAmount").value_or(0));
      store_.Update(memo->id, memo->record, memo->voided);
    }
    if (entity) AdjustBalance(*entity, "Customer", -r.GetCents("TotalAmount").value_or(0));
    r.SetCents("TotalAmount", 0);
  } else if (kind == "Deposit") {
    // Removes the marks this deposit made, so its payments wait for a deposit again.
    Statement s(store_.db(), "DELETE FROM deposited WHERE deposit_id = ?1");
    s.Bind(1, stored.id).Run();
    r.SetCents("DepositTotal", 0);
  } else if (kind == "SalesReceipt" || kind == "SalesOrder") {
    r.SetCents("TotalAmount", 0);
  }
  // Lines keep their items and descriptions but carry no amount any more.
  for (auto& e : r.mutable_entries()) {
    // Covers sale, journal and deposit lines; nested elements of other kinds keep their values.
    if (!e.is_nested()) continue;
    Record& line = e.nested.front();
    if (line.kind().name == "SaleLine" || line.kind().name == "JournalLine" ||
        line.kind().name == "DepositLine")
      line.SetCents("Amount", 0);
  }
  // The other direction of the table: removes marks on this transaction as an item that was
  // deposited, whereas the delete in the deposit branch goes by the deposit's id.
  Statement undeposit(store_.db(), "DELETE FROM deposited WHERE txn_id = ?1");
  undeposit.Bind(1, stored.id).Run();
}

Response Engine::Void(const sdk::Request& rq) {
  const Record& f = rq.fields();
  auto type = f.GetInt("TxnVoidType");
  // The request gives the type as a number, and both the type and the id must fit the stored
  // record. An unknown number yields an empty kind.
  std::string_view kind = type ? sdk::VoidTypeKind(static_cast<int>(*type)) : std::string_view{};
  if (kind.empty()) Refuse(values::kStatusBadRequest, "Unknown transaction type for a void");
  auto txn = f.Get("TxnID").value_or("");
  auto stored = store_.Get(txn);
  if (!stored || stored->record.kind().name != kind)
    Refuse(values::kStatusNotFound, "The object \"" + txn + "\" specified in the request cannot be found.");
  // A second reversal would do harm: a refund keeps its lines after a void, so its credit would be
  // handed back to the memo twice.
  if (stored->voided) Refuse(values::kStatusBadRequest, "The transaction is already void");
  ReverseEffects(*stored);
  Record& r = stored->record;
  // Keeps the old text behind the mark, so "Rent" becomes "VOID: Rent".
  r.Set("Memo", "VOID: " + r.Get("Memo").value_or(""));
  r.Set("EditSequence", NewEditSequence());
  r.Set("TimeModified", Now());
  // The record stays in the store, flagged as void, and can still be queried.
  store_.Update(stored->id, r, true);
  Response response = Ok(rq.kind());
  Record echo("TxnVoid", Form::kRet);
  echo.SetInt("TxnVoidType", *type);
  echo.Set("TxnID", txn);
  response.set_record(std::move(echo));
  return response;
}

Response Engine::Delete(const sdk::Request& rq) {
  const Record& f = rq.fields();
  auto type = f.GetInt("TxnDelType");
  std::string_view kind = type ? sdk::DelTypeKind(static_cast<int>(*type)) : std::string_view{};
  if (kind.empty()) Refuse(values::kStatusBadRequest, "Unknown transaction type for a delete");
  auto txn = f.Get("TxnID").value_or("");
  auto stored = store_.Get(txn);
  if (!stored || stored->record.kind().name != kind)
    Refuse(values::kStatusNotFound, "The object \"" + txn + "\" specified in the request cannot be found.");
  // A voided transaction has had its effects reversed already, so it is just erased.
  if (!stored->voided) ReverseEffects(*stored);
  store_.Erase(stored->id);
  Response response = Ok(rq.kind());
  Record echo("TxnDel", Form::kRet);
  echo.SetInt("TxnDelType", *type);
  echo.Set("TxnID", txn);
  response.set_record(std::move(echo));
  return response;
}

// Checks that the transaction exists and has the stated type, then echoes type and id. The store
// is not changed, and a voided transaction is accepted.
Response Engine::Display(const sdk::Request& rq) {
  const Record& f = rq.fields();
  auto type = f.GetInt("TxnDisplayType");
  std::string_view kind = type ? sdk::DisplayTypeKind(static_cast<int>(*type)) : std::string_view{};
  if (kind.empty()) Refuse(values::kStatusBadRequest, "Unknown transaction type for a display");
  auto txn = f.Get("TxnID").value_or("");
  auto stored = store_.Get(txn);
  if (!stored || stored->record.kind().name != kind)
    Refuse(values::kStatusNotFound, "The object \"" + txn + "\" specified in the request cannot be found.");
  Response response = Ok(rq.kind());
  Record echo("TxnDisplay", Form::kRet);
  echo.SetInt("TxnDisplayType", *type);
  echo.Set("TxnID", txn);
  response.set_record(std::move(echo));
  return response;
}

// ---- data extensions ----

Response Engine::DataExtDefAdd(const sdk::Request& rq) {
  const Record& f = rq.fields();
  auto owner = f.Get("OwnerID");
  auto name = f.Get("DataExtName");
  auto type = f.GetInt("DataExtType");
  auto assign = f.Values("AssignToObject");
  if (!owner || !name || name->empty() || !type || assign.empty())
    Refuse(values::kStatusBadRequest, "A data-extension definition needs an owner, a name, a type and objects");
  Statement exists(store_.db(), "SELECT 1 FROM data_ext_defs WHERE owner_id = ?1 AND name = ?2");
  exists.Bind(1, *owner).Bind(2, *name);
  if (exists.Step())
    Refuse(values::kStatusNameInUse, "The data extension \"" + *name + "\" is already defined.");
  std::string joined;
  for (const auto& a : assign) {
    // Each value must parse as an integer because the list is stored joined by commas and split at
    // them again.
    if (!sdk::text::ParseInt(a)) Refuse(values::kStatusBadRequest, "Invalid AssignToObject " + a);
    joined += (joined.empty() ? "" : ",") + a;
  }
  Statement add(store_.db(),
                "INSERT INTO data_ext_defs(owner_id, name, type, assign_to, seq) VALUES(?1, ?2, ?3, ?4, ?5)");
  // The sequence number fixes the order in which DataExtDefs lists the definitions.
  add.Bind(1, *owner).Bind(2, *name).Bind(3, *type).Bind(4, joined).Bind(5, store_.Next("seq")).Run();
  Response response = Ok(rq.kind());
  response.set_record(f.WithForm(Form::kRet));
  return response;
}

Response Engine::DataExtMod(const sdk::Request& rq) {
  const Record& f = rq.fields();
  auto owner = f.Get("OwnerID").value_or("");
  auto name = f.Get("DataExtName").value_or("");
  auto list_type = f.GetInt("ListDataExtType");
  auto value = f.Get("DataExtValue");
  const Record* obj = f.Find("ListObjRef");
  // Extensions can be set on customers and vendors; other list types end in the refusal below.
  std::string_view kind = !list_type                                         ? std::string_view{}
                          : *list_type == values::kListDataExtCustomer       ? "Customer"
                          : *list_type == values::kListDataExtVendor         ? "Vendor"
                                                                             : std::string_view{};
  if (kind.empty() || !obj || !value) Refuse(values::kStatusBadRequest, "Incomplete data-extension change");
  // The definition decides the spelling; names compare without case.
  Statement def(store_.db(), "SELECT name, type, assign_to FROM data_ext_defs WHERE owner_id = ?1 AND name = ?2");
  def.Bind(1, owner).Bind(2, name);
  if (!def.Step())
    Refuse(values::kStatusInvalidReference, "There is an invalid reference to DataExtName \"" + name + "\".");
  std::string def_name = def.Text(0);
  long long def_type = def.Int(1);
  if (auto refusal = CheckDataExtValue(def_type, *value)) Refuse(refusal->code, refusal->message);
  // Commas on both ends make the search match whole numbers: in ",11,4," a search for ",4,"
  // succeeds, while ",1," does not hit the 11.
  std::string assign = "," + def.Text(2) + ",";
  int object = kind == "Customer" ? values::kAssignToCustomer : values::kAssignToVendor;
  if (assign.find("," + std::to_string(object) + ",") == std::string::npos)
    Refuse(values::kStatusInvalidReference,
           "The data extension \"" + def_name + "\" is not defined for " + std::string(kind) + " records.");
  std::optional<StoredRecord> target;
  if (auto lid = obj->Get("ListID")) {
    // An id of the wrong kind counts as not found, and the name is not tried after it.
    target = store_.Get(*lid);
    if (target && target->record.kind().name != kind) target.reset();
  } else if (auto full = obj->Get("FullName")) {
    target = FindList(kind, *full);
  }
  if (!target)
    Refuse(values::kStatusInvalidReference,
           "There is an invalid reference to ListObjRef \"" + obj->Get("FullName").value_or("") + "\".");
  Record& r = target->record;
  Record* slot = nullptr;
  // An existing value of the same owner and name is overwritten in place; otherwise a new element
  // is appended. A record thus keeps one value per definition.
  for (Record* ext : r.ItemsMutable("DataExtRet"))
    if (ext->Get("OwnerID") == owner && IEquals(ext->Get("DataExtName").value_or(""), def_name)) slot = ext;
  if (!slot) slot = &r.AppendRawNested(*r.kind().Find("DataExtRet"), Form::kRet);
  *slot = Record("DataExt", Form::kRet);
  slot->Set("OwnerID", owner);
  slot->Set("DataExtName", def_name);
  slot->SetInt("DataExtType", def_type);
  slot->Set("DataExtValue", *value);
  Record echo = *slot;
  // EditSequence is not renewed, so a client's copy read before this change still passes the check
  // in Mod.
  store_.Update(target->id, r, target->voided);
  Response response = Ok(rq.kind());
  response.set_record(std::move(echo));
  return response;
}

// ---- subscriptions ----

Response Engine::SubscriptionAdd(const sdk::Request& rq) {
  const Record& f = rq.fields();
  auto subscriber = f.Get("SubscriberID");
  auto prog_id = f.Get("CallbackProgID");
  if (!subscriber || subscriber->empty() || !prog_id || prog_id->empty())
    Refuse(values::kStatusBadRequest, "A subscription needs a subscriber id and a callback");
  // The type comes from the request kind, not from a field: whatever is not a menu subscription is
  // stored as a company-file one.
  const int type = rq.kind() == sdk::RequestKind::kMenuSubscriptionAdd ? values::kSubscriptionTypeMenu
                                                                         : kSubscriptionTypeCompanyFile;
  // One subscription per subscriber and type, so a subscriber can hold a menu and a company-file
  // subscription side by side. Changing one means deleting it first.
  Statement exists(store_.db(), "SELECT 1 FROM subscriptions WHERE subscriber_id = ?1 AND type = ?2");
  exists.Bind(1, *subscriber).Bind(2, type);
  if (exists.Step())
    Refuse(values::kStatusNameInUse, "The subscriber \"" + *subscriber + "\" is already subscribed.");
  Statement add(store_.db(),
                "INSERT INTO subscriptions(subscriber_id, type, prog_id, app_name, body) VALUES(?1, ?2, ?3, ?4, ?5)");
  add.Bind(1, *subscriber).Bind(2, type).Bind(3, *prog_id).Bind(4, f.Get("CallbackAppName").value_or(""));
  // The whole request is kept unmasked, because Subscriptions parses the menu tags and operations
  // back out of it.
  add.Bind(5, sdk::RenderRecord(f, {.mask_secrets = false})).Run();
  return Ok(rq.kind());
}

Response Engine::SubscriptionDel(const sdk::Request& rq) {
  const Record& f = rq.fields();
  Statement del(store_.db(), "DELETE FROM subscriptions WHERE subscriber_id = ?1 AND type = ?2");
  // A missing type becomes -1, which neither kind of subscription is meant to match, so it ends in
  // the not-found answer.
  del.Bind(1, f.Get("SubscriberID").value_or("")).Bind(2, f.GetInt("SubscriptionType").value_or(-1)).Run();
  // Counts the rows of the last completed change on this connection, so no other write may come
  // between the delete and this test.
  if (sqlite3_changes(store_.db()) == 0)
    Refuse(values::kStatusNotFound, "There is no such subscription.");
  return Ok(rq.kind());
}

std::vector<Subscription> Engine::Subscriptions() {
  std::vector<Subscription> out;
  Statement s(store_.db(), "SELECT subscriber_id, type, prog_id, app_name, body FROM subscriptions ORDER BY rowid");
  while (s.Step()) {
    Subscription sub;
    sub.subscriber_id = s.Text(0);
    sub.type = static_cast<int>(s.Int(1));
    sub.callback_prog_id = s.Text(2);
    sub.callback_app_name = s.Text(3);
    // Tags and operations are not columns of their own; they are read from the stored request. A
    // menu item without a tag gives an empty string, and an operation that is not a number is left
    // out.
    Record body = sdk::ParseRecord(s.Text(4));
    for (const Record* item : body.Items("MenuItem"))
      sub.menu_tags.push_back(item->Get("EventTag").value_or(""));
    for (const auto& op : body.Values("CompanyFileEventOperation"))
      if (auto v = sdk::text::ParseInt(op)) sub.company_file_operations.push_back(static_cast<int>(*v));
    out.push_back(std::move(sub));
  }
  return out;
}

std::string Engine::Dump() {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TessaroCompanyDump>\n";
  // Each rendered record may begin with its own XML declaration, and a document may have just one,
  // at its start. The text is cut after "?>" and its newline, three characters in all.
  auto strip = [](std::string xml) {
    auto end = xml.find("?>\n");
    return end == std::string::npos ? xml : xml.substr(end + 3);
  };
  Statement s(store_.db(), "SELECT body, voided FROM records ORDER BY seq");
  while (s.Step()) out += strip(sdk::RenderRecord(sdk::ParseRecord(s.Text(0))));
  for (const Record& d : DataExtDefs()) out += strip(sdk::RenderRecord(d));
  out += "</TessaroCompanyDump>\n";
  return out;
}

}  // namespace sim::tessaro
