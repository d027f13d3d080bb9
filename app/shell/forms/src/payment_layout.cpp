#include "app/shell/forms/payment_layout.h"

namespace kj::layout {

namespace ui = platform::ui;
using K = ui::ControlKind;
using ui::Bounds;

ui::LayoutRow Star(std::string_view name, int index, int left, int top, unsigned state) {
  return {.control = name, .index = index, .kind = K::kLabel, .caption = "*",
          .at = Bounds{left, top, 135, 255}, .state = state, .font = &kStarFont,
          .fore_color = ui::vbRed};
}

ui::LayoutRow FieldCaption(std::string_view name, std::string_view text, int left, int top,
                           std::string_view container, unsigned state) {
  return {.control = name, .kind = K::kLabel, .caption = text,
          .at = Bounds{left, top, 1575, 255}, .container = container, .state = state,
          .font = &kCaptionFont};
}

ui::LayoutRow Field(std::string_view name, int left, int top, int width,
                    std::string_view container, unsigned state) {
  return {.control = name, .kind = K::kTextBox, .at = Bounds{left, top, width, 285},
          .container = container, .state = state, .font = &kFieldFont};
}

ui::LayoutRow List(std::string_view name, int left, int top, int width,
                   std::string_view container, unsigned state, std::string_view text,
                   std::span<const std::string_view> items) {
  return {.control = name, .kind = K::kComboBox, .caption = text,
          .at = Bounds{left, top, width, 315}, .container = container, .state = state,
          .items = items};
}

ui::LayoutRow AddressBox(std::string_view name, std::string_view frame, int left, int top) {
  return Field(name, left, top, 2055, frame);
}

std::array<ui::LayoutRow, 1 + 2 * kAddressBoxes> AddressFrame(AddressFrameKind kind, Bounds at) {
  struct Names {
    std::string_view frame, caption, labels;
    std::array<std::string_view, kAddressBoxes> boxes;
  };
  static constexpr std::array<std::string_view, kAddressBoxes> kCaptions{
      "First Name", "Last Name", "Company", "Address 1", "Address 2",
      "City",       "State",     "Zip",     "Country"};
  static constexpr Names kBilling{"BillingFrame", "Billing Info", "BillingLabel",
                                  {"Billing_FirstName", "Billing_LastName", "Billing_Company",
                                   "Billing_Address1", "Billing_Address2", "Billing_City",
                                   "Billing_State", "Billing_Zip", "Billing_Country"}};
  static constexpr Names kShipping{"ShippingFrame", "Shipping Info", "ShippingLabel",
                                   {"Shipping_FirstName", "Shipping_LastName",
                                    "Shipping_Company", "Shipping_Address1", "Shipping_Address2",
                                    "Shipping_City", "Shipping_State", "Shipping_Zip",
                                    "Shipping_Country"}};
  const Names& n = kind == AddressFrameKind::kBilling ? kBilling : kShipping;
  // Two columns of caption and box: caption 120 (left) or 3360 (right), box 1035 twips after it.
  std::array<ui::LayoutRow, 1 + 2 * kAddressBoxes> rows{};
  rows[0] = {.control = n.frame, .kind = K::kFrame, .caption = n.caption, .at = at,
             .font = &kFrameFont};
  for (int i = 0; i < kAddressBoxes; ++i) {
    const int left = i % 2 == 0 ? 120 : 3360;
    const int top = 360 + (i / 2) * 360;
    rows[1 + 2 * i] = {.control = n.labels, .index = i, .kind = K::kLabel,
                       .caption = kCaptions[i], .at = Bounds{left, top + 30, 1035, 255},
                       .container = n.frame, .font = &kCaptionFont};
    rows[2 + 2 * i] = AddressBox(n.boxes[i], n.frame, left + 1080, top);
  }
  // The country takes the two-letter code only.
  ui::LayoutRow& country = rows[2 * kAddressBoxes];
  country.at->width = 735;
  country.max_length = 2;
  country.tooltip = "2 Character Country Code";
  return rows;
}

std::array<ui::LayoutRow, 7> CardFrame(Bounds at) {
  return {{
      {.control = "CCFrame", .kind = K::kFrame, .caption = "Credit Card Info", .at = at,
       .font = &kFrameFont},
      FieldCaption("CCNumberLabel", "Credit Card Number", 120, 360, "CCFrame"),
      Field("CCNumber", 1800, 360, 2775, "CCFrame", ui::kSensitive),
      FieldCaption("ExpDateLabel", "Exp Date (MMYY)", 120, 720, "CCFrame"),
      Field("ExpDate", 1800, 720, 735, "CCFrame"),
      FieldCaption("CVVLabel", "CVV2", 3000, 720, "CCFrame"),
      Field("CVV", 3600, 720, 735, "CCFrame", ui::kSensitive),
  }};
}

std::array<ui::LayoutRow, 14> AchFrame(Bounds at, std::string_view sec_default,
                                       std::span<const std::string_view> sec_codes) {
  static constexpr std::string_view kHolderTypes[] = {"business", "personal"};
  static constexpr std::string_view kAccountTypes[] = {"checking", "savings"};
  return {{
      {.control = "ACHFrame", .kind = K::kFrame, .caption = "ACH Info", .at = at,
       .font = &kFrameFont},
      FieldCaption("RoutingNumberLabel", "Routing Number", 120, 360, "ACHFrame"),
      Field("RoutingNumber", 1800, 360, 2775, "ACHFrame"),
      FieldCaption("AccountNumberLabel", "Account Number", 120, 720, "ACHFrame"),
      Field("AccountNumber", 1800, 720, 2775, "ACHFrame", ui::kSensitive),
      FieldCaption("CheckNameLabel", "Name On Account", 120, 1080, "ACHFrame"),
      Field("CheckName", 1800, 1080, 2775, "ACHFrame"),
      FieldCaption("AcctHolderTypeLabel", "Acct Holder Type", 120, 1440, "ACHFrame"),
      List("AcctHolderType", 1800, 1440, 1455, "ACHFrame", 0, "business", kHolderTypes),
      FieldCaption("AccountTypeLabel", "Account Type", 120, 1800, "ACHFrame"),
      List("AccountType", 1800, 1800, 1455, "ACHFrame", 0, "checking", kAccountTypes),
      FieldCaption("SecCodeLabel", "SEC Code", 120, 2160, "ACHFrame"),
      List("SecCode", 1800, 2160, 855, "ACHFrame", 0, sec_default, sec_codes),
      {.control = "SECDesc", .kind = K::kTextBox, .at = Bounds{2760, 2160, 2775, 285},
       .container = "ACHFrame", .state = ui::kLocked, .font = &kFieldFont, .border_style = 0},
  }};
}

ui::LayoutRow CheckBox(std::string_view name, std::string_view caption) {
  return {.control = name, .kind = K::kCheckBox, .caption = caption, .font = &kBoxFont};
}

ui::LayoutRow Button(std::string_view name, std::string_view caption, int left, int top,
                     unsigned state) {
  return {.control = name, .kind = K::kCommandButton, .caption = caption,
          .at = Bounds{left, top, 1815, 495}, .state = state, .font = &kButtonFont};
}

ui::LayoutRow Logo(std::string_view name, int index, std::string_view picture, unsigned state) {
  return {.control = name, .index = index, .kind = K::kImage, .state = state, .picture = picture};
}

}  // namespace kj::layout
