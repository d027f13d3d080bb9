#include "app/accounting/locked_retry.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/shell/forms/message_form.h"
#include "app/testing/accounting_fixture.h"

namespace {

namespace sdk = platform::sdk;
using a_KJFunctions::IsLockedStatus;
using kj::testing::AccountingFixture;

TEST(IsLockedStatus, StatusTextBeginningWith317) {
  struct Case {
    int status;
    bool locked;
  } cases[] = {{3170, true}, {3175, true}, {317, true}, {31799, true}, {3100, false},
               {31, false},  {0, false},   {3171, true}, {1317, false}, {-317, false}};
  for (const Case& c : cases) EXPECT_EQ(IsLockedStatus(c.status), c.locked) << c.status;
}

class LockedRetryTest : public AccountingFixture {
 protected:
  // A vault-id write as the customer update makes it: one DataExtMod, then the retry.
  a_KJFunctions::RetryOutcome WriteVaultId(const a_KJFunctions::LockNotices& notices,
                                           const std::function<void()>& after_first = {}) {
    a_KJFunctions::Session s(kCompany);
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    sdk::Record& f = set.Append(sdk::RequestKind::kDataExtMod).fields();
    f.Set("OwnerID", "0").Set("DataExtName", "VELTID").SetInt("ListDataExtType", 1);
    f.SetRef("ListObjRef", "Acme Tools");
    f.Set("DataExtValue", "4455:1111");
    sdk::MsgSetResponse first = s.Execute(set, notices.label);
    if (after_first) after_first();
    a_KJFunctions::RetryOutcome out = a_KJFunctions::RetryWhileLocked(s, set, first, notices);
    s.End();
    return out;
  }

  std::string MessageArea() {
    return runtime_.IsLoaded<MessageForm>() ? runtime_.Get<MessageForm>().MessageArea.Text() : "";
  }

  const a_KJFunctions::LockNotices notices_ =
      a_KJFunctions::UpdateVaultIDNotices("Acme Tools", "4455:1111", kj::GatewayKind::kQvz);
  const std::string notice_ =
      "A necessary record appears to be locked.  Please wait while we retry.  We will retry up to "
      "5 times.  Customer: Acme Tools; VELT ID: 4455:1111\r\n";
  const std::string final_ =
      "A necessary record appears to be locked.  The transaction has been processed, but the VELT "
      "ID was not recorded on the customer.  You will have to update the VELT ID manually.  "
      "Customer: Acme Tools; VELT ID: 4455:1111\r\n";
};

TEST_F(LockedRetryTest, NoLockNoNoticeOneExecution) {
  const auto out = WriteVaultId(notices_);
  EXPECT_EQ(out.retries, 0);
  EXPECT_EQ(out.last.at(0).status_code(), 0);
  EXPECT_EQ(company_->journal().size(), 1u);
  EXPECT_EQ(MessageArea(), "");
}

TEST_F(LockedRetryTest, LockClearingOnFirstRetryLeavesOneNotice) {
  company_->InjectLocked(1);
  const auto start = clock_.Now();
  const auto out = WriteVaultId(notices_);
  EXPECT_EQ(out.retries, 1);
  EXPECT_FALSE(out.still_locked);
  EXPECT_EQ(out.last.at(0).status_code(), 0);
  EXPECT_EQ(MessageArea(), notice_);
  EXPECT_TRUE(runtime_.Get<MessageForm>().Visible());
  EXPECT_EQ(clock_.Now() - start, std::chrono::seconds(15));
}

TEST_F(LockedRetryTest, LockClearingOnFifthRetryLeavesFiveNotices) {
  company_->InjectLocked(5);
  const auto out = WriteVaultId(notices_);
  EXPECT_EQ(out.retries, 5);
  EXPECT_FALSE(out.still_locked);
  EXPECT_EQ(out.last.at(0).status_code(), 0);
  std::string five;
  for (int i = 0; i < 5; ++i) five += notice_;
  EXPECT_EQ(MessageArea(), five);
}

TEST_F(LockedRetryTest, PersistingLockEndsWithTheFinalNoticeOnTopAfter75Seconds) {
  const auto log = EnableDumps();
  company_->InjectLocked(10);
  const auto start = clock_.Now();
  const auto out = WriteVaultId(notices_);
  EXPECT_EQ(out.retries, 5);
  EXPECT_TRUE(out.still_locked);
  EXPECT_EQ(out.last.at(0).status_code(), 3170);
  std::string expected = final_;
  for (int i = 0; i < 5; ++i) expected += notice_;
  EXPECT_EQ(MessageArea(), expected);
  EXPECT_EQ(clock_.Now() - start, std::chrono::seconds(75));

  // Six executions of the same message set, unchanged; each retry dumped under its label.
  const auto journal = company_->journal();
  ASSERT_EQ(journal.size(), 6u);
  for (const auto& line : journal) EXPECT_EQ(line.request_xml, journal[0].request_xml);
  const std::string text = kj::testing::ReadFileBytes(log);
  std::size_t retries = 0, answers = 0;
  for (auto p = text.find("UpdateVaultID Request Retry"); p != std::string::npos;
       p = text.find("UpdateVaultID Request Retry", p + 1))
    ++retries;
  for (auto p = text.find("UpdateVaultID Response Retry"); p != std::string::npos;
       p = text.find("UpdateVaultID Response Retry", p + 1))
    ++answers;
  EXPECT_EQ(retries, 5u);
  EXPECT_EQ(answers, 5u);
}

TEST_F(LockedRetryTest, AnotherStatusOnARetryEndsTheLoopWithoutFurtherNotice) {
  company_->InjectLocked(1);
  // The first answer is the lock; the retry is refused for another reason.
  const auto out = WriteVaultId(notices_, [&] { company_->FailNext(1, 3100, "name in use"); });
  EXPECT_EQ(out.retries, 1);
  EXPECT_FALSE(out.still_locked);
  EXPECT_EQ(out.last.at(0).status_code(), 3100);
  EXPECT_EQ(MessageArea(), notice_);
}

TEST(LockNotices, BlanksAfterFiveTimesDifferByProcedure) {
  EXPECT_NE(a_KJFunctions::GlobalCreateReceivePaymentNotices("123").notice.find(
                "5 times.  Transaction ID: 123"),
            std::string::npos);
  EXPECT_NE(a_KJFunctions::UpdateGlobalBillingMethodNotices("Bo").notice.find(
                "5 times. Customer: Bo"),
            std::string::npos);
  EXPECT_EQ(a_KJFunctions::GlobalCreatePayBillNotices().notice.substr(
                a_KJFunctions::GlobalCreatePayBillNotices().notice.size() - 9),
            "5 times. ");
  EXPECT_EQ(a_KJFunctions::GlobalCreatePayBillNotices().label, "GlobalCreateBillPay");
  EXPECT_NE(a_KJFunctions::UpdateVaultIDNotices("Bo", "9:1234", kj::GatewayKind::kOl)
                .final_notice.find("the Vault ID was not recorded"),
            std::string::npos);
}

}  // namespace
