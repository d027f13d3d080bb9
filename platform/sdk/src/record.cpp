/*
 * Holds a record as a sequence of entries, each tied to a schema field and carrying either text or
 * a nested record. Checked writes look the field up in the schema, test its type and the record's
 * form, and store the value as text; the typed setters format first and then go through Set. The
 * typed getters parse that text back and return an empty optional when it is missing or does not
 * parse. Repeated and list fields are several entries with the same field.
 */
#include "platform/sdk/record.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/sdk/error.h"

namespace platform::sdk {

namespace text {

// The sign is printed apart from the magnitude, so -5 becomes -0.05 and does not lose its minus to
// a zero whole part.
std::string FormatCents(std::int64_t cents) {
  const bool negative = cents < 0;
  // Work on the magnitude as unsigned so the most negative value cannot overflow.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(cents)
                                     : static_cast<std::uint64_t>(cents);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 100),
                static_cast<unsigned long long>(magnitude % 100));
  return buf;
}

// Takes an optional sign, digits and at most two fraction digits, and the whole text must be used
// up. So 12.5 gives 1250, .5 gives 50 and 7. gives 700, while 1.234, 1,000 and a lone sign give
// nothing.
std::optional<std::int64_t> ParseCents(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    i = 1;
  }
  std::int64_t units = 0;
  std::size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
    // Tested before the next digit is added, so the largest whole part that can pass is
    // 92233720368547749, which leaves room for 99 cents.
    if (units > (INT64_MAX / 100 - 9) / 10) return std::nullopt;  // keeps units*100 in range
    units = units * 10 + (s[i] - '0');
  }
  std::int64_t fraction = 0;
  std::size_t fraction_digits = 0;
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++fraction_digits) {
      if (fraction_digits >= 2) return std::nullopt;
      fraction = fraction * 10 + (s[i] - '0');
    }
  }
  if (i != s.size() || digits + fraction_digits == 0) return std::nullopt;
  if (fraction_digits == 1) fraction *= 10;
  std::int64_t cents = units * 100 + fraction;
  return negative ? -cents : cents;
}

std::string FormatDate(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

std::optional<std::chrono::year_month_day> ParseDate(std::string_view s) {
  // The fixed length makes leading zeros compulsory: 2024-03-09 is read, 2024-3-9 is not. A
  // well-formed but impossible date such as 2023-02-29 is stopped by ok() below.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, v);
    if (ec != std::errc() || p != s.data() + pos + len) return std::nullopt;
    return v;
  };
  auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                                  std::chrono::day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::optional<long long> ParseInt(std::string_view s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Comparing the end pointer refuses trailing characters, as in 12x. A leading plus is refused
  // too, because from_chars accepts a minus sign only.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Tests the shape alone and converts nothing, so there is no limit on digits: -0.125 and 5. pass,
// a lone dot or sign does not.
bool IsDecimal(std::string_view s) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  std::size_t digits = 0;
  bool dot = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

std::string Mask(std::string_view secret) {
  // Four characters or fewer are hidden in full, since showing the last four would show
  // everything; 12345 becomes *2345.
  if (secret.size() <= 4) return std::string(secret.size(), '*');
  return std::string(secret.size() - 4, '*') + std::string(secret.substr(secret.size() - 4));
}

bool Valid(FieldType type, std::string_view s) {
  switch (type) {
    case FieldType::kAmount: return ParseCents(s).has_value();
    case FieldType::kQuantity: return IsDecimal(s);
    case FieldType::kInt: return ParseInt(s).has_value();
    case FieldType::kBool: return s == "true" || s == "false";
    case FieldType::kDate: return ParseDate(s).has_value();
    case FieldType::kText:
    case FieldType::kId:
    case FieldType::kRepeated: return true;
    case FieldType::kAggregate:
    case FieldType::kList: return false;
  }
  return false;
}

}  // namespace text

namespace {
[[noreturn]] void Fail(SdkErrc errc, const std::string& message) {
  throw SdkError(errc, message);
}
}  // namespace

// The record keeps a pointer into the shared kind table and not a copy. An unknown kind name
// throws from Kind.
Record::Record(std::string_view kind, Form form) : kind_(&Kind(kind)), form_(form) {}

// Gate for the checked writes. A return-only field such as TimeModified is refused in the Add and
// Mod forms, while records in the Ret and Plain forms may take it.
const FieldDef& Record::Field(std::string_view field, bool for_write) const {
  const FieldDef* f = kind_->Find(field);
  if (!f) Fail(SdkErrc::kBadField, std::string(kind_->name) + " has no field " + std::string(field));
  if (for_write && f->ret_only && (form_ == Form::kAdd || form_ == Form::kMod))
    Fail(SdkErrc::kBadField, std::string(kind_->name) + "." + std::string(field) +
                                 " is set by the application only");
  return *f;
}

Record::Entry* Record::FindEntry(std::string_view field) {
  for (auto& e : entries_)
    if (e.field->name == field) return &e;
  return nullptr;
}
const Record::Entry* Record::FindEntry(std::string_view field) const {
  for (const auto& e : entries_)
    if (e.field->name == field) return &e;
  return nullptr;
}

Record& Record::Set(std::string_view field, std::string_view value) {
  const FieldDef& f = Field(field, true);
  if (f.type == FieldType::kAggregate || f.type == FieldType::kList || f.type == FieldType::kRepeated)
    Fail(SdkErrc::kBadField, std::string(kind_->name) + "." + std::string(field) + " is not a single value");
  if (!text::Valid(f.type, value))
    Fail(SdkErrc::kBadValue, std::string(kind_->name) + "." + std::string(field) + ": invalid value");
  std::string stored(value);
  // Amounts get one spelling, so 5 and +5.0 are both stored as 5.00 and compare equal. Valid has
  // already proved that the parse succeeds.
  if (f.type == FieldType::kAmount) stored = text::FormatCents(*text::ParseCents(value));
  if (Entry* e = FindEntry(field)) {
    e->text = std::move(stored);
  } else {
    entries_.push_back(Entry{&f, std::move(stored), {}});
  }
  return *this;
}

Record& Record::SetAmount(std::string_view field, double amount) {
  // The bound keeps the product with 100 at or below 9e17, within long long, and NaN and
  // infinities are refused first.
  if (!std::isfinite(amount) || std::fabs(amount) > 9e15)
    Fail(SdkErrc::kBadValue, std::string(field) + ": amount out of range");
  // Rounding, not truncation, is needed here: a product that falls just short of 1999 must still
  // give 1999 cents.
  return SetCents(field, std::llround(amount * 100.0));
}
Record& Record::SetCents(std::string_view field, std::int64_t cents) {
  return Set(field, text::FormatCents(cents));
}
Record& Record::SetInt(std::string_view field, long long value) {
  return Set(field, std::to_string(value));
}
Record& Record::SetBool(std::string_view field, bool value) {
  return Set(field, value ? "true" : "false");
}
Record& Record::SetDate(std::string_view field, std::chrono::year_month_day date) {
  if (!date.ok()) Fail(SdkErrc::kBadValue, std::string(field) + ": invalid date");
  return Set(field, text::FormatDate(date));
}
// Goes through Child, so a reference that exists is reused: FullName is replaced and a ListID
// already in it stays.
Record& Record::SetRef(std::string_view field, std::string_view full_name) {
  Record& ref = Child(field);
  ref.Set("FullName", full_name);
  return *this;
}

Record& Record::Add(std::string_view field, std::string_view value) {
  const FieldDef& f = Field(field, true);
  if (f.type != FieldType::kRepeated)
    Fail(SdkErrc::kBadField, std::string(kind_->name) + "." + std::string(field) + " is not a list of values");
  entries_.push_back(Entry{&f, std::string(value), {}});
  return *this;
}

// Gets or creates, so a second call returns the same nested record, whereas Append adds a new one
// each time. The child inherits the form, which makes the return-only check hold at every depth.
Record& Record::Child(std::string_view field) {
  const FieldDef& f = Field(field, true);
  if (f.type != FieldType::kAggregate)
    Fail(SdkErrc::kBadField, std::string(kind_->name) + "." + std::string(field) + " is not an aggregate");
  if (Entry* e = FindEntry(field)) return e->nested.front();
  entries_.push_back(Entry{&f, {}, {Record(f.kind, form_)}});
  return entries_.back().nested.front();
}

Record& Record::Append(std::string_view field) {
  const FieldDef& f = Field(field, true);
  if (f.type != FieldType::kList)
    Fail(SdkErrc::kBadField, std::string(kind_->name) + "." + std::string(field) + " is not a list");
  entries_.push_back(Entry{&f, {}, {Record(f.kind, form_)}});
  return entries_.back().nested.front();
}

// Drops every entry of the field, so a whole list goes in one call. A name that is not present
// changes nothing and does not throw.
void Record::Remove(std::string_view field) {
  std::erase_if(entries_, [&](const Entry& e) { return e.field->name == field; });
}

bool Record::Has(std::string_view field) const { return FindEntry(field) != nullptr; }

std::optional<std::string> Record::Get(std::string_view field) const {
  const Entry* e = FindEntry(field);
  if (!e || e->is_nested()) return std::nullopt;
  return e->text;
}
// The parse can still fail, since text stored through AppendRaw was not validated; the caller then
// sees the same empty result as for a missing field.
std::optional<std::int64_t> Record::GetCents(std::string_view field) const {
  auto v = Get(field);
  return v ? text::ParseCents(*v) : std::nullopt;
}
std::optional<double> Record::GetAmount(std::string_view field) const {
  auto c = GetCents(field);
  if (!c) return std::nullopt;
  return static_cast<double>(*c) / 100.0;
}
std::optional<long long> Record::GetInt(std::string_view field) const {
  auto v = Get(field);
  return v ? text::ParseInt(*v) : std::nullopt;
}
std::optional<bool> Record::GetBool(std::string_view field) const {
  auto v = Get(field);
  if (!v || (*v != "true" && *v != "false")) return std::nullopt;
  return *v == "true";
}
std::optional<std::chrono::year_month_day> Record::GetDate(std::string_view field) const {
  auto v = Get(field);
  return v ? text::ParseDate(*v) : std::nullopt;
}
std::optional<std::string> Record::GetRef(std::string_view field) const {
  const Record* r = Find(field);
  return r ? r->Get("FullName") : std::nullopt;
}
const Record* Record::Find(std::string_view field) const {
  const Entry* e = FindEntry(field);
  return e && e->is_nested() ? &e->nested.front() : nullptr;
}
Record* Record::FindMutable(std::string_view field) {
  Entry* e = FindEntry(field);
  return e && e->is_nested() ? &e->nested.front() : nullptr;
}
std::vector<const Record*> Record::Items(std::string_view field) const {
  std::vector<const Record*> out;
  for (const auto& e : entries_)
    if (e.field->name == field && e.is_nested()) out.push_back(&e.nested.front());
  return out;
}
std::vector<Record*> Record::ItemsMutable(std::string_view field) {
  std::vector<Record*> out;
  for (auto& e : entries_)
    if (e.field->name == field && e.is_nested()) out.push_back(&e.nested.front());
  return out;
}
std::vector<std::string> Record::Values(std::string_view field) const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (e.field->name == field && !e.is_nested()) out.push_back(e.text);
  return out;
}

// Rebuilds the whole tree in the new form. Entries are copied without the check in Field, so
// return-only values of a Ret record are still there in its Mod copy.
Record Record::WithForm(Form form) const {
  Record copy(kind_->name, form);
  for (const auto& e : entries_) {
    Entry c{e.field, e.text, {}};
    for (const auto& n : e.nested) c.nested.push_back(n.WithForm(form));
    copy.entries_.push_back(std::move(c));
  }
  return copy;
}

// Bypasses the checks on name, type and form that Set and Add make. The entry keeps the address of
// the field, so the definition must outlive the record.
Record::Entry& Record::AppendRaw(const FieldDef& field, std::string value) {
  entries_.push_back(Entry{&field, std::move(value), {}});
  return entries_.back();
}

Record& Record::AppendRawNested(const FieldDef& field, Form form) {
  entries_.push_back(Entry{&field, {}, {Record(field.kind, form)}});
  return entries_.back().nested.front();
}

bool operator==(const Record::Entry& a, const Record::Entry& b) {
  // Fields are compared by address, which relies on the schema table being built once; fields of
  // the same name in two kinds are different.
  return a.field == b.field && a.text == b.text && a.nested == b.nested;
}

bool operator==(const Record& a, const Record& b) {
  // The order of entries counts, so equal values set in a different order make unequal records, as
  // does a different form.
  return a.kind_ == b.kind_ && a.form_ == b.form_ && a.entries_ == b.entries_;
}

}  // namespace platform::sdk
