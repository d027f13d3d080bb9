// SetupForm: the per-company set-up window. The user enters the gateway credentials, the module
// password, the three default accounts, the check-reader settings, the log folder and the option
// flags; "Update" checks the entries (against the gateway too), writes every value into the
// company's settings in a fixed order (credentials enciphered), records the machine token once,
// makes sure the accounting application has the stored-record field for customers and vendors,
// creates the default log folder and closes.
//
// The form is bound to one company: its hidden CompanyName box holds the company key. The menu
// dispatcher loads it, puts the key into CompanyName, fills the controls from the stored settings
// (building the three account lists first) and shows it modeless.
//
// What the form shows depends on the build's brand, gateway kind and version; SetContext puts
// other values in place (tests) before the form is first touched. The gateway environment and
// the adapter list are seams of the same context.
//
// One instance per forms runtime (Runtime::Get<SetupForm>()); user-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "app/shell/app_error.h"
#include "app/shell/gateway_profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"
#include "platform/ui/tab_control.h"

namespace a_PaymentFunctions {
class GatewayEnvironment;
}
namespace platform::devices {
class AdapterSource;
}

// What the set-up form takes from the build and the machine.
struct SetupFormContext {
  std::string brand;         // a_GlobalFunctions::BrandName
  kj::GatewayKind gateway_kind = kj::GatewayKind::kOl;
  std::string version;       // a_GlobalFunctions::AppVersion
  // Not owned; nullptr: the program's own (HTTPS to the gateway hosts, the machine's adapters).
  a_PaymentFunctions::GatewayEnvironment* gateway = nullptr;
  platform::devices::AdapterSource* adapters = nullptr;

  // This build's brand, its gateway kind and version.
  static SetupFormContext FromBuild();
  // Another brand (and the gateway kind that brand gets) and version.
  static SetupFormContext For(const std::string& brand, const std::string& version);
};

// What the log-folder step reports for `failure`: a folder that is not there, in whatever words
// its maker put it, gets the hint to choose another folder.
std::string LogFolderFailureMessage(const kj::AppError& failure);

class SetupForm : public platform::ui::Form {
 public:
  explicit SetupForm(platform::ui::Runtime& rt);
  ~SetupForm() override;

  // Takes effect at the next load.
  void SetContext(SetupFormContext context);
  const SetupFormContext& context() const { return context_; }

  // --- Procedures the opener calls ---
  void BuildAssetAccountDropDown();
  void BuildARDropDown();
  void BuildBankAccountDropDown();

  // --- Procedures of the Update ---
  // The SOAP credential check of the four credential boxes; true only when the gateway confirms.
  bool ValidateGatewayCredentials();
  void CheckAndAddVaultField();
  // "SUCCESS", or "" after a reported failure.
  std::string SetupLogDirectory();

  // Puts a log folder (as stored, or as chosen) into the LogDir label, which shows it as a
  // native path; Update stores it in the form it was given while the label still shows it.
  void ShowLogDir(const std::string& folder);

  // --- Controls ---
  platform::ui::TextBox CompanyName{this, "CompanyName"};
  platform::ui::Label Label1{this, "Label1"};
  platform::ui::CommandButton UpdateButton{this, "UpdateButton"};
  platform::ui::TabControl SSTab1{this, "SSTab1"};
  platform::ui::Image KestrunOrvalisLogo{this, "KestrunOrvalisLogo"};
  platform::ui::Image VantorLogo{this, "VantorLogo"};
  platform::ui::Image TelmLogo{this, "TelmLogo"};
  platform::ui::Image CindralLogo{this, "CindralLogo"};
  platform::ui::Image OstrelLogo{this, "OstrelLogo"};
  platform::ui::Image Image1{this, "Image1"};
  platform::ui::Image Image2{this, "Image2"};

  // Tab "Credentials".
  platform::ui::Label Label5{this, "Label5"};
  platform::ui::ControlArray<platform::ui::OptionButton> CredentialType{
      this, "CredentialType", {0, 1}};
  platform::ui::Frame MainCredentials{this, "MainCredentials"};
  platform::ui::Label Label3{this, "Label3"};
  platform::ui::TextBox Username{this, "Username"};
  platform::ui::Label Label2{this, "Label2"};
  platform::ui::ControlArray<platform::ui::TextBox> Password{this, "Password", {0}};
  platform::ui::Label Label4{this, "Label4"};
  platform::ui::ControlArray<platform::ui::TextBox> Password2{this, "Password2", {0}};
  platform::ui::Label QVZ_SecretyKeyLabel{this, "QVZ_SecretyKeyLabel"};
  platform::ui::ControlArray<platform::ui::TextBox> QVZ_SecretKey{this, "QVZ_SecretKey", {0}};
  platform::ui::Label QVZAccountNumberLabel{this, "QVZAccountNumberLabel"};
  platform::ui::TextBox QVZAccountNumber{this, "QVZAccountNumber"};
  platform::ui::Label MerchantTypeLabel{this, "MerchantTypeLabel"};
  platform::ui::ComboBox MerchantType{this, "MerchantType"};
  platform::ui::Label MerchantIDLabel{this, "MerchantIDLabel"};
  platform::ui::TextBox MerchantID{this, "MerchantID"};
  platform::ui::Label LocationIDLabel{this, "LocationIDLabel"};
  platform::ui::TextBox LocationID{this, "LocationID"};
  platform::ui::Frame HLCBCredentials{this, "HLCBCredentials"};
  platform::ui::Label Label8{this, "Label8"};
  platform::ui::ControlArray<platform::ui::TextBox> ZTStoreID{this, "ZTStoreID", {0}};
  platform::ui::Label Label7{this, "Label7"};
  platform::ui::Label Label9{this, "Label9"};
  platform::ui::ControlArray<platform::ui::TextBox> ZTStoreKey{this, "ZTStoreKey", {0, 1}};
  platform::ui::Label Label10{this, "Label10"};
  platform::ui::ControlArray<platform::ui::TextBox> ZTMerchantID{this, "ZTMerchantID", {0}};
  platform::ui::Label Label11{this, "Label11"};
  platform::ui::ControlArray<platform::ui::TextBox> ZTLocationID{this, "ZTLocationID", {0}};

  // Tab "Settings".
  platform::ui::CheckBox LogErrors{this, "LogErrors"};
  platform::ui::CheckBox verboselog{this, "verboselog"};
  platform::ui::Label Label6{this, "Label6"};
  platform::ui::Label LogDir{this, "LogDir"};
  platform::ui::CommandButton BrowseForLogDir{this, "BrowseForLogDir"};
  platform::ui::CommandButton SetDefaultLogPath{this, "SetDefaultLogPath"};
  platform::ui::CheckBox WriteInvoice{this, "WriteInvoice"};
  platform::ui::CheckBox WriteDescMemo{this, "WriteDescMemo"};
  platform::ui::CheckBox MarkEmailBatch{this, "MarkEmailBatch"};
  platform::ui::CheckBox cbMagtekFlash{this, "cbMagtekFlash"};
  platform::ui::CheckBox cbEncrypted{this, "cbEncrypted"};
  platform::ui::Frame CheckReaders{this, "CheckReaders"};
  platform::ui::Label CheckReaderLabel{this, "CheckReaderLabel"};
  platform::ui::ComboBox CheckReader{this, "CheckReader"};
  platform::ui::Label ConnectionTypeLabel{this, "ConnectionTypeLabel"};
  platform::ui::ComboBox ConnectionType{this, "ConnectionType"};
  platform::ui::CheckBox FrankChecks{this, "FrankChecks"};

  // Tab "Accounts".
  platform::ui::Label Label12{this, "Label12"};
  platform::ui::ComboBox BankAccountList{this, "BankAccountList"};
  platform::ui::Label ARLabel{this, "ARLabel"};
  platform::ui::ComboBox ARList{this, "ARList"};
  platform::ui::Label Label13{this, "Label13"};
  platform::ui::ComboBox AssetAccountList{this, "AssetAccountList"};

  // Tab "Security".
  platform::ui::CheckBox PWProtect{this, "PWProtect"};
  platform::ui::Label Label14{this, "Label14"};
  platform::ui::ControlArray<platform::ui::TextBox> ModulePW1{this, "ModulePW1", {0}};
  platform::ui::Label Label15{this, "Label15"};
  platform::ui::ControlArray<platform::ui::TextBox> ModulePW2{this, "ModulePW2", {0}};

 protected:
  void Form_Load() override;

 private:
  void Design();
  void UpdateButton_Click();
  void BrowseForLogDir_Click();
  void SetDefaultLogPath_Click();
  void CredentialType_Click(int index);
  void WriteDescMemo_Click();
  void WriteInvoice_Click();
  // Writes the 26 settings in their order (MachineKey only when none is stored).
  void WriteSettings(const std::string& company);
  a_PaymentFunctions::GatewayEnvironment& Gateway();
  platform::devices::AdapterSource& Adapters();
  std::string Title() const;
  // The LogDir setting for what the label shows (see ShowLogDir).
  std::string StoredLogDir() const;

  SetupFormContext context_;
  std::string log_dir_;  // the folder last given to ShowLogDir, in the form it was given
  std::unique_ptr<a_PaymentFunctions::GatewayEnvironment> own_gateway_;
  std::unique_ptr<platform::devices::AdapterSource> own_adapters_;
};
