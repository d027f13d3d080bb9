// The customer read every payment window makes, against the simulated demo company: what the
// value holds for a customer with every part, one with few, one with none, and by gateway kind.
#include "app/engine/customer_read.h"

#include <gtest/gtest.h>

#include "app/testing/request_fixture.h"

namespace kj::engine {
namespace {

namespace sdk = platform::sdk;

class CustomerReadTest : public testing::RequestFixture {
 protected:
  std::optional<CustomerRead> Read(const std::string& name, GatewayKind kind) {
    sdk::KJSessionManager sm;
    sm.OpenConnection("test", "test");
    sm.BeginSession("", sdk::values::kOpenModeDoNotCare);
    sdk::MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
    AppendCustomerQuery(set, name);
    const sdk::MsgSetResponse rs = sm.DoRequests(set);
    sm.EndSession();
    sm.CloseConnection();
    return ReadCustomerReply(rs, kind);
  }
};

TEST_F(CustomerReadTest, EveryPartOfAFullCustomer) {
  const auto c = Read("Acme Tools", GatewayKind::kQvz);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->balance_cents, 15100);  // invoices 1001 and 1002
  EXPECT_EQ(c->company_name, "Acme Tools Inc");
  EXPECT_EQ(c->first_name, "Jane");
  EXPECT_EQ(c->last_name, "Doe");
  ASSERT_TRUE(c->bill_address.has_value());
  ASSERT_TRUE(c->bill_address->street.has_value());
  EXPECT_EQ(c->bill_address->street->line1, "12 Main St");  // the company's name is no street
  EXPECT_EQ(c->bill_address->city, "Springfield");
  EXPECT_EQ(c->bill_address->zip, "62701");
  EXPECT_EQ(c->bill_address->country, "US");  // "USA" as the two-letter code
  ASSERT_TRUE(c->ship_address.has_value());
  EXPECT_EQ(c->ship_address->zip, "62702");
  EXPECT_EQ(c->payment_method, "Visa");
  EXPECT_EQ(c->stored.id, "777001");
  EXPECT_EQ(c->stored.last_four, "1111");
  EXPECT_EQ(c->phone, "555-0100");
  EXPECT_EQ(c->email, "jane@acme.example");
  ASSERT_TRUE(c->card.has_value());
  EXPECT_EQ(c->card->number, "4111111111111111");
  EXPECT_EQ(c->card->expiry, "1229");
  EXPECT_EQ(c->card->address, "12 Main St");
  EXPECT_EQ(c->card->postal_code, "62701");
}

TEST_F(CustomerReadTest, AbsentPartsStayAbsent) {
  // Acme's stored record is kept under the QVZ kind's field only.
  EXPECT_EQ(Read("Acme Tools", GatewayKind::kCd)->stored.id, "");

  const auto cafe = Read("Corner Cafe", GatewayKind::kQvz);
  ASSERT_TRUE(cafe.has_value());
  EXPECT_EQ(cafe->first_name, "Lee");
  EXPECT_FALSE(cafe->company_name.has_value());
  EXPECT_FALSE(cafe->bill_address.has_value());
  EXPECT_FALSE(cafe->ship_address.has_value());
  EXPECT_FALSE(cafe->payment_method.has_value());
  EXPECT_FALSE(cafe->card.has_value());
  EXPECT_FALSE(cafe->phone.has_value());

  EXPECT_FALSE(Read("Nobody Known", GatewayKind::kQvz).has_value());
}

}  // namespace
}  // namespace kj::engine
