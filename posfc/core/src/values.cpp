/*
 * Keeps the field values of documents as text and converts them to and from numbers, dates, flags,
 * enumeration words and identifiers. A typed setter checks its input, formats it and stores it
 * through SetText, so a refused input leaves the earlier value in place; text arriving through
 * SetFromString skips those checks, and the getters parse again and can fail on it. The flags set_
 * and empty_ tell an unset value, an explicitly empty one and a filled one apart, and the GetValue
 * methods go through CheckReadable before they touch the text. The value lists at the end apply
 * the same text checks to each item they take.
 */
#include "posfc/core/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "posfc/core/tags.h"
#include "posfc/core/text.h"
#include "posfc/core/verify_text.h"

namespace posfc::core {

using platform::com::S_OK;

namespace {

// A whole stored text (NUL-terminated) read as a double; nullopt when any of it is not a
// number or it overflows.
std::optional<double> ReadDouble(const char* text, std::size_t size) {
  if (size == 0) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would make a good number look out of range.
  errno = 0;
  double v = std::strtod(text, &end);
  // The end pointer must reach the full size, which refuses trailing characters and an embedded
  // NUL. Words such as "inf" and "nan" are read whole by strtod without an error, so isfinite has
  // to turn them away.
  if (end != text + size || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string Format(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// A text the client sets must be one that a request document can carry: well-formed UTF-8
// without NUL, the other control characters but TAB, CR and LF, U+FFFE and U+FFFF (XML 1.0 has
// no way to write them, so the document would fail to build long after the value was taken).
// The description names the field (tag `field`, when known), the character and where it stands,
// counted in UTF-16 units from 1, as the client counts.
HRESULT CheckCarriable(std::string_view text, std::int32_t field) {
  // Two counters run side by side: `at` is the byte offset used for decoding, `position` the
  // character number for the message. A character above U+FFFF takes four bytes and two UTF-16
  // units, so after one such character at the start `at` is 4 and `position` is 3. The first bad
  // character ends the check.
  std::size_t at = 0;
  std::size_t position = 1;
  while (at < text.size()) {
    const auto decoded = DecodeUtf8(text, at);
    char buf[160];
    if (!decoded) {
      std::snprintf(buf, sizeof buf, "the text is not UTF-8 (byte %zu).", at + 1);
    } else if ((decoded->c < 0x20 && decoded->c != '\t' && decoded->c != '\r' &&
                decoded->c != '\n') ||
               decoded->c == 0xFFFE || decoded->c == 0xFFFF) {
      std::snprintf(buf, sizeof buf,
                    "the text holds U+%04X at character %zu, which XML cannot carry.",
                    static_cast<unsigned>(decoded->c), position);
    } else {
      at += decoded->size;
      position += decoded->c >= 0x10000 ? 2 : 1;  // UTF-16 units, as the client counts
      continue;
    }
    std::string description(TagNameTable::Name(field).value_or("Value"));
    description += ": ";
    description += buf;
    return platform::com::ReportError(platform::com::Guid{}, {}, description,
                                      KJPOS_E_INVALID_VALUE);
  }
  return S_OK;
}

std::string Decimal(std::optional<std::int32_t> v) { return v ? std::to_string(*v) : std::string(); }

// The length of 38 is the 36 characters of the hyphenated form plus two braces, so a GUID without
// braces is refused before it is parsed. The single character "0" passes as well.
bool IsGuidText(std::string_view text) {
  return text == "0" ||
         (text.size() == 38 && text.front() == '{' && platform::com::Guid::Parse(text).has_value());
}

// The three digit counts bound a text given to SetAsString, while `limit` bounds the magnitude of
// a double given to SetValue.
struct NumberRule {
  int max_int_digits;
  int min_decimals;
  int max_decimals;
  double limit;
  TextId text;  // 0: the class reports without a text
};

// An amount has equal minimum and maximum decimals, so its text needs exactly two: "5.00" passes,
// "5" and "5.0" do not. kFloat leaves the switch and takes the rule at the end.
NumberRule RuleOf(NumberValue::Kind kind) {
  switch (kind) {
    case NumberValue::Kind::kAmount: return {8, 2, 2, 99999999.99, kTextInvalidAmount};
    case NumberValue::Kind::kPercent: return {7, 0, 5, 9999999.99999, kTextInvalidPercent};
    case NumberValue::Kind::kQuan: return {7, 0, 5, 9999999.99999, kTextInvalidQuantity};
    case NumberValue::Kind::kFloat: break;
  }
  return {8, 0, 5, 99999999.99999, TextId{0}};
}

// The number syntax of SetAsString: digits with at most one point, a sign only in front, and
// at least one digit (a lone point or sign is no number).
bool AcceptsNumberText(std::string_view text, const NumberRule& rule) {
  // The scan runs from the last character to the first, so digits count as decimals until a point
  // turns up and as integer digits after it. "-12.50" gives two decimals, then two integer digits,
  // and the sign passes because it stands at index 0.
  int decimals = 0, integers = 0;
  bool point = false;
  for (std::size_t i = text.size(); i-- > 0;) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      (point ? integers : decimals)++;
    } else if (c == '.') {
      if (point) return false;
      point = true;
    } else if ((c == '+' || c == '-') && i == 0) {
    } else {
      return false;
    }
  }
  // Without a point all the digits were counted as decimals, so they are moved over: "125" becomes
  // three integer digits and no decimals.
  if (!point) {
    integers = decimals;
    decimals = 0;
  }
  if (integers + decimals == 0) return false;
  // Digits are counted, not weighed, so leading zeros use up the allowance: "00000012" has eight
  // integer digits and is refused as a percentage, which may have seven.
  return integers <= rule.max_int_digits && decimals >= rule.min_decimals &&
         decimals <= rule.max_decimals;
}

std::string FormatNumber(NumberValue::Kind kind, double v) {
  switch (kind) {
    case NumberValue::Kind::kAmount: return Format("%.2f", v);
    case NumberValue::Kind::kPercent: {
      std::string s = Format("%.5f", v);
      // At most four of the five decimals are cut, so one stays even when it is zero: 12.5 gives
      // "12.5" and 12 gives "12.0".
      for (int cut = 0; cut < 4 && s.back() == '0'; ++cut) s.pop_back();
      return s;
    }
    case NumberValue::Kind::kQuan: {
      std::string s = Format("%.5f", v);
      while (s.back() == '0') s.pop_back();
      // The zeros are stripped as far as the point, which then goes too: 12 passes through
      // "12.00000" and "12." to "12". The point also stops the loop before it can eat the zeros of
      // a number such as 100.
      if (s.back() == '.') s.pop_back();
      return s;
    }
    case NumberValue::Kind::kFloat: break;
  }
  return Format("%f", v);
}

}  // namespace

// ---- ValueBase ----

void ValueBase::Unset() {
  // The text stays in text_; readers must look at set_ first. UnsetAndClear is the variant that
  // also drops the text.
  set_ = false;
  empty_ = false;
}

void ValueBase::SetEmpty() {
  set_ = true;
  empty_ = true;
  text_.clear();
}

// The return value separates the two states without text: an unset value gives false and leaves
// `text` alone, an empty one gives true and clears it.
bool ValueBase::GetAsString(std::string& text) const {
  if (!set_) return false;
  if (empty_) {
    text.clear();
  } else {
    text.assign(text_.data(), text_.size());
  }
  return true;
}

// Takes the text as it comes, without the checks of the typed setters, so a later typed read may
// still fail on it.
void ValueBase::SetFromString(std::string_view text) { SetText(text); }

void ValueBase::SetText(std::string_view text) {
  set_ = true;
  empty_ = false;
  text_.assign(text);
}

// `with_text` chooses whether an unset or empty value is reported with a description or by code
// alone. On failure `value` is left as it was.
HRESULT ValueBase::ReadText(std::string& value, bool with_text, NarrowText form) const {
  if (HRESULT hr = CheckReadable(with_text); hr != S_OK) return hr;
  AssignNarrow(std::string_view(text_.data(), text_.size()), form, value);
  return S_OK;
}

// The view points into text_ and owns nothing, so it must not be used once the value has been
// changed.
HRESULT ValueBase::GetTextView(std::string_view& value) const {
  if (HRESULT hr = CheckReadable(true); hr != S_OK) return hr;
  value = std::string_view(text_.data(), text_.size());
  return S_OK;
}

void ValueBase::UnsetAndClear() {
  // The call names the base version because the Unset methods of derived classes call this one;
  // going back through them would never end.
  ValueBase::Unset();
  text_.clear();
}

HRESULT ValueBase::CheckReadable(bool with_text) const {
  if (!set_) return with_text ? Fail(KJPOS_E_NOT_SET, kTextNotSet) : FailNoText(KJPOS_E_NOT_SET);
  if (empty_) return with_text ? Fail(KJPOS_E_EMPTY, kTextValueEmpty) : FailNoText(KJPOS_E_EMPTY);
  return S_OK;
}

// ---- numbers ----

HRESULT NumberValue::Refuse() const {
  // Kinds whose rule has a text id of 0 report the code alone.
  auto rule = RuleOf(kind_);
  return rule.text ? Fail(KJPOS_E_INVALID_VALUE, rule.text) : FailNoText(KJPOS_E_INVALID_VALUE);
}

HRESULT NumberValue::SetValue(double value) {
  auto rule = RuleOf(kind_);
  // NaN compares false against both limits, so isfinite is what catches it.
  if (!std::isfinite(value) || value < -rule.limit || value > rule.limit) return Refuse();
  if (value == 0) value = 0;  // no "-0.00"
  // The formatted text is read back and compared with the input to find surplus decimals. As an
  // amount, 12.34 gives "12.34", which reads back as the same double, while 12.345 gives a
  // two-decimal text that reads back as another number and is refused. The limits keep the text to
  // 12 significant digits, within the 15 a double holds, so a value with few enough decimals
  // survives the trip.
  std::string text = FormatNumber(kind_, value);
  // More decimals than the text form holds is refused, never rounded away.
  if (kind_ != Kind::kFloat && ReadDouble(text.c_str(), text.size()) != value) return Refuse();
  SetText(text);
  return S_OK;
}

// A number text is ASCII, so it reads the same in either form; any other byte is refused.
HRESULT NumberValue::SetAsString(std::string_view text, NarrowText /*form*/) {
  auto rule = RuleOf(kind_);
  if (text.empty()) {
    return rule.text ? Fail(KJPOS_E_INVALID_VALUE, kTextEmptyNumeric)
                     : FailNoText(KJPOS_E_INVALID_VALUE);
  }
  if (!AcceptsNumberText(text, rule)) return Refuse();
  // The text is stored as given, not normalised: "+5.00" keeps its plus sign.
  SetText(text);
  return S_OK;
}

HRESULT NumberValue::GetValue(double& value) const {
  if (HRESULT hr = CheckReadable(kind_ != Kind::kFloat); hr != S_OK) return hr;
  auto v = ReadDouble(text_.data(), text_.size());
  if (!v) return FailNoText(KJPOS_E_INVALID_VALUE);  // text from a document that is no number
  value = *v;
  return S_OK;
}

// Amounts and percentages describe an unset or empty value; the other kinds return the code alone,
// although GetValue describes it for quantities too.
HRESULT NumberValue::GetAsText(std::string& text, NarrowText form) const {
  return ReadText(text, kind_ == Kind::kAmount || kind_ == Kind::kPercent, form);
}

HRESULT CKJFloatType::GetValue(float& value) const {
  double v = 0;
  if (HRESULT hr = NumberValue::GetValue(v); hr != S_OK) return hr;
  // Converting a double beyond the range of float is undefined behaviour, so the magnitude is
  // tested first. Within the range the value may still lose digits.
  if (std::fabs(v) > std::numeric_limits<float>::max()) return FailNoText(KJPOS_E_INVALID_VALUE);
  value = static_cast<float>(v);
  return S_OK;
}

// ---- Int ----

HRESULT CKJIntType::SetValue(std::int32_t value) {
  // Both bounds are optional and inclusive; an absent one does not restrict that side.
  if ((min_ && value < *min_) || (max_ && value > *max_)) {
    return Fail(KJPOS_E_INT_RANGE, kTextIntOutOfRange);
  }
  SetText(std::to_string(value));
  return S_OK;
}

HRESULT CKJIntType::GetValue(std::int32_t& value) const {
  if (HRESULT hr = CheckReadable(true); hr != S_OK) return hr;
  std::int32_t v = 0;
  // from_chars accepts a leading minus but no plus, so a plus is stepped over here.
  const char* first = text_.data() + (text_.view().starts_with('+') ? 1 : 0);
  const char* last = text_.data() + text_.size();
  auto [end, ec] = std::from_chars(first, last, v);
  // A range error here means that the stored number does not fit 32 bits; min_ and max_ are not
  // applied when reading.
  if (ec == std::errc::result_out_of_range) return Fail(KJPOS_E_INT_RANGE, kTextIntOutOfRange);
  // Digits followed by anything else, as in "12a", leave `end` short of `last` and are refused.
  if (ec != std::errc() || end != last) return FailNoText(KJPOS_E_INVALID_VALUE);
  value = v;
  return S_OK;
}

std::string CKJIntType::GetMinValue() const { return Decimal(min_); }
std::string CKJIntType::GetMaxValue() const { return Decimal(max_); }

void CKJIntType::Unset() { UnsetAndClear(); }

// ---- String ----

HRESULT CKJStringType::SetValue(std::string_view text, NarrowText form) {
  // `storage` is handed to the conversion as room for its result, so it has to live as long as
  // `value` is used.
  std::string storage;
  const std::string_view value = ToTreeText(text, form, storage);
  if (HRESULT hr = CheckCarriable(value, field_); hr != S_OK) return hr;
  // The limit counts UTF-16 units, not bytes. This test comes after the character check, so a text
  // that fails both is reported for its character.
  if (max_ && Utf16Length(value) > static_cast<std::size_t>(*max_)) {
    return Fail(KJPOS_E_TOO_LONG, kTextTooLong);
  }
  SetText(value);
  return S_OK;
}

HRESULT CKJStringType::GetValue(std::string& value, NarrowText form) const {
  return ReadText(value, true, form);
}

std::string CKJStringType::GetMaxLength() const { return Decimal(max_); }

void CKJStringType::Unset() { UnsetAndClear(); }

// ---- ID ----

HRESULT CKJIDType::SetValue(std::string_view text, NarrowText form) {
  std::string storage;
  const std::string_view value = ToTreeText(text, form, storage);
  // Length is tested before characters here, the reverse of CKJStringType, so a text that fails
  // both is reported as too long.
  if (Utf16Length(value) > kMaxLength) return Fail(KJPOS_E_TOO_LONG, kTextTooLong);
  if (HRESULT hr = CheckCarriable(value, field_); hr != S_OK) return hr;
  SetText(value);
  // A value and a macro name exclude each other. The name is dropped only after the new value has
  // passed its checks, so a refused value leaves it in place.
  macro_.clear();
  return S_OK;
}

HRESULT CKJIDType::GetValue(std::string& value, NarrowText form) const {
  return ReadText(value, true, form);
}

// Replaces the value with a macro name: the value becomes unset, so GetValue then reports "not
// set" while GetAsString returns the name. An empty name leaves neither of them.
HRESULT CKJIDType::SetValueUseMacro(std::string_view text, NarrowText form) {
  if (!macro_allowed_) return Fail(KJPOS_E_NOT_SET, kTextMacroNotAllowed);
  std::string storage;
  const std::string_view name = ToTreeText(text, form, storage);
  if (HRESULT hr = CheckCarriable(name, field_); hr != S_OK) return hr;
  ValueBase::Unset();
  text_.clear();
  macro_ = name;
  return S_OK;
}

HRESULT CKJIDType::GetValueUseMacro(std::string& name, NarrowText form) const {
  if (macro_.empty()) return Fail(KJPOS_E_NOT_SET, kTextNotSet);
  AssignNarrow(macro_, form, name);
  return S_OK;
}

void CKJIDType::Unset() {
  UnsetAndClear();
  macro_.clear();
}

void CKJIDType::SetEmpty() {
  ValueBase::SetEmpty();
  macro_.clear();
}

bool CKJIDType::GetAsString(std::string& text) const {
  // The name stands in only while no value is set; an explicitly empty value counts as set and
  // wins.
  if (!set_ && !macro_.empty()) {
    text = macro_;
    return true;
  }
  return ValueBase::GetAsString(text);
}

// ---- GUID, UUID ----

// A GUID text is ASCII, so it reads the same in either form.
HRESULT CKJGUIDType::SetValue(std::string_view value, NarrowText /*form*/) {
  if (!IsGuidText(value)) return Fail(KJPOS_E_INVALID_VALUE, kTextInvalidGuid);
  SetText(value);
  return S_OK;
}

HRESULT CKJGUIDType::GetValue(std::string& value, NarrowText form) const {
  return ReadText(value, true, form);
}

void CKJGUIDType::Unset() { UnsetAndClear(); }

HRESULT CKJUUIDType::SetValue(std::string_view text, NarrowText form) {
  std::string storage;
  // No GUID syntax is demanded, unlike in CKJGUIDType: any text that XML can carry is accepted.
  const std::string_view value = ToTreeText(text, form, storage);
  if (HRESULT hr = CheckCarriable(value, field_); hr != S_OK) return hr;
  SetText(value);
  return S_OK;
}

HRESULT CKJUUIDType::GetValue(std::string& value, NarrowText form) const {
  return ReadText(value, true, form);
}

void CKJUUIDType::Unset() { UnsetAndClear(); }

// ---- Bool ----

HRESULT CKJBoolType::SetValue(std::int32_t value) {
  // Only kTrue itself counts as true; any other number is stored as false. value_ and text_ must
  // change together, since GetValue and GetAsString read the former and GetTextView the latter.
  value_ = value == kTrue;
  SetText(value_ ? "1" : "0");
  return S_OK;
}

HRESULT CKJBoolType::GetValue(std::int32_t& value) const {
  if (HRESULT hr = CheckReadable(true); hr != S_OK) return hr;
  value = value_ ? kTrue : kFalse;
  return S_OK;
}

bool CKJBoolType::GetAsString(std::string& text) const {
  if (!set_) return false;
  text = empty_ ? "" : (value_ ? "1" : "0");
  return true;
}

void CKJBoolType::SetFromString(std::string_view text) {
  // The comparison is exact, so "TRUE" or an empty text reads as false. The stored text is
  // normalised to "1" or "0" whatever the spelling was.
  value_ = text == "1" || text == "true";
  SetText(value_ ? "1" : "0");
}

// ---- calendar ----

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end of a year; January and
  // February therefore belong to the year before.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down. Year 0
  // needs this: its January and February become year -1, which must fall in era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. For -25569 the shifted day is 693899, which gives era 4, day
// 109511 of the era, year 299 of the era and day 304 from 1 March; that is month index 9 and day
// 30, or 1899-12-30.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The subtracted and added terms take out the leap days passed so far, so that plain division by
  // 365 gives the year within the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Day zero of the dates held as doubles. It works out as -25569 days from 1970-01-01, the offset
// between the two day counts.
constexpr std::int64_t kDateEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1 to 12, as it indexes the table without a check.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::string DateText(const CivilTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%4d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

// Reads "YYYY-MM-DD[THH:MM:SS]" from the front of a stored text; missing time fields count 0.
std::optional<CivilTime> ReadCivil(const char* text, bool with_time) {
  CivilTime t{0, 0, 0, 0, 0, 0};
  int n = std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d", &t.year, &t.month, &t.day, &t.hour,
                      &t.minute, &t.second);
  // Three fields make a date; time fields that were not read keep their initial 0, so
  // "2024-05-06T07:08" means 07:08:00. Ranges are not checked here: DateFromCivil does that.
  if (n < 3) return std::nullopt;
  if (!with_time) t.hour = t.minute = t.second = 0;
  return t;
}

// The hours and minutes of a zone suffix after its sign: what "%2d:%2d" reads when nothing
// follows. The common "05:30" is read by hand; anything else goes through the C library.
std::optional<std::pair<int, int>> ReadZone(std::string_view tail) {
  auto digit = [&](std::size_t i) { return tail[i] >= '0' && tail[i] <= '9'; };
  if (tail.size() == 5 && digit(0) && digit(1) && tail[2] == ':' && digit(3) && digit(4)) {
    return std::pair((tail[0] - '0') * 10 + (tail[1] - '0'), (tail[3] - '0') * 10 + (tail[4] - '0'));
  }
  const std::string buf(tail);
  int h = 0, m = 0;
  char rest = 0;
  // The extra %c picks up any character after the minutes and raises the count to 3, so only two
  // numbers with nothing behind them give 2. The tail "06" of a plain date gives 1 and is no zone.
  if (std::sscanf(buf.c_str(), "%2d:%2d%c", &h, &m, &rest) != 2) return std::nullopt;
  return std::pair(h, m);
}

}  // namespace

std::optional<CivilTime> CivilFromDate(double date) {
  // Written as a negated range test so that NaN, which fails every comparison, is refused as well.
  if (!(date >= -657434.0 && date < 2958466.0)) return std::nullopt;
  // Half a second towards the sign, so the time rounds to the nearest second.
  date += (date < 0 ? -1.0 : 1.0) / 172800.0;
  double whole = std::trunc(date);
  // The fraction counts forward from midnight even for negative dates: -1.25 is day -1 at a
  // quarter past midnight's start, that is 1899-12-29 06:00:00.
  double fraction = std::fabs(date - whole);
  CivilTime t{};
  CivilFromDays(static_cast<std::int64_t>(whole) + kDateEpoch, t.year, t.month, t.day);
  int seconds = static_cast<int>(fraction * 86400.0);
  // Keeps the hour at 23 or below should the product round up to a full day.
  if (seconds > 86399) seconds = 86399;
  t.hour = seconds / 3600;
  t.minute = seconds / 60 % 60;
  t.second = seconds % 60;
  // The half second added above can carry the last moment of 9999 into the next year:
  // 2958465.999999 passes the first test but comes out in year 10000.
  if (t.year < 100 || t.year > 9999) return std::nullopt;
  return t;
}

std::optional<double> DateFromCivil(const CivilTime& t) {
  // The month is tested before DaysInMonth is called, because that function uses it as a table
  // index.
  if (t.year < 0 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
      t.minute > 59 || t.second < 0 || t.second > 59) {
    return std::nullopt;
  }
  double days = static_cast<double>(
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - kDateEpoch);
  // 06:00:00 gives 0.25, so 1899-12-29 at that time has days = -1 and becomes -1.25, the same form
  // that CivilFromDate reads.
  double time = (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
  // Before the epoch the fraction still counts forward from midnight of its day.
  return days >= 0 ? days + time : days - time;
}

HRESULT CKJDateType::SetValue(double date) {
  auto t = CivilFromDate(date);
  if (!t) return Fail(KJPOS_E_INVALID_VALUE, kTextInvalidDate);
  SetText(DateText(*t));
  return S_OK;
}

HRESULT CKJDateType::GetValue(double& date) const {
  if (HRESULT hr = CheckReadable(true); hr != S_OK) return hr;
  // Any time part in a stored text is ignored, so the result is a whole day.
  auto t = ReadCivil(text_.data(), false);
  auto d = t ? DateFromCivil(*t) : std::nullopt;
  if (!d) return FailNoText(KJPOS_E_INVALID_VALUE);
  date = *d;
  return S_OK;
}

// ---- DateTime ----

HRESULT CKJDateTimeType::SetValue(double date, std::int32_t as_date_only) {
  auto t = CivilFromDate(date);
  if (!t) return Fail(KJPOS_E_INVALID_VALUE, kTextInvalidDate);
  // Either the object as a whole or this one call can ask for a date without a time. zone_ is kept
  // in both cases, but GetAsString leaves it out of a date-only value.
  bool date_only = date_only_object_ || as_date_only == kTrue;
  std::string text = DateText(*t);
  if (!date_only) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", t->hour, t->minute, t->second);
    text += buf;
  }
  SetText(text);
  date_only_value_ = date_only;
  return S_OK;
}

HRESULT CKJDateTimeType::GetValue(double& date) const {
  if (HRESULT hr = CheckReadable(true); hr != S_OK) return hr;
  // The time is returned as written; zone_ is not applied to it. A text without a time reads as
  // midnight.
  auto t = ReadCivil(text_.data(), true);
  auto d = t ? DateFromCivil(*t) : std::nullopt;
  if (!d) return FailNoText(KJPOS_E_INVALID_VALUE);
  date = *d;
  return S_OK;
}

HRESULT CKJDateTimeType::SetTimeZone(std::int16_t hours, std::int16_t minutes) {
  // Hours and minutes must not have opposite signs. A zone of minus half an hour is passed as
  // hours 0 and minutes -30.
  if (hours < -12 || hours > 12 || minutes < -59 || minutes > 59 || (hours > 0 && minutes < 0) ||
      (hours < 0 && minutes > 0)) {
    return Fail(KJPOS_E_INVALID_VALUE, kTextInvalidTimeZone);
  }
  zone_ = Zone{hours, minutes};
  return S_OK;
}

HRESULT CKJDateTimeType::GetTimeZone(std::int16_t& hours, std::int16_t& minutes) const {
  if (!zone_) return Fail(KJPOS_E_NOT_SET, kTextNotSet);
  hours = zone_->hours;
  minutes = zone_->minutes;
  return S_OK;
}

void CKJDateTimeType::Unset() {
  ValueBase::Unset();
  zone_.reset();
}

void CKJDateTimeType::SetEmpty() {
  ValueBase::SetEmpty();
  zone_.reset();
}

bool CKJDateTimeType::GetAsString(std::string& text) const {
  if (!ValueBase::GetAsString(text)) return false;
  if (!empty_ && !date_only_value_ && zone_) {
    // With zero hours the sign lives in the minutes alone: 0 and -30 must give "-00:30", which the
    // hours by themselves could not tell.
    bool negative = zone_->hours < 0 || (zone_->hours == 0 && zone_->minutes < 0);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", negative ? '-' : '+', std::abs(zone_->hours),
                  std::abs(zone_->minutes));
    text += buf;
  }
  return true;
}

void CKJDateTimeType::SetFromString(std::string_view text) {
  // The old zone goes first, so a text without a suffix leaves none behind.
  // "2024-05-06T07:08:09-05:30" is split at its last hyphen into the zone -5, -30 and the text
  // before it. The limits of SetTimeZone are not applied here.
  zone_.reset();
  // A zone suffix is a sign that is not the first character, followed by exactly two numbers
  // "%2d:%2d" and nothing else; the date's own hyphens never are.
  std::size_t sign = text.find_last_of("+-");
  if (sign != std::string_view::npos && sign > 0) {
    if (auto zone = ReadZone(text.substr(sign + 1))) {
      const int s = text[sign] == '-' ? -1 : 1;
      zone_ = Zone{static_cast<std::int16_t>(s * zone->first),
                   static_cast<std::int16_t>(s * zone->second)};
      text = text.substr(0, sign);
    }
  }
  SetText(text);
  // Tested on the stored text after the zone has been cut off; a text without a "T" is taken as a
  // date only.
  date_only_value_ = text_.view().find('T') == std::string_view::npos;
}

// ---- enumerations ----

std::optional<std::string_view> EnumNameTable::ValueToName(EnumId table, std::int32_t value) {
  auto words = kEnumTables[static_cast<std::size_t>(table)].words;
  // A value is the zero-based position of its word, so reordering a table's words would change
  // what existing numbers mean.
  if (value < 0 || static_cast<std::size_t>(value) >= words.size()) return std::nullopt;
  return words[static_cast<std::size_t>(value)];
}

std::optional<std::int32_t> EnumNameTable::NameToValue(EnumId table, std::string_view word) {
  auto words = kEnumTables[static_cast<std::size_t>(table)].words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The match is exact, including case, and the first equal word gives the value.
    if (words[i] == word) return static_cast<std::int32_t>(i);
  }
  return std::nullopt;
}

HRESULT CKJENType::SetValue(std::int32_t value) {
  auto word = EnumNameTable::ValueToName(table_, value);
  if (!word) return FailNoText(KJPOS_E_ENUM_RANGE);
  // The word is stored, not the number; GetValue looks the number up again and fails when a
  // document supplied a word the table lacks.
  SetText(*word);
  return S_OK;
}

HRESULT CKJENType::GetValue(std::int32_t& value) const {
  if (HRESULT hr = CheckReadable(false); hr != S_OK) return hr;
  auto v = EnumNameTable::NameToValue(table_, text_);
  if (!v) return FailNoText(KJPOS_E_ENUM_RANGE);
  value = *v;
  return S_OK;
}

// The words are ASCII, so a word reads the same in either form.
HRESULT CKJENType::SetAsString(std::string_view word, NarrowText /*form*/) {
  if (!EnumNameTable::NameToValue(table_, word)) return FailNoText(KJPOS_E_ENUM_RANGE);
  SetText(word);
  return S_OK;
}

HRESULT CKJENType::GetAsText(std::string& word, NarrowText form) const {
  return ReadText(word, false, form);
}

// ---- value lists ----

HRESULT ValueList::GetAt(std::int32_t index, std::string& value, NarrowText form) const {
  if (index < 0 || index >= Count()) return FailNoText(KJPOS_E_INT_RANGE);
  AssignNarrow(items_[static_cast<std::size_t>(index)], form, value);
  return S_OK;
}

// Converts the text and leaves the checks to AddText, which HandleElement also calls; here the
// caller gets to see a refusal.
HRESULT ValueList::Add(std::string_view value, NarrowText form) {
  std::string storage;
  return AddText(ToTreeText(value, form, storage));
}

HRESULT ValueList::BuildXML(std::string_view name, XMLBuilderInterface& builder) {
  // Each item becomes an element of its own under the same name, in list order. An empty list
  // writes nothing and succeeds; a failure stops at that item, after the earlier ones have been
  // passed to the builder.
  for (const auto& item : items_) {
    if (HRESULT hr = builder.WriteElement(name, item); hr != S_OK) {
      return FailUnwritable(hr, name);
    }
  }
  return S_OK;
}

bool ValueList::Verify(bool required, std::string& text) {
  return VerifyNotEmptyWhenRequired(required, items_.empty(), text);
}

void ValueList::HandleElement(std::int32_t /*tag*/, std::string_view text) {
  (void)AddText(text);  // a text the list refuses is dropped, as documents are read leniently
}

HRESULT CBSTRList::AddText(std::string_view value) {
  // The limit applies to each item, in UTF-16 units, not to the number of items. A refused item
  // leaves the list unchanged.
  if (max_ && Utf16Length(value) > static_cast<std::size_t>(*max_)) {
    return FailNoText(KJPOS_E_TOO_LONG);
  }
  if (HRESULT hr = CheckCarriable(value, field_); hr != S_OK) return hr;
  items_.emplace_back(value);
  return S_OK;
}

std::string CBSTRList::GetMaxLength() const { return Decimal(max_); }

HRESULT CGUIDList::AddText(std::string_view value) {
  if (!IsGuidText(value)) return FailNoText(KJPOS_E_INVALID_VALUE);
  items_.emplace_back(value);
  return S_OK;
}

}  // namespace posfc::core
