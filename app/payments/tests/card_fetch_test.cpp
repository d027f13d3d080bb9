#include "app/payments/card_fetch.h"

#include <gtest/gtest.h>

#include <string>

#include "app/testing/fake_environment.h"
#include "recording_writer.h"

namespace a_PaymentFunctions {
namespace {

using testing::FakeEnvironment;
using testing::FakeHistoryServices;

constexpr char kCompany[] = "Acme";
constexpr char kCard[] = "4111111111111111";

class CardFetchTest : public ::testing::Test {
 protected:
  CardFetchTest() {
    env.usernames[kCompany] = "u&1";
    env.passwords[kCompany] = "p=w<";
    env.machine_keys[kCompany] = "mk-7f3a";
  }
  FakeEnvironment env;
  FakeHistoryServices services;
};

TEST_F(CardFetchTest, BodyGoldenBytesWithAndWithoutTheKey) {
  EXPECT_EQ(CreateCardDecryptionPostString(env, services, kCompany, "40&01"),
            "username=u%261&password=p%3Dw%3C&transaction_id=40%2601&software_token_kj=mk-7f3a");
  services.build_code = "Harnow";
  EXPECT_EQ(CreateCardDecryptionPostString(env, services, kCompany, "4001"),
            "username=u%261&password=p%3Dw%3C&transaction_id=4001&"
            "key=Ab3Cd4Ef5Gh6Ij7Kl8Mn9Op0Qr1St2Uv&software_token_kj=mk-7f3a");
  // Letter case of the build code counts.
  services.build_code = "harnow";
  EXPECT_EQ(CreateCardDecryptionPostString(env, services, kCompany, "4001").find("key="),
            std::string::npos);
}

TEST(CardFetchReply, CardNumberPairs) {
  const struct {
    const char* reply;
    const char* want;
    bool malformed;
  } cases[] = {
      {"response=1&cc_number=4111111111111111&cc_exp=1230", "4111111111111111", false},
      {"cc_number=4111 1111=junk&x=1", "4111 1111", false},  // up to the next "="
      {"cc_number=1&cc_number=2", "2", false},                // the later pair wins
      {"CC_NUMBER=4111111111111111", "", false},              // letter case counts
      {"response=3&responsetext=Transaction not found", "", false},
      {"cc_number=", "", false},
      {"", "", false},
      {"a=b&cc_number&c=d", "", true},
  };
  for (const auto& c : cases) {
    bool malformed = false;
    EXPECT_EQ(CardNumberFromFetchReply(c.reply, &malformed).reveal(), c.want) << c.reply;
    EXPECT_EQ(malformed, c.malformed) << c.reply;
  }
}

TEST_F(CardFetchTest, FetchPostsToTheCardEndpoint) {
  services.build_code = "Harnow";
  env.answer = [](const HttpPostRequest&) {
    return HttpPostReply{200, "response=1&transaction_id=4001&cc_number=4111111111111111", ""};
  };
  const CardFetchResult r = ReturnDecryptedCardNumber(env, services, kCompany, "4001");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.card_number.reveal(), kCard);
  EXPECT_TRUE(env.errors.empty());
  ASSERT_EQ(env.posts.size(), 1u);
  EXPECT_EQ(env.posts[0].url, "https://post.gateway.test/api/fetch_full.php");
  ASSERT_EQ(env.posts[0].headers.size(), 2u);
  EXPECT_EQ(env.posts[0].headers[0].name, "Content-Type");
  EXPECT_EQ(env.posts[0].headers[0].value, "application/x-www-form-urlencoded");
  EXPECT_EQ(env.posts[0].headers[1].value, "close");
  EXPECT_EQ(env.posts[0].body, CreateCardDecryptionPostString(env, services, kCompany, "4001"));
  EXPECT_EQ(services.lines, std::vector<std::string>{"SYNC:  Lookup up credit card data."});
}

// A reply without a card number is an error for that record, reported without any digits of a
// card; so are the failures of the exchange.
TEST_F(CardFetchTest, NoCardNumberIsAReportedError) {
  const struct {
    const char* name;
    long status;
    const char* text;  // null: no reply
  } cases[] = {
      {"error text", 200, "response=3&responsetext=Transaction not found&response_code=300"},
      {"capitals", 200, "CC_NUMBER=4111111111111111"},
      {"no value", 200, "cc_number&cc_exp=1230"},
      {"HTTP 500 with a number", 500, "cc_number=4111111111111111"},
      {"no reply", 0, nullptr},
  };
  for (const auto& c : cases) {
    env.errors.clear();
    env.answer = nullptr;
    if (c.text != nullptr) {
      env.answer = [&](const HttpPostRequest&) { return HttpPostReply{c.status, c.text, ""}; };
    }
    const CardFetchResult r = ReturnDecryptedCardNumber(env, services, kCompany, "4001");
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_TRUE(r.card_number.empty()) << c.name;
    ASSERT_EQ(env.errors.size(), 1u) << c.name;
    EXPECT_EQ(env.errors[0].message.rfind(
                  "a_PaymentFunctions - Encountered error on ReturnDecryptedCardNumber: ", 0),
              0u)
        << env.errors[0].message;
    EXPECT_EQ(env.errors[0].message.find("1111"), std::string::npos) << c.name;
  }
}

TEST(SecretText, WipesWhatItHeld) {
  std::string text = "4111111111111111";
  const char* data = text.data();
  WipeText(text);
  EXPECT_TRUE(text.empty());
  // The buffer (still the string's: clearing keeps its capacity) holds zeros now.
  EXPECT_EQ(std::string(data, 16), std::string(16, '\0'));

  SecretText a{std::string(kCard)};
  SecretText b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is wiped and empty
  EXPECT_EQ(b.reveal(), kCard);
}

}  // namespace
}  // namespace a_PaymentFunctions
