// The card-swipe window: its design, load and unload, event handlers, field visibility and
// reset. List builders and reads: swipe_lists.cpp; the card reader: swipe_reader.cpp.
#include "app/swipe/swipe_form.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string_view>

#include "app/paymentform/sale_layout.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/payment_layout.h"
#include "app/shell/text_helpers.h"
#include "platform/devices/input_card_reader.h"
#include "platform/devices/simulated_card_reader.h"
#include "platform/win/message_queue.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"

namespace ui = platform::ui;

namespace {

constexpr char kObject[] = "SwipeForm";


using K = ui::ControlKind;
using ui::Bounds;

using kj::layout::Field;
using kj::layout::FieldCaption;
using kj::layout::kBoxFont;
using kj::layout::kFieldFont;
using kj::layout::kFrameFont;
using kj::layout::Logo;
using kj::layout::Star;

// A caption; `width` narrows it to end before the control beside it.
ui::LayoutRow Caption(std::string_view name, std::string_view text, int left, int top,
                      unsigned state = 0, int width = 0) {
  ui::LayoutRow row = FieldCaption(name, text, left, top, {}, state);
  if (width > 0) row.at->width = width;
  return row;
}

ui::LayoutRow List(std::string_view name, int left, int top, int width, unsigned state = 0) {
  return kj::layout::List(name, left, top, width, {}, state);
}

// The swipe window's buttons stand in one row at the foot.
ui::LayoutRow Button(std::string_view name, std::string_view caption, int left, unsigned state) {
  return kj::layout::Button(name, caption, left, 7560, state);
}

// clang-format off
const ui::LayoutRow kSwipeLayout[] = {
    // The track box (6135 twips, 5055 beside the flash reader's button) stands under its caption
    // so that it ends before the billing frame.
    Caption("SwipeDataLabel", "Track Data:", 240, 3570),
    Field("SwipeData", 240, 3840, 6135, {}, ui::kMasked | ui::kSensitive),
    {.control = "cmdSwipe", .kind = K::kCommandButton, .caption = "&Get Swipe",
     .at = Bounds{5400, 3795, 975, 375}, .state = ui::kHidden},
    // Shown only with the simulated reader: a card swiped from the window (the browser page).
    {.control = "cmdTestSwipe", .kind = K::kCommandButton, .caption = "Swipe Test Card",
     .at = Bounds{4560, 4500, 1575, 375}, .state = ui::kHidden},
    {.control = "PaymentType", .index = 0, .kind = K::kOptionButton, .caption = "Credit Card",
     .at = Bounds{240, 4200, 1455, 255}, .state = ui::kHidden | ui::kChosen},
    Caption("PMLabel", "Payment Method", 240, 4560),
    List("PaymentMethods", 1800, 4560, 2295, ui::kSorted),
    Star("Req", 1, 4140, 4560),
    Caption("CVVLabel", "CVV2", 240, 4920),
    Field("CVV", 1800, 4920, 735, {}, ui::kSensitive),
    Star("Req", 2, 2580, 4920),
    Caption("ExpDate_Label", "Exp Date (MMYY)", 3000, 4920, ui::kHidden),
    {.control = "ExpDate", .kind = K::kTextBox, .at = Bounds{4560, 4920, 735, 285},
     .state = ui::kHidden, .font = &kFieldFont, .max_length = 4},
    Star("ExpDateReq", -1, 5340, 4920, ui::kHidden),
    {.control = "AddToVault", .kind = K::kCheckBox,
     .caption = kj::forms::AddToVaultCaption(kj::StoredRecords::kVault),
     .at = Bounds{240, 5400, 5655, 615}, .font = &kBoxFont},
    {.control = "VaultIDLabel", .kind = K::kLabel, .caption = "Vault ID", .state = ui::kHidden},
    {.control = "VaultID", .kind = K::kTextBox, .state = ui::kHidden | ui::kLocked},
    {.control = "ARLabel", .kind = K::kLabel, .caption = "A/R Account",
     .at = Bounds{240, 6240, 1575, 255}, .font = &kBoxFont},
    List("ARList", 2760, 6240, 3135),
    {.control = "Label5", .kind = K::kLabel, .caption = "Asset Account to Deposit To",
     .at = Bounds{240, 6600, 2415, 255}, .font = &kBoxFont},
    List("AccountList", 2760, 6600, 3135),
};

// Under the billing frame.
const ui::LayoutRow kSwipeContact[] = {
    Caption("PhoneLabel", "Phone", 6480, 4800, 0, 675),
    Field("Billing_Phone", 7200, 4800, 2055),
    Caption("EMailLabel", "E-Mail", 9360, 4800, 0, 675),
    Field("Billing_EMail", 10080, 4800, 3255),
};

const ui::LayoutRow kSwipeFoot[] = {
    Field("Track1", 0, 0, 100, {}, ui::kHidden | ui::kSensitive),
    Field("Track2", 0, 0, 100, {}, ui::kHidden | ui::kSensitive),
    Field("Track3", 0, 0, 100, {}, ui::kHidden | ui::kSensitive),
    Button("Command1", "Process and Close", 240, 0),
    Button("Command2", "Process and New", 2160, ui::kDefault),
    Button("Cancelbutton", "Cancel", 4080, ui::kCancel),
};
// clang-format on

}  // namespace

SwipeForm::SwipeForm(ui::Runtime& runtime)
    : CustomerSaleForm(runtime, "SwipeForm", kObject),
      reader_(platform::devices::OpenCardReader(platform::devices::CardReaderChoiceFromEnvironment(
          [queue = platform::win::MessageQueue::ForCurrentThread()](std::function<void()> task) {
            queue->Post(std::move(task));
          }))) {
  Move(0, 0, 13575, 8220);
  SetBackColor(ui::vbWhite);
  LayOut(kSwipeLayout, kSwipeContact, kSwipeFoot);

  WireSaleEvents({});
  CompanyName.OnChange = [this] { CompanyName_Change(); };
  PaymentMethods.OnClick = [this] { PaymentMethods_Click(); };
  PaymentType.ForEach([this](int, ui::OptionButton& b) { b.OnClick = [this] { HideShow(); }; });
  Amount.OnGotFocus = [this] {
    Amount.SetSelStart(0);
    Amount.SetSelLength(static_cast<int>(Amount.Text().size()));
  };
  ExpDate.OnChange = [this] { ExpDate_Change(); };
  cmdSwipe.OnClick = [this] { cmdSwipe_Click(); };
  cmdTestSwipe.OnClick = [this] { cmdTestSwipe_Click(); };
  Cancelbutton.OnClick = [this] { Cancelbutton_Click(); };
  Command1.OnClick = [this] { ProcessClick(/*close_after=*/true); };
  Command2.OnClick = [this] { ProcessClick(/*close_after=*/false); };
  UseReader(reader_);
}

SwipeForm::~SwipeForm() {
  reader_->OnCardData = nullptr;
  reader_->OnReadError = nullptr;
}

void SwipeForm::UseReader(std::shared_ptr<platform::devices::CardReader> reader) {
  if (reader_ && reader_ != reader) {
    reader_->OnCardData = nullptr;
    reader_->OnReadError = nullptr;
  }
  reader_ = std::move(reader);
  reader_->OnCardData = [this] { HandleCardSwiped(); };
  reader_->OnReadError = [this] { HandleSwipeError(); };
}

void SwipeForm::Form_Load() {
  Handled("Form_Load", [&] {
    ShowBrandLogos(build.brand);
    AddToVault.SetCaption(
        kj::forms::AddToVaultCaption(kj::GatewayProfileOf(build.gateway_kind).stored_records));
    reader_->SetReaderOpen(true);
    Trace("After FormLoad");
    ClearForm();
    AddToVault.SetValue(ui::vbUnchecked);
    BuildCustomerDropDown();
    BuildPaymentTypeDropDown();
    BuildARDropDown();
    BuildAccountDropDown();
    HideShow();
    Trace("After FormLoad Drop Downs");
    SetVisible(true);
    runtime().DoEvents();
    Trace("After FormLoad DoEvents");
    Trace("After FormLoad Timer Stuff");
    runtime().DoEvents();
    Trace("After FormLoad More Do Events");
    SwipeData.SetText("");
  });
}

void SwipeForm::Form_Unload(int& /*cancel*/) {
  reader_->SetReaderOpen(false);
  capture_.Wipe();
}

// --- Events ---

void SwipeForm::PaymentMethods_Click() {
  const std::string method = PaymentMethods.Text();
  if (method == "Check" || method == "ACH" || method == "EFT" || method == "E-Check") {
    runtime().MsgBox("You cannot perform a Check or ACH transaction via Swipe", ui::vbOKOnly,
                     build.brand + " KJ");
    return;
  }
  PaymentType[0].SetValue(true);
}

void SwipeForm::ExpDate_Change() {
  std::string text = ExpDate.Text();
  std::erase(text, '/');
  std::erase(text, '-');
  if (text != ExpDate.Text()) ExpDate.SetText(text);
}

void SwipeForm::Cancelbutton_Click() { CancelAndUnload({&AddToVault}); }

// --- Field visibility ---

void SwipeForm::HideShow() {
  Handled("HideShow", [&] {
    Trace("Before HideShow");
    ShowApplyFields();
    for (ui::Control* c : std::initializer_list<ui::Control*>{&PaymentType[0], &AddToVault,
                                                              &PaymentMethods, &PMLabel, &Req[1]}) {
      c->SetVisible(true);
    }
    ShowCustomerChoice();
    Trace("After HideShow");
  });
}

// --- Reset ---

void SwipeForm::ClearForm() {
  Handled("ClearForm", [&] {
    ClearSaleBoxes();
    for (ui::TextBox* box :
         {&CVV, &OrderDescription, &VaultID, &SwipeData, &Track1, &Track2, &Track3, &ExpDate}) {
      box->SetText("");
    }
    PaymentMethods.SetText("");
    NewCustName.SetText("");
    // A cleared window holds no card data: the read goes with the entries.
    capture_.Wipe();
    shown_ = {};
    BuildARDropDown();
    BuildAccountDropDown();
  });
}

namespace kj::swipe {

void OpenSwipeForm(ui::Runtime& runtime, const std::string& company) {
  auto& f = runtime.Get<SwipeForm>();
  f.Show(ui::vbModeless);
  f.CompanyName.SetText(company);
  f.CustomerList.SetText("");
  f.PaymentMethods.SetText("");
  f.AddToVault.SetValue(ui::vbUnchecked);
  f.ClearForm();
}

}  // namespace kj::swipe
