/*
 * Checks how the typed field values take in, refuse and give back their content. Setters check
 * what a caller passes and answer with a result code; for numbers and dates, SetFromString keeps a
 * document's text and the check comes when GetValue reads it. Text() reads a value back as it
 * would be written. LastErrorText() takes the description a refusal left for the thread, so it
 * belongs right after the call it checks, before another failure replaces the text.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/error_info.h"
#include "posfc/core/values.h"

namespace posfc::core {
namespace {

using platform::com::S_OK;

// The description the last failing member left in the thread's error object ("" for none).
std::string LastErrorText() {
  // Reading takes the error object away, so a second call with no new failure in between gives "".
  auto info = platform::com::GetErrorInfo();
  if (!info) return "";
  platform::com::Bstr text;
  info->GetDescription(&text);
  return text.ToUtf8();
}

template <typename V>
std::string Text(const V& v) {
  std::string t;
  // An ASSERT cannot stand in a function that returns a value, so a failed read is recorded and
  // the test goes on with the text as it is.
  EXPECT_TRUE(v.GetAsString(t));
  return t;
}

TEST(NumberValues, SetAsStringFormats) {
  struct Case { NumberValue::Kind kind; const char* text; bool ok; };
  using K = NumberValue::Kind;
  // Amount wants two decimals and at most eight digits before the point: 12345678.00 passes, while
  // 100, 1.5 and 123456789.00 do not. Percent allows seven digits and five decimals, and needs no
  // point at all. A sign may only lead, and a lone sign or point is no number.
  const Case cases[] = {
      {K::kAmount, "100", false},        {K::kAmount, "100.00", true},
      {K::kAmount, "-5.25", true},       {K::kAmount, "+0.10", true},
      {K::kAmount, "123456789.00", false}, {K::kAmount, "12345678.00", true},
      {K::kAmount, "1.5", false},        {K::kAmount, "1.2.3", false},
      {K::kAmount, "1-.00", false},      {K::kAmount, "1e5.00", false},
      {K::kPercent, "12345678", false},  {K::kPercent, "1234567.12345", true},
      {K::kPercent, "1.123456", false},  {K::kPercent, "50", true},
      {K::kQuan, "2.25", true},          {K::kQuan, "-", false},
      {K::kQuan, ".", false},            {K::kFloat, "123456", true},
      {K::kFloat, "1.123456", false},    {K::kFloat, "12345678.5", true},
  };
  for (const auto& c : cases) {
    NumberValue v(c.kind);
    HRESULT hr = v.SetAsString(c.text);
    EXPECT_EQ(hr == S_OK, c.ok) << c.text;
    if (c.ok) {
      // An accepted text comes back character for character, so +0.10 keeps its plus sign.
      EXPECT_EQ(Text(v), c.text);
    } else {
      EXPECT_EQ(hr, KJPOS_E_INVALID_VALUE);
      EXPECT_FALSE(v.IsSet()) << "a refusal leaves the value as it was";
    }
  }
}

TEST(NumberValues, SetValueFormatsAndRefusesWhatTheTextCannotHold) {
  struct Case { NumberValue::Kind kind; double value; const char* text; };
  using K = NumberValue::Kind;
  // The kinds write the same number differently: 7 becomes 7.0 as a Percent and 7 as a Quan, and
  // negative zero loses its sign. 99999999.99 and 1.00001 have no exact binary form, so the check
  // for surplus decimals must allow for the rounding of a double.
  const Case accepted[] = {
      {K::kAmount, 0, "0.00"},     {K::kAmount, -0.0, "0.00"},  {K::kAmount, 12.5, "12.50"},
      {K::kAmount, 99999999.99, "99999999.99"},
      {K::kPercent, 12.5, "12.5"}, {K::kPercent, 7, "7.0"},     {K::kPercent, 0, "0.0"},
      {K::kPercent, 1.00001, "1.00001"},
      {K::kQuan, 7, "7"},          {K::kQuan, 2.25, "2.25"},    {K::kQuan, 0, "0"},
      {K::kFloat, 1.5, "1.500000"},
  };
  for (const auto& c : accepted) {
    NumberValue v(c.kind);
    ASSERT_EQ(v.SetValue(c.value), S_OK) << c.value;
    EXPECT_EQ(Text(v), c.text);
  }
  // A value is refused rather than rounded: 1.005 would need a third decimal as an Amount, and
  // 1.000001 a sixth as a Percent. 100000000 has nine digits before the point, one too many, and
  // NAN and INFINITY have no digits to write.
  const Case refused[] = {
      {K::kAmount, 1.005, ""},      {K::kAmount, 100000000, ""}, {K::kAmount, NAN, ""},
      {K::kPercent, 1.000001, ""},  {K::kPercent, 1e7, ""},      {K::kQuan, 0.123456, ""},
      {K::kFloat, 1e9, ""},         {K::kAmount, INFINITY, ""},
  };
  for (const auto& c : refused) {
    NumberValue v(c.kind);
    EXPECT_EQ(v.SetValue(c.value), KJPOS_E_INVALID_VALUE) << c.value;
    EXPECT_FALSE(v.IsSet());
  }
}

// The numeric kinds share their result codes, but the description names the kind, so both are
// compared.
TEST(NumberValues, CodesAndTexts) {
  CKJAmountType amount;
  double d = 0;
  EXPECT_EQ(amount.GetValue(d), KJPOS_E_NOT_SET);
  EXPECT_EQ(LastErrorText(), "No value has been set.");
  EXPECT_EQ(amount.SetAsString(""), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(LastErrorText(), "Empty numeric value. Use SetEmpty() to clear a value in Mod requests.");
  EXPECT_EQ(amount.SetAsString("1"), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(LastErrorText(), "Invalid Amount format.");
  // Empty is a state of its own, apart from not set: the text reads back as "", while reading a
  // number gives KJPOS_E_EMPTY instead of KJPOS_E_NOT_SET.
  amount.SetEmpty();
  EXPECT_EQ(amount.GetValue(d), KJPOS_E_EMPTY);
  EXPECT_EQ(LastErrorText(), "Value is empty.");
  EXPECT_EQ(Text(amount), "");
  CKJPercentType percent;
  EXPECT_EQ(percent.SetValue(1e8), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(LastErrorText(), "Invalid Percent value.");
  CKJQuanType quan;
  EXPECT_EQ(quan.SetValue(1e8), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(LastErrorText(), "Invalid Quantity value.");
  // Float refuses an empty text with the same code but leaves no description. The Quantity text
  // has already been taken by the check above, so it cannot be mistaken for one of Float's.
  CKJFloatType f;
  EXPECT_EQ(f.SetAsString(""), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(LastErrorText(), "");
}

// Texts from a document are kept as received; reading them as numbers is checked.
TEST(NumberValues, UnreadableOrOverflowingTextIsAnErrorNotZero) {
  CKJAmountType amount;
  amount.SetFromString("12x");
  // The outputs start with values of their own, which shows that a failed read leaves the caller's
  // variable alone.
  double d = 7;
  EXPECT_EQ(amount.GetValue(d), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(d, 7);
  CKJFloatType f;
  // 1e300 fits a double but not the float this GetValue fills, so it is refused instead of turning
  // into infinity.
  f.SetFromString("1e300");
  float x = 3;
  EXPECT_EQ(f.GetValue(x), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(x, 3);
  CKJIntType i(std::nullopt, std::nullopt);
  std::int32_t n = 5;
  i.SetFromString("4294967297");  // would wrap to 1 through a 32-bit atol
  EXPECT_EQ(i.GetValue(n), KJPOS_E_INT_RANGE);
  // Trailing letters get a different code from a number too large for 32 bits, and 12 is not taken
  // from the front of the text.
  i.SetFromString("12abc");
  EXPECT_EQ(i.GetValue(n), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(n, 5);
  i.SetFromString("+42");
  ASSERT_EQ(i.GetValue(n), S_OK);
  EXPECT_EQ(n, 42);
}

TEST(IntValue, BoundsAbsentOrGiven) {
  // LimitFromWire turns kNotGiven into an absent bound, while 0 stays a real one: here -1 is
  // refused and there is no upper limit.
  CKJIntType lower_only(LimitFromWire(0), LimitFromWire(kNotGiven));
  EXPECT_EQ(lower_only.SetValue(2000000000), S_OK);
  EXPECT_EQ(lower_only.SetValue(-1), KJPOS_E_INT_RANGE);
  EXPECT_EQ(LastErrorText(), "Integer value is out of range.");
  // The refused -1 has not replaced the value set before it.
  EXPECT_EQ(Text(lower_only), "2000000000");
  EXPECT_EQ(lower_only.GetMinValue(), "0");
  // An absent bound reads as an empty text, not as the sentinel's number.
  EXPECT_EQ(lower_only.GetMaxValue(), "");
  CKJIntType none(LimitFromWire(kNotGiven), LimitFromWire(kNotGiven));
  EXPECT_EQ(none.SetValue(INT32_MIN), S_OK);
  EXPECT_EQ(Text(none), "-2147483648");
  // The sentinel itself is an ordinary value once the bound is absent.
  EXPECT_EQ(none.SetValue(kNotGiven), S_OK);
  CKJIntType both(1, 12);
  EXPECT_EQ(both.SetValue(13), KJPOS_E_INT_RANGE);
  // The bounds belong to the range: 12 is accepted where 13 was refused.
  EXPECT_EQ(both.SetValue(12), S_OK);
}

TEST(StringAndIdValues, LengthsAndMacros) {
  CKJStringType s41(MaxLengthFromWire(41));
  EXPECT_EQ(s41.SetValue(std::string(42, 'a')), KJPOS_E_TOO_LONG);
  EXPECT_EQ(LastErrorText(), "String too long.");
  EXPECT_EQ(s41.SetValue(std::string(41, 'a')), S_OK);
  EXPECT_EQ(s41.GetMaxLength(), "41");
  // For a length, 0 means no limit just as kNotGiven does, unlike the lower bound of an integer,
  // where 0 counts.
  for (std::int32_t wire : {kNotGiven, 0}) {
    CKJStringType open(MaxLengthFromWire(wire));
    EXPECT_EQ(open.SetValue(std::string(5000, 'b')), S_OK);
    EXPECT_EQ(open.GetMaxLength(), "");
  }
  // The constructor's flag says whether a macro name may stand in for the ID. An ID holds at most
  // 36 characters, with or without it being a macro field here not tested beyond this false case.
  CKJIDType id(false);
  EXPECT_EQ(id.SetValue(std::string(37, '1')), KJPOS_E_TOO_LONG);
  EXPECT_EQ(LastErrorText(), "String too long.");
  EXPECT_EQ(id.SetValueUseMacro("m"), KJPOS_E_NOT_SET);
  EXPECT_EQ(LastErrorText(), "Setting UseMacro is not allowed for this field.");
  CKJIDType macro(true);
  ASSERT_EQ(macro.SetValue("80000001-1"), S_OK);
  // A macro name takes the place of the plain ID. The field still counts as set and its text is
  // the name, but GetValue answers KJPOS_E_NOT_SET, so a caller cannot take a macro name for an
  // ID.
  ASSERT_EQ(macro.SetValueUseMacro("NewCust"), S_OK);
  EXPECT_TRUE(macro.IsUseMacro());
  EXPECT_TRUE(macro.IsSet());
  EXPECT_TRUE(macro.HasValue());
  EXPECT_EQ(Text(macro), "NewCust");
  std::string v;
  EXPECT_EQ(macro.GetValue(v), KJPOS_E_NOT_SET);
  // Setting a plain ID again drops the macro name; the two are not held side by side.
  ASSERT_EQ(macro.SetValue("80000001-1"), S_OK);
  EXPECT_FALSE(macro.IsSetUseMacro());
  EXPECT_EQ(macro.GetValueUseMacro(v), KJPOS_E_NOT_SET);
  EXPECT_EQ(LastErrorText(), "No value has been set.");
}

// Maximum lengths count characters as the automation client counts them (UTF-16 units), not
// the bytes of the UTF-8 text: 41 Greek letters (82 bytes) or CJK characters (123 bytes) fit a
// maximum of 41; a character beyond the basic plane counts two. (The tree's UTF-8, as the
// automation face passes it; a code-page byte is one character.)
TEST(StringAndIdValues, LengthsCountCharactersNotBytes) {
  auto times = [](std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  // Twenty emoji make 40 units and the letter makes 41, which just fits, though the text has 81
  // bytes. Twenty-one emoji make 42 units and are refused, though they are only 21 characters to a
  // reader.
  struct Case {
    const char* what;
    std::string text;
    bool fits;
  } cases[] = {
      {"41 Greek letters", times("\xCE\xA3", 41), true},
      {"42 Greek letters", times("\xCE\xA3", 42), false},
      {"41 CJK characters", times("\xE6\x9D\xB1", 41), true},
      {"20 emoji and a letter", times("\xF0\x9F\x98\x80", 20) + "a", true},
      {"21 emoji", times("\xF0\x9F\x98\x80", 21), false},
  };
  struct CodePageCase {
    std::string text;
    bool fits;
  } code_page[] = {{times("\xE9", 41), true}, {times("\xE9", 42), false}};
  for (const CodePageCase& c : code_page) {
    // Without a NarrowText argument the text is read in the code page, where the lone byte E9 is a
    // whole character.
    CKJStringType s41(MaxLengthFromWire(41));
    EXPECT_EQ(s41.SetValue(c.text), c.fits ? S_OK : KJPOS_E_TOO_LONG) << c.text.size();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CKJStringType s41(MaxLengthFromWire(41));
    EXPECT_EQ(s41.SetValue(c.text, NarrowText::kUtf8), c.fits ? S_OK : KJPOS_E_TOO_LONG);
    // A list applies the same count to its items as a single string does.
    CBSTRList list(MaxLengthFromWire(41));
    EXPECT_EQ(list.Add(c.text, NarrowText::kUtf8), c.fits ? S_OK : KJPOS_E_TOO_LONG);
  }
  // The ID's limit of 36 follows the same rule: 36 two-byte letters are 72 bytes and still fit.
  CKJIDType id(false);
  EXPECT_EQ(id.SetValue(times("\xC3\xA9", 36), NarrowText::kUtf8), S_OK);
  EXPECT_EQ(id.SetValue(times("\xC3\xA9", 37), NarrowText::kUtf8), KJPOS_E_TOO_LONG);
  EXPECT_EQ(id.SetValue(times("\xE9", 36)), S_OK);
  EXPECT_EQ(id.SetValue(times("\xE9", 37)), KJPOS_E_TOO_LONG);
}

TEST(GuidBoolValues, FormsAndWords) {
  // Besides the single 0, a GUID needs its braces: the same zeros without them are refused.
  CKJGUIDType g;
  EXPECT_EQ(g.SetValue("0"), S_OK);
  EXPECT_EQ(g.SetValue("{00000000-0000-0000-0000-000000000000}"), S_OK);
  for (const char* bad : {"abc", "00000000-0000-0000-0000-000000000000", ""}) {
    EXPECT_EQ(g.SetValue(bad), KJPOS_E_INVALID_VALUE) << bad;
  }
  // This is the description left by the last refused form, the empty text. Only its first 20
  // characters are compared, which is the opening sentence.
  EXPECT_EQ(LastErrorText().substr(0, 20), "Invalid GUID format.");
  struct Case { const char* text; const char* written; };
  // Words from a document are matched by exact case, and an unknown one reads as false without an
  // error: TRUE and yes are both written as 0.
  for (const Case& c : {Case{"true", "1"}, Case{"1", "1"}, Case{"TRUE", "0"}, Case{"yes", "0"},
                        Case{"0", "0"}}) {
    CKJBoolType b;
    b.SetFromString(c.text);
    EXPECT_EQ(Text(b), c.written) << c.text;
  }
  CKJBoolType b;
  ASSERT_EQ(b.SetValue(1), S_OK);  // only -1 is true
  // The 9 is neither truth value, so the check also shows that GetValue wrote its result.
  std::int32_t out = 9;
  ASSERT_EQ(b.GetValue(out), S_OK);
  EXPECT_EQ(out, kFalse);
  ASSERT_EQ(b.SetValue(kTrue), S_OK);
  ASSERT_EQ(b.GetValue(out), S_OK);
  EXPECT_EQ(out, kTrue);
}

TEST(DateValues, CalendarAndRange) {
  struct Case { double date; const char* date_text; const char* time_text; };
  // Dates count days from 1899-12-30. Before that day the fraction still runs forward within its
  // day: -1.25 is one day back, then a quarter of a day on, 06:00. Years under 1000 are padded
  // with a blank to four places.
  const Case cases[] = {
      {0, "1899-12-30", "1899-12-30T00:00:00"},
      {38412.5, "2005-03-01", "2005-03-01T12:00:00"},
      {-1.25, "1899-12-29", "1899-12-29T06:00:00"},
      {36526.0 + 0.999999, "2000-01-02", "2000-01-02T00:00:00"},  // rounds to the next day
      {2958465.5, "9999-12-31", "9999-12-31T12:00:00"},
      {-657434, " 100-01-01", " 100-01-01T00:00:00"},
  };
  for (const auto& c : cases) {
    CKJDateType d;
    ASSERT_EQ(d.SetValue(c.date), S_OK) << c.date;
    EXPECT_EQ(Text(d), c.date_text);
    CKJDateTimeType dt(false);
    ASSERT_EQ(dt.SetValue(c.date, kFalse), S_OK);
    EXPECT_EQ(Text(dt), c.time_text);
  }
  // 2958466 is the day after 9999-12-31, the last one accepted, and -700000 lies before the year
  // 100.
  for (double bad : {-700000.0, 2958466.0, double(NAN)}) {
    CKJDateType d;
    EXPECT_EQ(d.SetValue(bad), KJPOS_E_INVALID_VALUE) << bad;
    EXPECT_EQ(LastErrorText(), "Invalid Date value. The value is out of normal range.");
  }
  CKJDateTimeType dt(false);
  ASSERT_EQ(dt.SetValue(38412.75, kFalse), S_OK);
  double back = 0;
  ASSERT_EQ(dt.GetValue(back), S_OK);
  EXPECT_DOUBLE_EQ(back, 38412.75);
  // The second argument asks for the date alone, so the 18:00 held in .75 is left out of the text.
  ASSERT_EQ(dt.SetValue(38412.75, kTrue), S_OK);
  EXPECT_EQ(Text(dt), "2005-03-01");
  // A field built as date only stays so, even when the call asks for the time as well.
  CKJDateTimeType date_only(true);
  ASSERT_EQ(date_only.SetValue(38412.75, kFalse), S_OK);
  EXPECT_EQ(Text(date_only), "2005-03-01");
  CKJDateType parsed;
  parsed.SetFromString("2005-02-30");  // no such day: an error, not a silent 0
  EXPECT_EQ(parsed.GetValue(back), KJPOS_E_INVALID_VALUE);
  // 2000 is a leap year because 400 divides it; 1900 is divisible by 100 but not by 400, so it has
  // no 29 February.
  EXPECT_EQ(DateFromCivil({2000, 2, 29, 0, 0, 0}).has_value(), true);
  EXPECT_EQ(DateFromCivil({1900, 2, 29, 0, 0, 0}).has_value(), false);
}

TEST(DateTimeValue, Zones) {
  struct Case { std::int16_t h, m; const char* suffix; };
  // Hours and minutes carry the sign together. With an hour of 0 the minutes alone decide it, so 0
  // and -30 give -00:30.
  for (const Case& c : {Case{-5, -30, "-05:30"}, Case{0, 30, "+00:30"}, Case{0, -30, "-00:30"},
                        Case{12, 0, "+12:00"}, Case{0, 0, "+00:00"}}) {
    CKJDateTimeType dt(false);
    ASSERT_EQ(dt.SetValue(38412.5, kFalse), S_OK);
    ASSERT_EQ(dt.SetTimeZone(c.h, c.m), S_OK);
    EXPECT_EQ(Text(dt), std::string("2005-03-01T12:00:00") + c.suffix);
  }
  CKJDateTimeType dt(false);
  // Refused are parts of opposite sign, an hour past 12 and a minute past 59.
  for (auto [h, m] : {std::pair<int, int>{5, -30}, {-1, 1}, {13, 0}, {0, 60}}) {
    EXPECT_EQ(dt.SetTimeZone(static_cast<std::int16_t>(h), static_cast<std::int16_t>(m)),
              KJPOS_E_INVALID_VALUE);
  }
  std::int16_t h = 0, m = 0;
  EXPECT_EQ(dt.GetTimeZone(h, m), KJPOS_E_NOT_SET);
  dt.SetFromString("2005-03-01T10:00:00-05:00");
  EXPECT_EQ(Text(dt), "2005-03-01T10:00:00-05:00");
  ASSERT_EQ(dt.GetTimeZone(h, m), S_OK);
  EXPECT_EQ(h, -5);
  EXPECT_EQ(m, 0);
  // A new text without a zone also clears the zone of the one before, so -05:00 does not linger on
  // the new date.
  dt.SetFromString("2005-03-01");
  EXPECT_EQ(Text(dt), "2005-03-01");
  EXPECT_EQ(dt.GetTimeZone(h, m), KJPOS_E_NOT_SET);
}

TEST(ValueLists, LimitsIndexesAndXml) {
  CBSTRList list(50);
  EXPECT_EQ(list.Add(std::string(51, 'x')), KJPOS_E_TOO_LONG);
  ASSERT_EQ(list.Add("Name"), S_OK);
  ASSERT_EQ(list.Add("ListID"), S_OK);
  std::string v;
  EXPECT_EQ(list.GetAt(-1, v), KJPOS_E_INT_RANGE);
  // Indexes start at 0, so 2 is one past the end: the refused 51-character text was not added.
  EXPECT_EQ(list.GetAt(2, v), KJPOS_E_INT_RANGE);
  ASSERT_EQ(list.GetAt(1, v), S_OK);
  EXPECT_EQ(v, "ListID");
  EXPECT_EQ(list.GetMaxLength(), "50");
  XMLBuilder b(2, 0, NarrowText::kUtf8);
  ASSERT_EQ(list.BuildXML("IncludeRetElement", b), S_OK);
  std::string xml;
  ASSERT_EQ(b.GetXML(xml), S_OK);
  // The items are written one element each, in the order they were added. The text is searched
  // rather than compared whole because the prolog stands before them.
  EXPECT_NE(xml.find("<IncludeRetElement>Name</IncludeRetElement>\r\n"
                     "<IncludeRetElement>ListID</IncludeRetElement>\r\n"),
            std::string::npos);
  CGUIDList guids;
  std::string text;
  // An empty list fails only when the argument says it is required.
  EXPECT_TRUE(guids.Verify(false, text));
  EXPECT_FALSE(guids.Verify(true, text));
  EXPECT_EQ(text, "List is empty \r\n");
  guids.HandleElement(599, "not a guid");  // dropped while reading
  guids.HandleElement(599, "0");
  EXPECT_EQ(guids.Count(), 1);
}

}  // namespace
}  // namespace posfc::core
