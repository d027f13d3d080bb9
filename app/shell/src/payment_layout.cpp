#include "app/shell/payment_layout.h"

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
  return Field(name, left, top, 2175, frame);
}

std::array<ui::LayoutRow, 10> AddressFrame(AddressFrameKind kind, Bounds at) {
  struct Names {
    std::string_view frame, caption;
    std::array<std::string_view, 9> boxes;
  };
  static constexpr Names kBilling{"BillingFrame", "Billing Info",
                                  {"Billing_FirstName", "Billing_LastName", "Billing_Company",
                                   "Billing_Address1", "Billing_Address2", "Billing_City",
                                   "Billing_State", "Billing_Zip", "Billing_Country"}};
  static constexpr Names kShipping{"ShippingFrame", "Shipping Info",
                                   {"Shipping_FirstName", "Shipping_LastName",
                                    "Shipping_Company", "Shipping_Address1", "Shipping_Address2",
                                    "Shipping_City", "Shipping_State", "Shipping_Zip",
                                    "Shipping_Country"}};
  const Names& n = kind == AddressFrameKind::kBilling ? kBilling : kShipping;
  std::array<ui::LayoutRow, 10> rows{};
  rows[0] = {.control = n.frame, .kind = K::kFrame, .caption = n.caption, .at = at,
             .font = &kFrameFont};
  for (std::size_t i = 0; i < 8; ++i) {
    rows[i + 1] = AddressBox(n.boxes[i], n.frame, i % 2 == 0 ? 1200 : 3600,
                             360 + static_cast<int>(i / 2) * 360);
  }
  rows[9] = {.control = n.boxes[8], .kind = K::kTextBox, .at = Bounds{1200, 1800, 2175, 285},
             .container = n.frame, .font = &kFieldFont, .max_length = 2,
             .tooltip = "2 Character Country Code"};
  return rows;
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
