// One record of the SDK: the fields a caller fills into an add or change request, a query's
// filter block, or a record the application returns.
//
// A record is an ordered list of elements, each a value (text) or a nested record, checked
// against its kind's fields in schema.h: setting a field the kind does not have, or a text that
// is not a valid amount, date, number or truth value for its field, raises SdkError. Elements
// keep the order in which they were set; that order is the order of the rendered XML.
//
// Every field may be absent. Getters answer std::nullopt (or nullptr) for an absent field and
// never raise for one, so a caller tests presence by the getter's result.
//
// Records are values (copyable, comparable) and are not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sdk/schema.h"

namespace platform::sdk {

class Record {
 public:
  // One element of the record: a value, or a nested record (aggregate or list item).
  struct Entry {
    const FieldDef* field;
    std::string text;             // the value; empty for a nested record
    std::vector<Record> nested;   // exactly one element for a nested record, else empty
    bool is_nested() const { return !nested.empty(); }
  };

  Record(std::string_view kind, Form form);

  const KindDef& kind() const { return *kind_; }
  Form form() const { return form_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // The application side (the simulator) rewrites returned records in place.
  std::vector<Entry>& mutable_entries() { return entries_; }
  bool empty() const { return entries_.empty(); }

  // Setters. Each replaces an earlier value of the same field (except Add and Append).
  Record& Set(std::string_view field, std::string_view text);
  Record& SetAmount(std::string_view field, double amount);  // rounded to the cent
  Record& SetCents(std::string_view field, std::int64_t cents);
  Record& SetInt(std::string_view field, long long value);
  Record& SetBool(std::string_view field, bool value);
  Record& SetDate(std::string_view field, std::chrono::year_month_day date);
  // A reference to a list record by its full name (CustomerRef, AccountRef, ...).
  Record& SetRef(std::string_view field, std::string_view full_name);
  // One more value of a repeated field (a name of a full-name list, an include-list name).
  Record& Add(std::string_view field, std::string_view text);
  // The nested record of an aggregate field, created when absent.
  Record& Child(std::string_view field);
  // A new item at the end of a list field.
  Record& Append(std::string_view field);
  void Remove(std::string_view field);

  // Getters; nullopt / nullptr when the field is absent.
  bool Has(std::string_view field) const;
  std::optional<std::string> Get(std::string_view field) const;
  std::optional<std::int64_t> GetCents(std::string_view field) const;
  std::optional<double> GetAmount(std::string_view field) const;
  std::optional<long long> GetInt(std::string_view field) const;
  std::optional<bool> GetBool(std::string_view field) const;
  std::optional<std::chrono::year_month_day> GetDate(std::string_view field) const;
  std::optional<std::string> GetRef(std::string_view field) const;  // the reference's FullName
  const Record* Find(std::string_view field) const;                // aggregate
  Record* FindMutable(std::string_view field);
  std::vector<const Record*> Items(std::string_view field) const;  // list items, in order
  std::vector<Record*> ItemsMutable(std::string_view field);
  std::vector<std::string> Values(std::string_view field) const;   // repeated values, in order

  // The same elements in another form (an add request's fields kept as a returned record).
  Record WithForm(Form form) const;

  // Appends an element without the ret-only check: used by the parser and by the application
  // side, which fill fields callers may not.
  Entry& AppendRaw(const FieldDef& field, std::string text);
  Record& AppendRawNested(const FieldDef& field, Form form);

  friend bool operator==(const Record& a, const Record& b);

 private:
  const FieldDef& Field(std::string_view field, bool for_write) const;
  Entry* FindEntry(std::string_view field);
  const Entry* FindEntry(std::string_view field) const;

  const KindDef* kind_;
  Form form_;
  std::vector<Entry> entries_;
};

bool operator==(const Record::Entry& a, const Record::Entry& b);

// Value texts, shared by the setters, the XML parser and the simulator.
namespace text {
std::string FormatCents(std::int64_t cents);               // -2500 -> "-25.00"
std::optional<std::int64_t> ParseCents(std::string_view);  // "125.5" -> 12550; >2 decimals fails
std::string FormatDate(std::chrono::year_month_day date);  // "2026-12-13"
std::optional<std::chrono::year_month_day> ParseDate(std::string_view);
std::optional<long long> ParseInt(std::string_view);
bool IsDecimal(std::string_view);
// A secret shown in a dump: every character but the last four replaced; short values fully.
std::string Mask(std::string_view secret);
// Checks a value text for a field type; false when it does not fit.
bool Valid(FieldType type, std::string_view text);
}  // namespace text

}  // namespace platform::sdk
