// The invoice-payments report (form GeneralReports): for one customer, a CSV of the customer's
// invoices and the received payments applied to each, written to the default log folder.
//
// The customer's name is part of the file name; it is made safe for one (path separators, "..",
// characters the file system refuses and trailing dots or blanks become "_"), so a name can
// never move the report out of the folder.
//
// Forms live in the program's forms runtime; user-interface thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/shell/log_format.h"
#include "platform/sdk/record.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"

namespace kj::batch {

inline constexpr std::string_view kInvoicePaymentsHeader =
    "Customer Name, Invoice, Invoice Date, Invoice Amount, Balance, Check Number, Applied "
    "Amount, Payment Date";

// `text` with everything a file name may not hold replaced by "_"; commas are kept.
std::string SafeFileNamePart(std::string_view text);

// "Kestrun, Inc._<customer>_<yyyymmdd>_<hhmmss>.csv".
std::string InvoicePaymentsFileName(std::string_view customer, const LogDateTime& t);

// The report's lines (without CR LF) for the invoices of one query reply, in reply order.
std::vector<std::string> InvoicePaymentLines(std::string_view customer,
                                             const std::vector<platform::sdk::Record>& invoices);

}  // namespace kj::batch

class GeneralReports : public platform::ui::Form {
 public:
  explicit GeneralReports(platform::ui::Runtime& runtime);

  std::string brand;

  platform::ui::Image KestrunOrvalisLogo{this, "KestrunOrvalisLogo"};
  platform::ui::Image VantorLogo{this, "VantorLogo"};
  platform::ui::Image TelmLogo{this, "TelmLogo"};
  platform::ui::Image CindralLogo{this, "CindralLogo"};
  platform::ui::Image OstrelLogo{this, "OstrelLogo"};
  platform::ui::ControlArray<platform::ui::Image> OtherLogo{this, "OtherLogo", {0, 1}};
  platform::ui::Label Label1{this, "Label1"};
  platform::ui::ComboBox CustomerList{this, "CustomerList"};
  platform::ui::CommandButton RunInvoicePayments{this, "RunInvoicePayments"};

  void BuildCustomerDropDown();
  // Writes the report; answers the native path of the file written (empty on failure).
  std::string RunInvoicePayments_Click();

 protected:
  void Form_Load() override;
};
