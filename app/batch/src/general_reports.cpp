#include "app/batch/general_reports.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>

#include "app/engine/list_session.h"
#include "app/payments/regional.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "platform/sdk/schema.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"
#include "platform/win/known_folders.h"
#include "report_logos.h"

namespace ui = platform::ui;
namespace sdk = platform::sdk;
namespace fs = std::filesystem;

namespace kj::batch {
namespace {

std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The US short date: month/day/year without leading zeros.
std::string ShortDate(const std::optional<std::chrono::year_month_day>& d) {
  if (!d) return {};
  return std::to_string(static_cast<unsigned>(d->month())) + "/" +
         std::to_string(static_cast<unsigned>(d->day())) + "/" +
         std::to_string(static_cast<int>(d->year()));
}

std::string Plain(std::int64_t cents) { return regional::PlainNumber(cents); }

}  // namespace

std::string SafeFileNamePart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool refused = u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' ||
                         c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    out += refused ? '_' : c;
  }
  // No ".." anywhere, and no dot or blank at the end (the file system drops them).
  for (std::size_t at; (at = out.find("..")) != std::string::npos;) out.replace(at, 2, "_");
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
  return out;
}

std::string InvoicePaymentsFileName(std::string_view customer, const LogDateTime& t) {
  return "Kestrun, Inc._" + SafeFileNamePart(customer) + "_" + std::to_string(t.year) +
         TwoDigits(t.month) + TwoDigits(t.day) + "_" + TwoDigits(t.hour) + TwoDigits(t.minute) +
         TwoDigits(t.second) + ".csv";
}

std::vector<std::string> InvoicePaymentLines(std::string_view customer,
                                             const std::vector<sdk::Record>& invoices) {
  std::string name;
  for (const char c : customer) {
    if (c != ',') name += c;
  }
  std::vector<std::string> lines;
  for (const sdk::Record& invoice : invoices) {
    const auto ref = invoice.Get("RefNumber");
    if (!ref) continue;
    const std::int64_t applied = invoice.GetCents("AppliedAmount").value_or(0);
    const std::int64_t balance = invoice.GetCents("BalanceRemaining").value_or(0);
    const std::string head = name + "," + *ref + "," + ShortDate(invoice.GetDate("TxnDate")) + "," +
                             Plain(-applied + balance) + "," + Plain(balance) + ",";
    bool any = false;
    for (const sdk::Record* linked : invoice.Items("LinkedTxn")) {
      if (linked->GetInt("TxnType") != sdk::values::kLinkedReceivePayment) continue;
      any = true;
      lines.push_back(head + linked->Get("RefNumber").value_or("CHECK NUMBER NOT ON FILE") + "," +
                      Plain(-linked->GetCents("Amount").value_or(0)) + "," +
                      ShortDate(linked->GetDate("TxnDate")));
    }
    if (!any) lines.push_back(head + "," + Plain(-applied) + ",");
  }
  return lines;
}

}  // namespace kj::batch

namespace {

using K = ui::ControlKind;
using ui::Bounds;

// clang-format off
const ui::LayoutRow kGeneralReportsLayout[] = {
    {.control = "Label1", .kind = K::kLabel, .caption = "SelectCustomer", .at = Bounds{120, 960, 1500, 255}},
    {.control = "CustomerList", .kind = K::kComboBox, .at = Bounds{1680, 900, 3600, 315}},
    {.control = "RunInvoicePayments", .kind = K::kCommandButton, .caption = "Invoice Payment Report", .at = Bounds{1680, 1380, 2400, 375}},
};
// clang-format on

}  // namespace

GeneralReports::GeneralReports(ui::Runtime& runtime)
    : Form(runtime, "GeneralReports"), brand(a_GlobalFunctions::BrandName()) {
  Move(0, 0, 5700, 2400);
  SetBackColor(ui::vbWhite);
  CustomerList.SetSorted(true);
  ui::ApplyLayout(*this, kj::batch::kReportLogoLayout);
  ui::ApplyLayout(*this, kGeneralReportsLayout);
  RunInvoicePayments.OnClick = [this] { RunInvoicePayments_Click(); };
}

void GeneralReports::Form_Load() {
  kj::BrandLogos{KestrunOrvalisLogo, VantorLogo,   TelmLogo,    CindralLogo,
                 OstrelLogo,         OtherLogo[0], OtherLogo[1]}
      .ShowFor(brand);
  SetCaption(brand + " KJ.");
  BuildCustomerDropDown();
}

void GeneralReports::BuildCustomerDropDown() {
  try {
    const sdk::MsgSetResponse rs = kj::engine::RunInOwnSession([](sdk::MsgSetRequest& set) {
      set.Append(sdk::RequestKind::kCustomerQuery).fields().Add("IncludeRetElement", "FullName");
    });
    CustomerList.Clear();
    CustomerList.AddItem("");
    if (const std::vector<sdk::Record>* customers = rs.at(0).list()) {
      for (const sdk::Record& c : *customers) {
        if (auto name = c.Get("FullName")) CustomerList.AddItem(*name);
      }
    }
  } catch (...) {
    kj::ReportHandledError("GeneralReports", "BuildCustomerDropDown", "", std::current_exception());
  }
}

std::string GeneralReports::RunInvoicePayments_Click() {
  std::string written;
  try {
    const std::string customer = CustomerList.Text();
    const fs::path file = platform::win::ToNativePath(a_GlobalFunctions::DefaultLogDir()) /
                          kj::batch::InvoicePaymentsFileName(customer, kj::LogNow());
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << kj::batch::kInvoicePaymentsHeader << "\r\n";
      if (!out.flush()) throw kj::AppError(75, "GeneralReports", "Path/File access error");
    }
    if (!customer.empty()) {
      const sdk::MsgSetResponse rs = kj::engine::RunInOwnSession([&](sdk::MsgSetRequest& set) {
        sdk::Record& q = set.Append(sdk::RequestKind::kInvoiceQuery).fields();
        q.Child("EntityFilter").Add("FullName", customer);
        q.SetInt("PaidStatus", sdk::values::kPaidAll);
        q.SetBool("IncludeLinkedTxns", true);
      });
      if (const std::vector<sdk::Record>* invoices = rs.at(0).list()) {
        // Each line is appended on its own, so a report cut short keeps what it wrote.
        for (const std::string& line : kj::batch::InvoicePaymentLines(customer, *invoices)) {
          std::ofstream out(file, std::ios::binary | std::ios::app);
          out << line << "\r\n";
          if (!out.flush()) throw kj::AppError(75, "GeneralReports", "Path/File access error");
        }
      }
    }
    written = file.string();
  } catch (...) {
    kj::ReportHandledError("GeneralReports", "RunInvoicePayments_Click", "",
                           std::current_exception());
    return {};
  }
  runtime().MsgBox("Report Complete", ui::vbOKOnly, brand + " KJ");
  return written;
}
