#include "app/paymentform/customer_sale_form.h"

#include <exception>
#include <initializer_list>
#include <utility>

#include "app/accounting/customer_lookups.h"
#include "app/paymentform/sale_layout.h"
#include "app/payments/exchange.h"
#include "app/payments/regional.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "app/shell/forms/payment_layout.h"
#include "app/shell/forms/type_ahead.h"
#include "app/sidedb/side_database.h"
#include "platform/ui/runtime.h"

namespace kj::forms {

namespace ui = platform::ui;
namespace engine = kj::engine;

namespace {

// The program's gateway services with the window's build: the kind that wrote the request also
// reads the reply and names the stored-record line of the result box.
class WindowEnvironment : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  WindowEnvironment(a_PaymentFunctions::GatewayEnvironment& target, kj::GatewayKind kind)
      : GatewayEnvironmentWrapper(target), kind_(kind) {}
  kj::GatewayKind GatewayKind() override { return kind_; }

 private:
  kj::GatewayKind kind_;
};

}  // namespace

CustomerSaleForm::CustomerSaleForm(ui::Runtime& runtime, std::string name, const char* object)
    : SalePaymentForm(runtime, std::move(name), object),
      build{a_GlobalFunctions::BrandName(), a_GlobalFunctions::GatewayKind()} {}

// --- Design and events ---

void CustomerSaleForm::LayOut(std::span<const ui::LayoutRow> own,
                              std::span<const ui::LayoutRow> contact,
                              std::span<const ui::LayoutRow> foot) {
  using kj::layout::AddressFrame;
  using kj::layout::AddressFrameKind;
  ui::ApplyLayout(*this, SaleAreaLayout());
  ui::ApplyLayout(*this, own);
  ui::ApplyLayout(*this, AddressFrame(AddressFrameKind::kBilling, ui::Bounds{6480, 2040, 6975, 2655}));
  ui::ApplyLayout(*this, contact);
  ui::ApplyLayout(*this, AddressFrame(AddressFrameKind::kShipping, ui::Bounds{6480, 5160, 6975, 2295}));
  ui::ApplyLayout(*this, foot);
  TakeLayoutOrder();
}

void CustomerSaleForm::WireSaleEvents(std::initializer_list<ui::ComboBox*> more) {
  const auto type_ahead = [](ui::ComboBox* list) {
    list->OnKeyPress = [list](int& key) { kj::AutoCompleteDropDown(*list, key); };
  };
  for (ui::ComboBox* list : {&CustomerList, &PaymentMethods, &ItemList, &OpenInvoices,
                             &SalesReceipts, &ARList, &AccountList}) {
    type_ahead(list);
  }
  for (ui::ComboBox* list : more) type_ahead(list);
  CustomerList.OnClick = [this] { CustomerList_Click(); };
  OpenInvoices.OnClick = [this] { PopulateInvoiceData(OpenInvoices.Text()); };
  SalesReceipts.OnClick = [this] { PopulateSalesReceiptData(SalesReceipts.Text()); };
  ApplyMethod.ForEach(
      [this](int, ui::OptionButton& b) { b.OnClick = [this] { ApplyMethod_Click(); }; });
  CreateNewCustomer.OnClick = [this] { ApplyMethod_Click(); };
}

void CustomerSaleForm::CustomerList_Click() {
  const std::string customer = CustomerList.Text();
  PopulateCustomerData(customer);
  RefillListForApplyMethod(customer);
  const std::string id = VaultID.Text();
  AddToVault.SetValue(!id.empty() && kj::IsNumericText(id) ? ui::vbUnchecked : ui::vbChecked);
  HideShow();
}

// --- Field visibility and reset ---

void CustomerSaleForm::ShowApplyFields() {
  const int method = ChosenApplyMethod();
  const auto show = [](bool visible, std::initializer_list<ui::Control*> controls) {
    for (ui::Control* c : controls) c->SetVisible(visible);
  };
  show(method == kApplySpecificInvoice, {&OpenInvoices, &InvoicesLabel});
  show(method == kApplyExistingReceipt, {&SalesReceipts, &SRLabel});
  show(method == kApplyNewSalesReceipt, {&ItemList, &ItemLabel});
  show(method != kApplyOpenInvoices, {&InvReq});
  show(method == kApplySpecificInvoice || method == kApplyOpenInvoices,
       {&TotalDue, &Total_Due_Label, &ARLabel, &ARList});
  if (method == kApplyNewSalesReceipt) {
    CreateNewCustomer.SetVisible(true);
  } else {
    CreateNewCustomer.SetVisible(false);
    CreateNewCustomer.SetValue(ui::vbUnchecked);  // a change raises its click
    NewCustName.SetVisible(false);
    NewCustName.SetText("");
  }
}

void CustomerSaleForm::ClearSaleBoxes() {
  UpdateCustRecord.SetValue(ui::vbUnchecked);
  for (ui::TextBox* box : {&Amount, &TotalDue, &Billing_Address1, &Billing_Address2, &Billing_City,
                           &Billing_State, &Billing_Zip, &Billing_Country, &Billing_Company,
                           &Shipping_Company, &Billing_FirstName, &Shipping_FirstName,
                           &Billing_LastName, &Shipping_LastName, &Shipping_Address1,
                           &Shipping_Address2, &Shipping_City, &Shipping_State, &Shipping_Zip,
                           &Shipping_Country, &Billing_Phone, &Billing_EMail}) {
    box->SetText("");
  }
  OpenInvoices.Clear();
  SalesReceipts.Clear();
  ItemList.Clear();
}

std::vector<std::function<void()>> CustomerSaleForm::ResetSteps(
    std::vector<std::function<void()>> more) {
  std::vector<std::function<void()>> steps{[this] { ClearForm(); },
                                           [this] { AddToVault.SetValue(ui::vbUnchecked); }};
  for (auto& step : more) steps.push_back(std::move(step));
  steps.insert(steps.end(), {[this] { BuildCustomerDropDown(); },
                             [this] { BuildPaymentTypeDropDown(); },
                             [this] { BuildARDropDown(); }, [this] { BuildAccountDropDown(); },
                             [this] { HideShow(); }, [this] { Show(ui::vbModeless); }});
  return steps;
}

// --- Entries ---

engine::ApplyMethod CustomerSaleForm::ChosenApply() const {
  switch (ChosenApplyMethod()) {
    case kApplySpecificInvoice: return engine::ApplyMethod::kSpecificInvoice;
    case kApplyNewSalesReceipt: return engine::ApplyMethod::kNewSalesReceipt;
    case kApplyExistingReceipt: return engine::ApplyMethod::kExistingReceipt;
    default: return engine::ApplyMethod::kOpenInvoices;
  }
}

std::string CustomerSaleForm::PayerName() const {
  return CreateNewCustomer.Checked() ? NewCustName.Text() : CustomerList.Text();
}

void CustomerSaleForm::FillSaleEntries(engine::PaymentEntries& e) const {
  e.amount_cents = kj::regional::ParseAmount(Amount.Text()).cents;
  e.description = OrderDescription.Text();
  const engine::CustomerBoxes boxes = CustomerBoxesNow();
  e.billing = boxes.billing;
  e.shipping = boxes.shipping;
  e.order_id = sale_reference_.For(
      {ChosenApply(), OpenInvoices.Text(), SalesReceipts.Text(), "", "", "", ""},
      CompanyName.Text(), PayerName(), e.amount_cents);
}

std::string CustomerSaleForm::ValidateClick() {
  return CheckEntries([&] {
    SaleEntries s;
    s.customer = ChosenCustomer();
    s.apply = {ChosenApply(), OpenInvoices.Text(), TotalDue.Text(), ItemList.Text(),
               SalesReceipts.Text()};
    s.amount_text = Amount.Text();
    s.billing = CustomerBoxesNow().billing;
    for (const TypedEntry& t : TypedEntries()) {
      s.gateway_entries.push_back({t.caption, t.element, t.box->Text()});
    }
    AppendPartyEntries(s.gateway_entries);
    const SaleCheck v = CheckSaleEntries(s);
    if (v.amount) Amount.SetText(kj::regional::Number2(*v.amount));
    return v.problems;
  });
}

// --- Process buttons ---

void CustomerSaleForm::ProcessClick(bool close_after, const std::function<void()>& before,
                                    const std::function<void(bool)>& process) {
  const std::string company = CompanyName.Text();
  try {
    if (before) before();
    const std::string problems = ValidateClick();
    if (!EntriesPass(problems, build.brand)) return;
    if (a_PaymentFunctions::IsCustomerRecordLocked(PayerName(), company, false)) return;
    process(close_after);
  } catch (...) {
    // "Process and Close" reports like "Process and New": the program goes on.
    kj::ReportHandledError(object(), close_after ? "Command1_Click" : "Command2_Click", company,
                           std::current_exception());
  }
}

engine::CustomerSale CustomerSaleForm::SaleNow(std::string fragment,
                                               engine::PaymentEntries entries) const {
  engine::CustomerSale s;
  s.company = CompanyName.Text();
  s.fragment = std::move(fragment);
  s.create_new_customer = CreateNewCustomer.Checked();
  s.update_cust_record = UpdateCustRecord.Checked();
  s.add_to_vault = AddToVault.Checked();
  s.customer_name = PayerName();
  s.posting = {ChosenApply(),         OpenInvoices.Text(), SalesReceipts.Text(), ItemList.Text(),
               PaymentMethods.Text(), ARList.Text(),       AccountList.Text()};
  s.entries = std::move(entries);
  s.shown = shown_;
  s.reference = &sale_reference_;
  return s;
}

engine::SubmitOutcome CustomerSaleForm::SubmitSale(const engine::CustomerSaleRules& rules,
                                                   engine::CustomerSale& sale,
                                                   engine::CustomerSaleWindow& window,
                                                   bool close_after, const engine::SendStep& send) {
  a_PaymentFunctions::ProgramGatewayEnvironment program(gateway_timeouts);
  WindowEnvironment env(program, build.gateway_kind);
  return engine::SubmitCustomerSale(env, kj::sidedb::ProgramSideDatabase(), build.brand, rules,
                                    sale, window, close_after, send);
}

}  // namespace kj::forms
