/*
 * Checks the parser row by row against a table, then its length limits with two lines built in
 * code. Each row runs the whole chain: the line is parsed, the country code is computed from the
 * parsed transit, and the check type from the parsed serial and that country. A wrong transit can
 * therefore also show up as a wrong country and check type in the same row.
 */
#include "MicrCodeLine/Micrline.h"

#include <gtest/gtest.h>

#include <string>

namespace MicrCodeLine {
namespace {

using Micrline::CheckType;
using Micrline::CountryCode;
using Micrline::ParseCodeline;

// One table row: a code line and all that must come out of it. A new row needs a name of its own,
// since the name is what identifies it in a failure.
struct Case {
  const char* name;
  std::string line;
  MicrCodeLineFields want;
  // 1 is USA, 2 is Canada and 99 is unknown.
  std::int32_t country;
  // 1 is personal, 2 is business and 99 is unknown; a known country with a non-empty serial gives
  // 2.
  std::int32_t check_type;
};

// The arguments follow the declaration order of MicrCodeLineFields, because the braces below fill
// it by position. All nine are strings, so swapping two, or reordering the struct, still compiles
// and only shows as failing rows.
MicrCodeLineFields Fields(std::string transit, std::string bank, std::string account,
                          std::string check, std::string serial, std::string epc,
                          std::string tran_code, std::string amount, std::string on_us) {
  return {transit, bank, account, check, serial, epc, tran_code, amount, on_us};
}

// The first six rows are the worked cases of the parser's description (a blank written as " ");
// the rest cover transit numbers with real and wrong ABA check digits (the parser takes the
// transit as it stands: checking the digit is the bank's business), on-us and amount fields and
// malformed lines.
const Case kCases[] = {
    {"personal_check", "T123456789T12345678O1001",
     Fields("123456789", "5678", "12345678", "1001", "", "", "1001", "", "12345678O1001"), 1, 1},
    {"check_number_split_off_account", "T123456789T 1001 12345678O",
     Fields("123456789", "5678", "12345678", "1001", "", "", "", "", " 1001 12345678O"), 1, 1},
    {"amount_between_two_a", "T123456789T12345678O 1001A0000012345A",
     Fields("123456789", "5678", "12345678", "1001", "", "", "1001", "0000012345",
            "12345678O 1001"),
     1, 1},
    {"business_check_aux_on_us", "O0012345OT123456789T987654321O",
     Fields("123456789", "5678", "987654321", "0012345", "0012345", "", "", "", "987654321O"), 1,
     2},
    {"canadian_dashes", "T12345D678T 123D456D7O 001",
     Fields("12345-678", "", "123-456-7", "001", "", "", "001", "", " 123D456D7O 001"), 2, 1},
    {"external_processing_code", "3T123456789T1234 5678O",
     Fields("123456789", "5678", "5678", "1234", "", "3", "", "", "1234 5678O"), 1, 1},
    {"aba_check_digit_valid", "T011000015T00123456O0101",
     Fields("011000015", "0001", "00123456", "0101", "", "", "0101", "", "00123456O0101"), 1, 1},
    {"aba_check_digit_wrong_kept", "T011000016T00123456O0101",
     Fields("011000016", "0001", "00123456", "0101", "", "", "0101", "", "00123456O0101"), 1, 1},
    {"transit_of_eight_unknown", "T12345678T555O",
     Fields("12345678", "", "555", "", "", "", "", "", "555O"), 99, 99},
    {"dash_at_position_four_is_usa", "T1234D5678T555O",
     Fields("1234-5678", "", "555", "", "", "", "", "", "555O"), 1, 1},
    {"dash_elsewhere_unknown", "T12D3456789T555O",
     Fields("12-3456789", "", "555", "", "", "", "", "", "555O"), 99, 99},
    {"second_on_us_moves_account_to_check", "T123456789T111O222O",
     Fields("123456789", "5678", "222", "111", "", "", "", "", "111O222O"), 1, 1},
    {"trailing_amount_of_ten_after_one_a", "T123456789T1O77A0000001234",
     Fields("123456789", "5678", "1", "", "", "", "77", "0000001234", "1O77"), 1, 1},
    {"trailing_after_one_a_not_ten_ignored", "T123456789T1O77A123",
     Fields("123456789", "5678", "1", "", "", "", "77", "", "1O77"), 1, 1},
    {"trailing_after_second_a_ignored", "T123456789T1O77A0000001234A9999999999",
     Fields("123456789", "5678", "1", "", "", "", "77", "0000001234", "1O77"), 1, 1},
    {"tran_code_check_after_first_blank", "T123456789T1O7 8812A",
     Fields("123456789", "5678", "1", "8812", "", "", "7 8812", "", "1O7 8812"), 1, 1},
    {"trailing_becomes_tran_code_when_check_and_account_known", "T123456789T55O1O 42",
     Fields("123456789", "5678", "1", "55", "", "", "42", "", "55O1O 42"), 1, 1},
    {"no_symbols_only_tran_code", "  12345  ",
     Fields("", "", "", "12345", "", "", "12345", "", ""), 99, 99},
    {"empty_line", "", Fields("", "", "", "", "", "", "", "", ""), 99, 99},
    {"only_symbols", "TTOOAA", Fields("", "", "", "", "", "", "", "", "OO"), 99, 99},
    {"blanks_only", "     ", Fields("", "", "", "", "", "", "", "", ""), 99, 99},
    {"unknown_characters_kept", "T12?456789T*x*O",
     Fields("12?456789", "5678", "*x*", "", "", "", "", "", "*x*O"), 1, 1},
};

// Fields are compared one at a time instead of with operator==, so a failure names the field that
// differs. EXPECT lets the remaining fields and rows run after a mismatch.
TEST(MicrlineTest, CodeLineTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const MicrCodeLineFields f = ParseCodeline(c.line);
    EXPECT_EQ(f.TransitNumber, c.want.TransitNumber);
    EXPECT_EQ(f.BankNumber, c.want.BankNumber);
    EXPECT_EQ(f.AccountNumber, c.want.AccountNumber);
    EXPECT_EQ(f.CheckNumber, c.want.CheckNumber);
    EXPECT_EQ(f.SerialNumber, c.want.SerialNumber);
    EXPECT_EQ(f.EPC, c.want.EPC);
    EXPECT_EQ(f.TranCode, c.want.TranCode);
    EXPECT_EQ(f.Amount, c.want.Amount);
    EXPECT_EQ(f.OnUs, c.want.OnUs);
    // Taken from the parsed transit, not the wanted one, so the functions are tested together as a
    // caller would chain them.
    const std::int32_t country = CountryCode(f.TransitNumber);
    EXPECT_EQ(country, c.country);
    EXPECT_EQ(CheckType(f.SerialNumber, country), c.check_type);
  }
}

// The 24 characters of the line are padded with blanks to exactly 128, which puts the first A just
// past the limit. The trailing segment is then "1001" and 104 blanks, short enough to be kept
// whole and trimmed back to "1001".
TEST(MicrlineTest, ReadsOnlyTheFirst128Characters) {
  std::string line = "T123456789T12345678O1001";
  line.resize(128, ' ');
  line += "A0000012345A";  // beyond the line: never read
  const MicrCodeLineFields f = ParseCodeline(line);
  // This is the check that notices a missing cut: with the tail read, the second A would close
  // 0000012345 as the amount, while TranCode would be "1001" either way.
  EXPECT_EQ(f.Amount, "");
  EXPECT_EQ(f.TranCode, "1001");
}

TEST(MicrlineTest, FieldsStopAt127Characters) {
  // With no symbols, all 128 digits pass the line limit and fall into one segment, so it is the
  // field limit that drops the last one.
  const std::string digits(128, '7');
  const MicrCodeLineFields f = ParseCodeline(digits);
  EXPECT_EQ(f.TranCode, std::string(127, '7'));
  // The two T symbols take two of the 128 places, so 126 is the longest on-us text a line can
  // carry, and none of it may be lost.
  const MicrCodeLineFields g = ParseCodeline("TT" + std::string(126, '5'));
  EXPECT_EQ(g.OnUs.size(), 126u);
}

}  // namespace
}  // namespace MicrCodeLine
