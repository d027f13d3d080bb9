// Manual linking: the record list GatewaySyncManualList (every imported sale, offline sale,
// capture, refund and credit of gatewaydata, one grid row each) and the review window
// GatewaySyncManual, where the user gives one record its customer, posting kind, payment method
// and item, or skips it. The choices are stored in the record's review columns of gatewaydata,
// and with the kept review (app/sidedb/kept_review.h) in the same transaction, so a program
// stopped mid-review reopens it as it was; the list's Continue Sync takes the review over (held
// for posting, no longer kept), posts the reviewed records, then runs voids, returns and
// settlements. The list's Cancel only hides it: the review stays kept.
//
// Start Sync's manual branch (GatewaySyncForm) loads both, fills the review window's lists and
// the grid, and shows the list; nothing posts until Continue Sync. Every statement binds its
// values; the record id is bound as an integer.
//
// Forms live in the program's forms runtime; user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/sidedb/side_database.h"
#include "app/shell/gateway_profile.h"
#include "app/reconcile/sync_messages.h"
#include "app/shell/forms/branded_form.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grid.h"
#include "platform/ui/list_controls.h"

namespace a_PaymentFunctions {
class GatewayEnvironment;
}
namespace kj::ledger {
class ChargeLedger;
}
namespace kj::reconcile {
class Posting;
}
namespace platform::db {
class Database;
class RecordSet;
}  // namespace platform::db

class GatewaySyncManual : public kj::forms::BrandedForm {
 public:
  explicit GatewaySyncManual(platform::ui::Runtime& runtime);

  std::string brand;
  // The side database of the run (the program's unless the opener names another).
  void UseSide(const kj::sidedb::SideDatabase* side) { side_ = side; }

  platform::ui::Label TransactionID{this, "TransactionID"};
  platform::ui::Label Amount_Label{this, "Amount_Label"};
  platform::ui::Label OrderDescription_Label{this, "OrderDescription_Label"};
  platform::ui::Label ReqMessage{this, "ReqMessage"};
  platform::ui::ControlArray<platform::ui::OptionButton> CustomerType{this, "CustomerType", {0, 1}};
  platform::ui::ComboBox CustomerList{this, "CustomerList"};
  platform::ui::Label CreditNotice{this, "CreditNotice"};
  platform::ui::Frame ApplyFrame{this, "ApplyFrame"};
  platform::ui::ControlArray<platform::ui::OptionButton> ApplyMethod{this, "ApplyMethod", {0, 1, 2}};
  platform::ui::Label ItemLabel{this, "ItemLabel"};
  platform::ui::ComboBox ItemList{this, "ItemList"};
  platform::ui::Label InvReq{this, "InvReq"};
  platform::ui::Label PMLabel{this, "PMLabel"};
  platform::ui::ComboBox PaymentMethods{this, "PaymentMethods"};
  platform::ui::Label Req{this, "Req"};
  platform::ui::CheckBox Skip{this, "Skip"};
  platform::ui::Frame Frame1{this, "Frame1"};
  platform::ui::ControlArray<platform::ui::OptionButton> AddressShow{this, "AddressShow", {0, 1}};
  platform::ui::Frame BillingFrame{this, "BillingFrame"};
  platform::ui::Frame ShippingFrame{this, "ShippingFrame"};
  platform::ui::TextBox Billing_FirstName{this, "Billing_FirstName"};
  platform::ui::TextBox Billing_LastName{this, "Billing_LastName"};
  platform::ui::TextBox Billing_Company{this, "Billing_Company"};
  platform::ui::TextBox Billing_Address1{this, "Billing_Address1"};
  platform::ui::TextBox Billing_Address2{this, "Billing_Address2"};
  platform::ui::TextBox Billing_City{this, "Billing_City"};
  platform::ui::TextBox Billing_State{this, "Billing_State"};
  platform::ui::TextBox Billing_Zip{this, "Billing_Zip"};
  platform::ui::TextBox Billing_Country{this, "Billing_Country"};
  platform::ui::TextBox Shipping_FirstName{this, "Shipping_FirstName"};
  platform::ui::TextBox Shipping_LastName{this, "Shipping_LastName"};
  platform::ui::TextBox Shipping_Company{this, "Shipping_Company"};
  platform::ui::TextBox Shipping_Address1{this, "Shipping_Address1"};
  platform::ui::TextBox Shipping_Address2{this, "Shipping_Address2"};
  platform::ui::TextBox Shipping_City{this, "Shipping_City"};
  platform::ui::TextBox Shipping_State{this, "Shipping_State"};
  platform::ui::TextBox Shipping_Zip{this, "Shipping_Zip"};
  platform::ui::TextBox Shipping_Country{this, "Shipping_Country"};
  platform::ui::TextBox Billing_Phone{this, "Billing_Phone"};
  platform::ui::TextBox Billing_EMail{this, "Billing_EMail"};
  // The captions of the address boxes, in the boxes' order, and of phone and e-mail.
  platform::ui::ControlArray<platform::ui::Label> BillingLabel{
      this, "BillingLabel", {0, 1, 2, 3, 4, 5, 6, 7, 8}};
  platform::ui::ControlArray<platform::ui::Label> ShippingLabel{
      this, "ShippingLabel", {0, 1, 2, 3, 4, 5, 6, 7, 8}};
  platform::ui::Label PhoneLabel{this, "PhoneLabel"};
  platform::ui::Label EMailLabel{this, "EMailLabel"};
  platform::ui::CommandButton Command1{this, "Command1"};
  platform::ui::CommandButton Command2{this, "Command2"};
  platform::ui::CommandButton Cancelbutton{this, "Cancelbutton"};
  platform::ui::TextBox RowNum{this, "RowNum"};
  platform::ui::TextBox RecordID{this, "RecordID"};
  platform::ui::TextBox XMLTEST{this, "XMLTEST"};

  void ClearForm();
  void LoadRecordDetail(const std::string& record_id, const std::string& row);
  std::string ValidateClick();
  // Throws on a refused statement: the calling button reports it and stops.
  void SaveChanges();
  void UpdateGrid(const std::string& row, const std::string& record_id);
  void HideShow();

  void BuildCustomerDropDown(const std::string& company);
  void BuildPaymentTypeDropDown();
  void BuildItemListDropDown();

 protected:
  void Form_Load() override;

 private:
  void Done_Click();
  void Move_Click(int step, const char* procedure);
  void AddressShow_Click();
  kj::sidedb::SideDatabase Side() const;

  const kj::sidedb::SideDatabase* side_ = nullptr;
};

class GatewaySyncManualList : public kj::forms::BrandedForm {
 public:
  explicit GatewaySyncManualList(platform::ui::Runtime& runtime);

  std::string brand;
  // What the posting run reaches beyond the forms: the side database, messages, kind and
  // gateway (the program's own where null or empty), and the run's charge ledger (without one,
  // Continue Sync posts nothing and reports it). The gateway's list is read into the ledger
  // before the review is posted, as every run reads it.
  void UseServices(const kj::sidedb::SideDatabase* side, kj::reconcile::SyncMessages* messages,
                   std::optional<kj::GatewayKind> kind, kj::ledger::ChargeLedger& ledger,
                   a_PaymentFunctions::GatewayEnvironment* gateway = nullptr) {
    side_ = side;
    messages_ = messages;
    kind_ = kind;
    ledger_ = &ledger;
    gateway_ = gateway;
  }

  static constexpr int kColApplyTo = 12;
  static constexpr int kColKJName = 13;
  static constexpr int kColNewCust = 14;
  static constexpr int kColId = 15;

  platform::ui::Label Label1{this, "Label1"};
  platform::ui::Grid BatchGrid{this, "BatchGrid"};
  platform::ui::Label NoRecords{this, "NoRecords"};
  platform::ui::CommandButton Close{this, "Close"};
  platform::ui::CommandButton RunSync{this, "RunSync"};

  void FillGrid(const std::string& company);
  void SetHeadings();
  void GoToRecordDetail(int row);

 protected:
  void Form_Load() override;

 private:
  void BatchGrid_Click();
  // Continue Sync: the person's review held (HoldTheReview), each reviewed record posted
  // (PostOneRecord), then the voids, settlements and the end of the run (FinishRun: false when
  // the accounting application went away, which the caller reports).
  struct ContinueSync;
  void RunSync_Click();
  void HoldTheReview(platform::db::Database& data);
  void PostOneRecord(const platform::db::RecordSet& r, ContinueSync& run);
  bool FinishRun(kj::reconcile::Posting& posting, platform::db::Database& data,
                 std::int64_t batch_id, const std::string& company,
                 kj::reconcile::SyncMessages& messages);
  kj::sidedb::SideDatabase Side() const;

  const kj::sidedb::SideDatabase* side_ = nullptr;
  kj::reconcile::SyncMessages* messages_ = nullptr;
  std::optional<kj::GatewayKind> kind_;
  kj::ledger::ChargeLedger* ledger_ = nullptr;
  a_PaymentFunctions::GatewayEnvironment* gateway_ = nullptr;
};
