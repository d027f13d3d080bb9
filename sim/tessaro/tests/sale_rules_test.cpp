// What the application refuses of invoice lines, e-mailed invoices and custom-field values, and
// that a refused request changes nothing.
#include <string>

#include "tessaro_fixture.h"

namespace sim::tessaro::test {
namespace {

// Adds to the base round trip a builder for one-line invoices and a count of the stored ones, so a
// test can compare the count before and after a request.
class SaleRulesTest : public TessaroTest {
 protected:
  // An invoice for `customer` with one line; `line` fills the line.
  Response AddInvoice(const std::string& customer, bool emailed,
                      const std::function<void(Record&)>& line) {
    // Run calls the filler before it returns, so capturing the arguments by reference is enough.
    return Run(RequestKind::kInvoiceAdd, [&](Request& rq) {
      Record& f = rq.fields();
      f.SetRef("CustomerRef", customer);
      f.SetBool("IsToBeEmailed", emailed);
      // The line is appended before the callback gets it, so a callback that sets nothing would
      // still send an empty line.
      line(f.Append("InvoiceLine"));
    });
  }
  int Invoices() {
    const Response r = Run(RequestKind::kInvoiceQuery);
    // A response without a list counts as zero invoices, not as a failure.
    return r.list() ? static_cast<int>(r.list()->size()) : 0;
  }
};

TEST_F(SaleRulesTest, InvoiceLinesAndEmailedInvoices) {
  // Three cases share this line. For Corner Cafe it is accepted when not e-mailed and refused with
  // 3000 when e-mailed, so the line itself cannot be the cause of that refusal.
  const auto priced = [](Record& l) {
    l.SetRef("ItemRef", "Consulting");
    l.Set("Desc", "Invoice 1001");
    l.Set("Quantity", "1");
    l.SetAmount("Amount", 10.5);
  };
  struct Case {
    const char* name;
    const char* customer;
    bool emailed;
    std::function<void(Record&)> line;
    int status;
  } cases[] = {
      {"a priced line", "Corner Cafe", false, priced, 0},
      {"a description only", "Corner Cafe", false, [](Record& l) { l.Set("Desc", "Note"); }, 0},
      {"an amount without item", "Corner Cafe", false,
       [](Record& l) { l.Set("Desc", "x").SetAmount("Amount", 1); }, 3000},
      {"a quantity without item", "Corner Cafe", false, [](Record& l) { l.Set("Quantity", "2"); },
       3000},
      {"a description of 4096", "Corner Cafe", false,
       [](Record& l) { l.SetRef("ItemRef", "Consulting").Set("Desc", std::string(4096, 'd')); },
       3070},
      {"e-mailed, customer with address", "Acme Tools", true, priced, 0},
      {"e-mailed, customer without address", "Corner Cafe", true, priced, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, because the invoices of accepted cases stay in the company for
    // the later ones.
    const int before = Invoices();
    const Response r = AddInvoice(c.customer, c.emailed, c.line);
    EXPECT_EQ(r.status_code(), c.status) << r.status_message();
    // Status 0 must add exactly one invoice, and a refusal must add none.
    EXPECT_EQ(Invoices(), before + (c.status == 0 ? 1 : 0));
  }
}

TEST_F(SaleRulesTest, CustomFieldValuesFitTheirType) {
  for (const auto& [name, type] : {std::pair{"Broker ID", "7"}, std::pair{"Count", "2"}}) {
    // The init captures copy the structured bindings into ordinary variables, since a lambda could
    // not capture a structured binding directly before C++20.
    ASSERT_EQ(Run(RequestKind::kDataExtDefAdd, [&, name = name, type = type](Request& rq) {
                rq.fields().Set("OwnerID", "0").Set("DataExtName", name).Set("DataExtType", type);
                rq.fields().Add("AssignToObject", "12");
              }).status_code(),
              0);
  }
  // Each field gets an accepted value first, so something is already stored when the refused one
  // arrives. The text field is tried at its edge: 255 characters pass, 256 give 3070.
  struct Case {
    const char* field;
    std::string value;
    int status;
  } cases[] = {
      {"Broker ID", std::string(255, '7'), 0},
      {"Broker ID", std::string(256, '7'), 3070},
      {"Count", "42", 0},
      {"Count", "4.2", 3000},
  };
  for (const Case& c : cases) {
    // The trace shows the value's length, as in "Broker ID 255", to keep long values out of the
    // output.
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value.size()));
    const Response r = Run(RequestKind::kDataExtMod, [&](Request& rq) {
      rq.fields().Set("OwnerID", "0").Set("DataExtName", c.field);
      rq.fields().SetInt("ListDataExtType", values::kListDataExtCustomer);
      rq.fields().SetRef("ListObjRef", "Corner Cafe");
      rq.fields().Set("DataExtValue", c.value);
    });
    EXPECT_EQ(r.status_code(), c.status) << r.status_message();
  }
  // The refused values left the accepted ones in place.
  Response q = Run(RequestKind::kCustomerQuery, [&](Request& rq) {
    rq.fields().Add("FullName", "Corner Cafe").Add("OwnerID", "0");
  });
  ASSERT_TRUE(q.list());
  std::vector<std::string> kept;
  for (const Record* ext : q.list()->front().Items("DataExtRet")) {
    // substr stops at the end of a short value, so 255 sevens shrink to 777 while 42 stays whole.
    kept.push_back(*ext->Get("DataExtName") + "=" + ext->Get("DataExtValue")->substr(0, 3));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"Broker ID=777", "Count=42"}));
}

}  // namespace
}  // namespace sim::tessaro::test
