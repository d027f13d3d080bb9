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
