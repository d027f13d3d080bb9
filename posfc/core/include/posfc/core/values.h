// Value leaves of the kjposXML tree. The XML text is the source of truth: typed setters validate
// and format into it, typed getters convert from it with checked conversions (a stored text that
// does not read as the type, or does not fit it, is an error, never a silent 0 or a wrapped
// number). Limits the schema leaves open are absent (std::nullopt), never magic numbers; the
// automation boundary's "not given" number converts through LimitFromWire.
//
// Members return an HRESULT; a failure with a text sets the thread's error object (result.h).
// Every refusal leaves the value as it was. Single-threaded, like the whole tree.
//
// Narrow text: the typed setters and getters take and give it as their `form` says, the system
// code page by default (the C++ face; a character the code page lacks is read back as '?') and
// UTF-8 for the automation face. The tree keeps UTF-8; the XML side (GetAsString,
// SetFromString) and GetTextView use it as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posfc/core/enum_tables.gen.h"
#include "posfc/core/node.h"

namespace posfc::core {

// The number the automation interfaces use for a bound or maximum length that is not given.
inline constexpr std::int32_t kNotGiven = -1111111111;
// A bound or length as the automation boundary passes it: kNotGiven is absent.
constexpr std::optional<std::int32_t> LimitFromWire(std::int32_t v) {
  return v == kNotGiven ? std::nullopt : std::optional<std::int32_t>(v);
}
// A maximum length: kNotGiven and 0 both mean that there is none.
constexpr std::optional<std::int32_t> MaxLengthFromWire(std::int32_t v) {
  return v == kNotGiven || v == 0 ? std::nullopt : std::optional<std::int32_t>(v);
}

inline constexpr std::int32_t kTrue = -1;  // automation booleans
inline constexpr std::int32_t kFalse = 0;

// State and XML side shared by the text-backed values.
class ValueBase : public BasicPropertyType {
 public:
  bool IsEmpty() const { return empty_; }
  virtual void Unset();
  virtual void SetEmpty();

  bool GetAsString(std::string& text) const override;
  void SetFromString(std::string_view text) override;
  bool IsSet() const override { return set_; }
  bool HasValue() const override { return set_ && !empty_; }

  std::string_view text() const { return text_; }
  // The tag of the field the value stands for, named when a text is refused; -1 when unknown.
  void set_field(std::int32_t tag) { field_ = tag; }
  // The stored UTF-8 under the common getter rule, as a view (no copy of a large value).
  [[nodiscard]] HRESULT GetTextView(std::string_view& value) const;

 protected:
  // The common getter rule: unset and empty values are errors (with or without their texts).
  HRESULT CheckReadable(bool with_text) const;
  // The stored text under the common getter rule, as narrow text in `form`.
  HRESULT ReadText(std::string& value, bool with_text, NarrowText form) const;
  void UnsetAndClear();
  void SetText(std::string_view text);

  bool set_ = false;
  bool empty_ = false;
  std::int32_t field_ = -1;
  TreeText text_;
};

// Amount, Percent, Quan and Float: decimal numbers kept as text.
class NumberValue : public ValueBase {
 public:
  enum class Kind { kAmount, kPercent, kQuan, kFloat };
  explicit NumberValue(Kind kind) : kind_(kind) {}

  [[nodiscard]] HRESULT SetValue(double value);
  [[nodiscard]] HRESULT GetValue(double& value) const;
  [[nodiscard]] HRESULT SetAsString(std::string_view text, NarrowText form = NarrowText::kCodePage);
  // The interface's GetAsString.
  [[nodiscard]] HRESULT GetAsText(std::string& text, NarrowText form = NarrowText::kCodePage) const;

 private:
  HRESULT Refuse() const;
  Kind kind_;
};

class CKJAmountType : public NumberValue {
 public:
  CKJAmountType() : NumberValue(Kind::kAmount) {}
};
class CKJPercentType : public NumberValue {
 public:
  CKJPercentType() : NumberValue(Kind::kPercent) {}
};
class CKJQuanType : public NumberValue {
 public:
  CKJQuanType() : NumberValue(Kind::kQuan) {}
};
// Float's interface narrows to float; the text and checks are those of NumberValue.
class CKJFloatType : public NumberValue {
 public:
  CKJFloatType() : NumberValue(Kind::kFloat) {}
  [[nodiscard]] HRESULT SetValue(float value) { return NumberValue::SetValue(value); }
  [[nodiscard]] HRESULT GetValue(float& value) const;
};

class CKJIntType : public ValueBase {
 public:
  CKJIntType(std::optional<std::int32_t> min, std::optional<std::int32_t> max)
      : min_(min), max_(max) {}
  [[nodiscard]] HRESULT SetValue(std::int32_t value);
  [[nodiscard]] HRESULT GetValue(std::int32_t& value) const;
  std::string GetMinValue() const;  // empty when not given
  std::string GetMaxValue() const;
  void Unset() override;

 private:
  std::optional<std::int32_t> min_, max_;
};

// The maximum length counts UTF-16 units, as the automation client does (a code-page byte is one).
class CKJStringType : public ValueBase {
 public:
  explicit CKJStringType(std::optional<std::int32_t> max_length) : max_(max_length) {}
  [[nodiscard]] HRESULT SetValue(std::string_view value, NarrowText form = NarrowText::kCodePage);
  [[nodiscard]] HRESULT GetValue(std::string& value,
                                 NarrowText form = NarrowText::kCodePage) const;
  std::string GetMaxLength() const;
  bool HasValue() const override { return !text_.empty(); }
  void Unset() override;

 private:
  std::optional<std::int32_t> max_;
};

// List and transaction ids; may instead name a macro defined earlier in the same message set.
class CKJIDType : public ValueBase {
 public:
  static constexpr std::size_t kMaxLength = 36;
  explicit CKJIDType(bool macro_allowed) : macro_allowed_(macro_allowed) {}
  [[nodiscard]] HRESULT SetValue(std::string_view value, NarrowText form = NarrowText::kCodePage);
  [[nodiscard]] HRESULT GetValue(std::string& value,
                                 NarrowText form = NarrowText::kCodePage) const;
  [[nodiscard]] HRESULT SetValueUseMacro(std::string_view name,
                                         NarrowText form = NarrowText::kCodePage);
  [[nodiscard]] HRESULT GetValueUseMacro(std::string& name,
                                         NarrowText form = NarrowText::kCodePage) const;
  bool IsSetUseMacro() const { return !macro_.empty(); }
  void Unset() override;
  void SetEmpty() override;

  bool GetAsString(std::string& text) const override;
  bool IsSet() const override { return set_ || !macro_.empty(); }
  bool HasValue() const override { return !text_.empty() || !macro_.empty(); }
  bool IsUseMacro() const override { return !macro_.empty(); }

 private:
  bool macro_allowed_;
  std::string macro_;
};

class CKJGUIDType : public ValueBase {
 public:
  [[nodiscard]] HRESULT SetValue(std::string_view value, NarrowText form = NarrowText::kCodePage);
  [[nodiscard]] HRESULT GetValue(std::string& value,
                                 NarrowText form = NarrowText::kCodePage) const;
  bool HasValue() const override { return !text_.empty(); }
  void Unset() override;
};

class CKJUUIDType : public ValueBase {
 public:
  [[nodiscard]] HRESULT SetValue(std::string_view value, NarrowText form = NarrowText::kCodePage);
  [[nodiscard]] HRESULT GetValue(std::string& value,
                                 NarrowText form = NarrowText::kCodePage) const;
  bool HasValue() const override { return !text_.empty(); }
  void Unset() override;
};

class CKJBoolType : public ValueBase {
 public:
  [[nodiscard]] HRESULT SetValue(std::int32_t value);  // true only for kTrue
  [[nodiscard]] HRESULT GetValue(std::int32_t& value) const;
  bool GetAsString(std::string& text) const override;
  void SetFromString(std::string_view text) override;

 private:
  bool value_ = false;
};

// A calendar time of the automation DATE (days since 1899-12-30, time as the fraction).
struct CivilTime {
  int year, month, day, hour, minute, second;
};
// Years 100 to 9999, rounded to the nearest second; nullopt outside that range or for NaN.
std::optional<CivilTime> CivilFromDate(double date);
// Years 0 to 9999 with valid months, days, hours, minutes and seconds; nullopt otherwise.
std::optional<double> DateFromCivil(const CivilTime& t);

class CKJDateType : public ValueBase {
 public:
  [[nodiscard]] HRESULT SetValue(double date);
  [[nodiscard]] HRESULT GetValue(double& date) const;
};

class CKJDateTimeType : public ValueBase {
 public:
  explicit CKJDateTimeType(bool date_only) : date_only_object_(date_only) {}
  [[nodiscard]] HRESULT SetValue(double date, std::int32_t as_date_only);
  [[nodiscard]] HRESULT GetValue(double& date) const;
  [[nodiscard]] HRESULT SetTimeZone(std::int16_t hours, std::int16_t minutes);
  [[nodiscard]] HRESULT GetTimeZone(std::int16_t& hours, std::int16_t& minutes) const;
  void Unset() override;
  void SetEmpty() override;

  bool GetAsString(std::string& text) const override;
  void SetFromString(std::string_view text) override;

 private:
  struct Zone {
    std::int16_t hours, minutes;
  };
  bool date_only_object_;
  bool date_only_value_ = false;
  std::optional<Zone> zone_;  // absent: no zone given
};

// The word tables: the value of a word is its position.
struct EnumNameTable {
  static std::optional<std::string_view> ValueToName(EnumId table, std::int32_t value);
  static std::optional<std::int32_t> NameToValue(EnumId table, std::string_view word);
};

// One class serves every enumeration: the word table is its only difference.
class CKJENType : public ValueBase {
 public:
  explicit CKJENType(EnumId table) : table_(table) {}
  [[nodiscard]] HRESULT SetValue(std::int32_t value);
  [[nodiscard]] HRESULT GetValue(std::int32_t& value) const;
  [[nodiscard]] HRESULT SetAsString(std::string_view word, NarrowText form = NarrowText::kCodePage);
  [[nodiscard]] HRESULT GetAsText(std::string& word, NarrowText form = NarrowText::kCodePage) const;
  EnumId table() const { return table_; }

 private:
  EnumId table_;
};

// Repeated strings (IncludeRetElement ...) and GUIDs (OwnerID) under one registration tag.
class ValueList : public ChildNode {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  [[nodiscard]] HRESULT GetAt(std::int32_t index, std::string& value,
                              NarrowText form = NarrowText::kCodePage) const;
  [[nodiscard]] HRESULT Add(std::string_view value, NarrowText form = NarrowText::kCodePage);
  void set_field(std::int32_t tag) { field_ = tag; }

  HRESULT BuildXML(std::string_view name, XMLBuilderInterface& builder) override;
  bool IsSet() const override { return !items_.empty(); }
  bool Verify(bool required, std::string& text) override;
  void HandleElement(std::int32_t tag, std::string_view text) override;

 protected:
  // Appends a UTF-8 item the list accepts.
  virtual HRESULT AddText(std::string_view utf8) = 0;

  std::vector<std::string> items_;
  std::int32_t field_ = -1;  // as ValueBase's
};

class CBSTRList : public ValueList {
 public:
  explicit CBSTRList(std::optional<std::int32_t> max_length) : max_(max_length) {}
  std::string GetMaxLength() const;

 private:
  HRESULT AddText(std::string_view utf8) override;
  std::optional<std::int32_t> max_;
};

class CGUIDList : public ValueList {
 private:
  HRESULT AddText(std::string_view utf8) override;
};

}  // namespace posfc::core
