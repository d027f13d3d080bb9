// The code line split: a table of lines (each expected value worked out from the layout rules
// by hand), the list operations, and the parser instance's record.
#include "codelinesplit/codelinesplit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Fields {
  std::string raw, account, amount, bank, serial, epc, transit;
  long check_type = 0, country = 0;
};

Fields Parse(CMicrData& micr, std::string line, int* check = nullptr) {
  const int digit = micr.Add(line, 1, 1);
  if (check != nullptr) *check = digit;
  Fields f;
  micr.GetProperty(f.raw, f.account, f.amount, f.bank, f.serial, f.epc, f.transit, f.check_type,
                   f.country);
  micr.Remove(-1);
  return f;
}

TEST(CodeLineSplitTest, FieldsOfCodeLines) {
  struct Case {
    const char* line;
    const char* transit;
    const char* bank;
    const char* account;
    const char* serial;
    const char* amount;
    const char* epc;
    long check_type;
  };
  const std::vector<Case> cases = {
      // Personal check: serial after the on-us symbol.
      {"T123456780T 12345678O 1001", "123456780", "45678", "12345678", "1001", "", "", 1},
      // Characters 4 to 8 of the transit read 00800: only the serial is taken.
      {"T000008002T 12345678O", "000008002", "00800", "", "12345678", "", "", 99},
      // Business check: the auxiliary on-us field left of the transit is the serial.
      {"O001234O T123456780T 9876543210O", "123456780", "45678", "9876543210", "001234", "", "", 2},
      // A single digit before the first transit symbol is the EPC.
      {"5T123456780T 12345678O 1001", "123456780", "45678", "12345678", "1001", "", "5", 1},
      // The amount between its two symbols is cut out before the on-us field is read.
      {"T123456780T 12345678O 1001 A0000012345A", "123456780", "45678", "12345678", "1001",
       "0000012345", "", 1},
      // Four digits, a dash and digits: serial and account of one field.
      {"T123456780T1234D567890O 12", "123456780", "45678", "567890", "1234", "", "", 1},
      // Four digits and a blank before, three digits after: a serial above 9 stands after ...
      {"T123456780T1234 5678901O056", "123456780", "45678", "12345678901", "056", "", "", 1},
      // ... and 000 to 009 mean the serial is the first four digits.
      {"T123456780T1234 5678901O007", "123456780", "45678", "5678901", "1234", "", "", 1},
      // No transit symbols: no transit, bank or EPC.
      {"12345678O 1001", "", "", "12345678", "1001", "", "", 1},
      // A leading run of the account with enough digits behind it is the serial.
      {"T123456780T 0012 34567890123O", "123456780", "45678", "34567890123", "0012", "", "", 1},
      // One long account: its first four characters are the serial.
      {"T123456780T12345678901O", "123456780", "45678", "5678901", "1234", "", "", 1},
  };
  CMicrData micr;
  micr.Setting(CMicrData::kDeleteBlanks | CMicrData::kDeleteDashes);
  for (const Case& c : cases) {
    const Fields f = Parse(micr, c.line);
    EXPECT_EQ(f.transit, c.transit) << c.line;
    EXPECT_EQ(f.bank, c.bank) << c.line;
    EXPECT_EQ(f.account, c.account) << c.line;
    EXPECT_EQ(f.serial, c.serial) << c.line;
    EXPECT_EQ(f.amount, c.amount) << c.line;
    EXPECT_EQ(f.epc, c.epc) << c.line;
    EXPECT_EQ(f.check_type, c.check_type) << c.line;
    EXPECT_EQ(f.country, 99) << c.line;
  }
}

TEST(CodeLineSplitTest, ParseModeAndRawLine) {
  CMicrData micr;
  // Mode 0 keeps blanks and dashes inside the fields; the raw line is lowered and trimmed.
  const Fields kept = Parse(micr, "  T123456780T12D34 5O 1001  ");
  EXPECT_EQ(kept.raw, "t123456780t12-34 5o 1001");
  EXPECT_EQ(kept.account, "12-34 5");
  EXPECT_EQ(kept.serial, "1001");
  micr.Setting(CMicrData::kDeleteDashes);
  EXPECT_EQ(Parse(micr, "T123456780T12D34 5O 1001").account, "1234 5");
  // A short on-us field with a dash: the leading run before the dash is taken as the serial
  // once the other digits are enough for an account.
  micr.Setting(0);
  const Fields run = Parse(micr, "T123456780T1234D5678 90O 12");
  EXPECT_EQ(run.serial, "1234");
  EXPECT_EQ(run.account, "-5678 90");
}

TEST(CodeLineSplitTest, TransitCheckDigit) {
  struct Case {
    const char* line;
    int expected;
  };
  const std::vector<Case> cases = {
      {"T123456780T 12345678O 1001", 1},  // 3*(1+4+7) + 7*(2+5+8) + (3+6) = 150: digit 0
      {"T123456781T 12345678O 1001", 0},
      {"T011000015T 12345678O 1001", 1},
      {"T12345d6780T 12345678O 1001", 1},  // a dash between the digits is passed over
      {"T12345d6781T 12345678O 1001", 0},
      {"T12345678T 12345678O 1001", 1},   // eight digits: nothing to check
      {"12345678O 1001", 1},              // no transit
  };
  CMicrData micr;
  for (const Case& c : cases) {
    int check = -1;
    Parse(micr, c.line, &check);
    EXPECT_EQ(check, c.expected) << c.line;
  }
}

TEST(CodeLineSplitTest, ListOperations) {
  CMicrData micr;
  Fields empty;
  micr.GetProperty(empty.raw, empty.account, empty.amount, empty.bank, empty.serial, empty.epc,
                   empty.transit, empty.check_type, empty.country);
  EXPECT_EQ(empty.raw, "");
  EXPECT_EQ(empty.check_type, 99);
  EXPECT_EQ(empty.country, 99);

  // Without parsing, the caller's own text is converted and kept as the raw line.
  std::string line = "T12D34A";
  EXPECT_EQ(micr.Add(line, 0, 0), 1);
  EXPECT_EQ(line, "t12-34a");
  std::string second = "T123456780T 1O";
  micr.Add(second, 1, 0);
  EXPECT_EQ(micr.GetSize(), 2);
  micr.Remove(2);  // equal to the count: nothing
  EXPECT_EQ(micr.GetSize(), 2);
  Fields first;
  micr.GetProperty(first.raw, first.account, first.amount, first.bank, first.serial, first.epc,
                   first.transit, first.check_type, first.country);
  EXPECT_EQ(first.raw, "t12-34a");
  EXPECT_EQ(first.transit, "");
  EXPECT_EQ(first.check_type, 99);
  micr.Remove(0);
  ASSERT_EQ(micr.GetSize(), 1);
  micr.GetProperty(first.raw, first.account, first.amount, first.bank, first.serial, first.epc,
                   first.transit, first.check_type, first.country);
  EXPECT_EQ(first.transit, "123456780");
  micr.Remove(-1);
  EXPECT_EQ(micr.GetSize(), 0);
}

class CodeLineParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleLocation where{"CodeLineSplit.dll", KJ_DRIVER_DIR};
    module_ = MV_LoadModule(&where);
    ASSERT_NE(module_, 0u);
    parser_ = reinterpret_cast<CodeLineSplitParser*>(MV_CreateInstance(module_, 0));
    ASSERT_NE(parser_, nullptr);
    std::memset(request_.get(), 0, sizeof *request_);
    std::memset(result_.get(), 0x55, sizeof *result_);
  }
  void TearDown() override {
    MV_DeleteInstance(module_, reinterpret_cast<ModuleInstance*>(parser_), 0);
    MV_FreeModule(module_);
  }
  void Run(const std::string& text, int32_t split) {
    std::memcpy(request_->text, text.c_str(), std::min(text.size() + 1, sizeof request_->text));
    result_->splitFields = split;
    ASSERT_EQ(parser_->operations->Parse(parser_, request_.get(), result_.get()), 0);
  }

  ModuleHandle module_ = 0;
  CodeLineSplitParser* parser_ = nullptr;
  std::unique_ptr<CodeLineParseRequest> request_ = std::make_unique<CodeLineParseRequest>();
  std::unique_ptr<CodeLineParseResult> result_ = std::make_unique<CodeLineParseResult>();
};

TEST_F(CodeLineParserTest, FillsTheRecord) {
  EXPECT_EQ(parser_->operations->Reserved1(parser_, 1, 2), -1);
  Run("T123456780T 1234D5678O 1001", 1);
  EXPECT_STREQ(result_->raw, "t123456780t 1234-5678o 1001");
  EXPECT_STREQ(result_->account, "12345678");  // blanks and dashes deleted
  EXPECT_STREQ(result_->serial, "1001");
  EXPECT_STREQ(result_->transit, "123456780");
  EXPECT_STREQ(result_->bank, "45678");
  EXPECT_STREQ(result_->amount, "");
  EXPECT_EQ(result_->checkType, 1);
  EXPECT_EQ(result_->countryCode, 99);
  // The bytes around the fields are not touched.
  EXPECT_EQ(result_->reserved0[0], 0x55);
  EXPECT_EQ(result_->reserved8[3], 0x55);
}

TEST_F(CodeLineParserTest, LineOnlyCopyOnlyAndLongFields) {
  Run("T123456780T 12345678O 1001", 0);  // no split asked
  EXPECT_STREQ(result_->raw, "t123456780t 12345678o 1001");
  EXPECT_STREQ(result_->account, "");
  EXPECT_EQ(result_->checkType, 99);

  request_->lineOnly = 1;
  Run("T123456780T 12345678O 1001", 1);
  EXPECT_STREQ(result_->transit, "");
  request_->lineOnly = 0;

  request_->copyOnly = 1;
  Run("T123456780T", 1);
  EXPECT_STREQ(result_->raw, "T123456780T");
  EXPECT_EQ(result_->checkType, 0);
  request_->copyOnly = 0;

  // A field longer than its place is cut with its terminator; the next field is intact.
  const std::string long_account(300, '7');
  Run("T123456780T" + long_account + "O 1001", 1);
  EXPECT_EQ(std::strlen(result_->account), 127u);
  EXPECT_STREQ(result_->amount, "");
  // An unterminated request text stays inside its field.
  std::memset(request_->text, '1', sizeof request_->text);
  result_->splitFields = 1;
  ASSERT_EQ(parser_->operations->Parse(parser_, request_.get(), result_.get()), 0);
  EXPECT_EQ(std::strlen(result_->raw), 1151u);
}

}  // namespace
