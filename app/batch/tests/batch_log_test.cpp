// The batch log's name and line shape, its exclusive creation, and the form-post reply reader.
#include "app/batch/batch_log.h"

#include <gtest/gtest.h>

#include "app/batch/batch_run.h"
#include "app/engine/form_post.h"
#include "app/testing/shell_fixture.h"
#include "platform/win/known_folders.h"

namespace {

using kj::batch::BatchLogCSV;
using kj::batch::BatchLogLine;

TEST(BatchLogName, TwoDigitFieldsFromTheStartOfTheRun) {
  EXPECT_EQ(kj::batch::BatchLogFileName("AcmeCorp", {2014, 7, 3, 14, 5, 9}),
            "AcmeCorp_20140703_140509.csv");
  EXPECT_EQ(kj::batch::BatchLogFileName("AcmeCorp", {2015, 2, 1, 9, 5, 3}),
            "AcmeCorp_20150201_090503.csv");
}

TEST(BatchLogLineShape, EveryLineKeepsItsTwelveFields) {
  struct Case {
    const char* what;
    BatchLogLine line;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"as the gateway answered",
       {"Acme", "Visa", "10.00", "777001", "1", "APPROVED", "4000000001", "123", "Y", "Exact Match",
        "M", "CVV2/CVC2 Match"},
       "Acme,Visa,10.00,777001,1,APPROVED,4000000001,123,Y,Exact Match,M,CVV2/CVC2 Match,"},
      {"apostrophes and commas leave the name, amount signs the amount",
       {"O'Neil, Smith & Co", "", "$1,234.50#", "1", "2", "", "", "", "", "", "", ""},
       "ONeil Smith & Co,,1234.50,1,2,,,,,,,,"},
      {"a status message with commas and line breaks stays one field of one line",
       {"Beta", "Visa", "20.00", "2", "2", "Declined, call\r\nissuer", "5", "", "", "", "", ""},
       "Beta,Visa,20.00,2,2,Declined callissuer,5,,,,,,"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kj::batch::FormatBatchLogLine(c.line), c.written) << c.what;
  }
}

class BatchLogFileTest : public kj::testing::ShellFixture {};

TEST_F(BatchLogFileTest, ARunInTheSameSecondNeverEmptiesTheEarlierLog) {
  const auto folder = MakeDefaultLogFolder();
  const std::string windows_folder = "C:\\ProgramData\\Logs";
  std::filesystem::create_directories(platform::win::ToNativePath(windows_folder));
  const kj::LogDateTime at{2026, 12, 13, 14, 2, 3};
  const BatchLogCSV first = BatchLogCSV::Create(windows_folder, "DemoCo", at);
  ASSERT_TRUE(
      first.Append({"Acme", "Visa", "10.00", "1", "1", "APPROVED", "9", "", "", "", "", ""}));
  const BatchLogCSV second = BatchLogCSV::Create(windows_folder, "DemoCo", at);
  const BatchLogCSV third = BatchLogCSV::Create(windows_folder, "DemoCo", at);
  EXPECT_EQ(first.path(), windows_folder + "\\DemoCo_20261213_140203.csv");
  EXPECT_EQ(second.file_name(), "DemoCo_20261213_140203_2.csv");
  EXPECT_EQ(third.file_name(), "DemoCo_20261213_140203_3.csv");
  const std::string header = std::string(kj::batch::kBatchLogHeader) + "\r\n";
  EXPECT_EQ(kj::testing::ReadFileBytes(platform::win::ToNativePath(first.path())),
            header + "Acme,Visa,10.00,1,1,APPROVED,9,,,,,,\r\n");
  EXPECT_EQ(kj::testing::ReadFileBytes(platform::win::ToNativePath(second.path())), header);
  // A folder that does not exist: the run cannot start its log.
  EXPECT_THROW(BatchLogCSV::Create("C:\\No\\Such", "DemoCo", at), kj::AppError);
}

TEST(OstrelPostReply, FieldsInReplyOrder) {
  struct Case {
    const char* reply;
    std::string code, msg, trans, auth, avs_msg, vault;
  };
  const std::vector<Case> cases = {
      {"response=1&responsetext=SUCCESS&authcode=123456&transactionid=987&avsresponse=Y&"
       "cvvresponse=M&customer_vault_id=55",
       "1", "SUCCESS", "987", "123456", "Exact Match, 5-character numeric ZIP", "55"},
      {"responsetext=SUCCESS&response=1", "1", "APPROVAL", "", "", "", ""},
      {"response=2&responsetext= DECLINE ", "2", "DECLINE", "", "", "", ""},
      {"response=3&responsetext=Invalid=value", "20", "Invalid", "", "", "", ""},
      {"Response=1&transactionid", "", "", "", "", "", ""},
      {"", "", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const auto r = kj::engine::ReadFormPostReply(c.reply).reply;
    EXPECT_EQ(r.status_code, c.code) << c.reply;
    EXPECT_EQ(r.status_msg, c.msg) << c.reply;
    EXPECT_EQ(r.trans_id, c.trans) << c.reply;
    EXPECT_EQ(r.auth_code, c.auth) << c.reply;
    EXPECT_EQ(r.avs_msg, c.avs_msg) << c.reply;
    EXPECT_EQ(r.vault_id, c.vault) << c.reply;
  }
}

}  // namespace
