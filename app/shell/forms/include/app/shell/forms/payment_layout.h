// The payment windows' shared control styles as layout rows (platform/ui/layout.h): fonts,
// captions, boxes, lists, the red required marks and the brand logos, so that every payment
// window draws its fields alike. Positions and sizes are twips.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "platform/ui/layout.h"
#include "platform/ui/types.h"

namespace kj::layout {

inline const platform::ui::Font kFrameFont{"Arial", 14.25, true};
inline const platform::ui::Font kCaptionFont{"Arial", 8.25, true};
inline const platform::ui::Font kFieldFont{"Arial", 8.25, false};
inline const platform::ui::Font kButtonFont{"Arial", 9.75, true};
inline const platform::ui::Font kBoxFont{"MS Sans Serif", 8.25, true};
inline const platform::ui::Font kStarFont{"MS Sans Serif", 12, true};

// A red "*" beside a required field.
platform::ui::LayoutRow Star(std::string_view name, int index, int left, int top,
                             unsigned state = 0);
platform::ui::LayoutRow FieldCaption(std::string_view name, std::string_view text, int left,
                                     int top, std::string_view container = {},
                                     unsigned state = 0);
platform::ui::LayoutRow Field(std::string_view name, int left, int top, int width = 2775,
                              std::string_view container = {}, unsigned state = 0);
platform::ui::LayoutRow List(std::string_view name, int left, int top, int width,
                             std::string_view container = {}, unsigned state = 0,
                             std::string_view text = {},
                             std::span<const std::string_view> items = {});
// The nine address boxes of a billing or shipping frame sit in rows of two.
platform::ui::LayoutRow AddressBox(std::string_view name, std::string_view frame, int left,
                                   int top);
// A payment window's billing or shipping frame at `at`: the frame, its nine boxes (first and last
// name, company, two street lines, city, state, ZIP, the two-letter country) in rows of two, each
// with its caption on its left ("First Name" ... "Country"). The captions are the label arrays
// "BillingLabel" and "ShippingLabel", indexes 0 to 8 in the boxes' order, which the form declares.
enum class AddressFrameKind { kBilling, kShipping };
inline constexpr int kAddressBoxes = 9;
std::array<platform::ui::LayoutRow, 1 + 2 * kAddressBoxes> AddressFrame(AddressFrameKind kind,
                                                                        platform::ui::Bounds at);
// The card frame at `at`: card number (sensitive), expiry and CVV2 (sensitive).
std::array<platform::ui::LayoutRow, 7> CardFrame(platform::ui::Bounds at);
// The bank-account frame at `at`: routing and account number (sensitive), name on the account,
// holder and account type, the SEC code list (`sec_default` chosen of `sec_codes`, both may be
// empty when the window fills the list itself) and its locked description.
std::array<platform::ui::LayoutRow, 14> AchFrame(platform::ui::Bounds at,
                                                 std::string_view sec_default = {},
                                                 std::span<const std::string_view> sec_codes = {});
platform::ui::LayoutRow CheckBox(std::string_view name, std::string_view caption);
platform::ui::LayoutRow Button(std::string_view name, std::string_view caption, int left, int top,
                               unsigned state);
platform::ui::LayoutRow Logo(std::string_view name, int index, std::string_view picture,
                             unsigned state);

}  // namespace kj::layout
