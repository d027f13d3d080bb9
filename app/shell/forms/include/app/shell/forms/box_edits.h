// Edits the payment windows make to what a person types, in the box itself.
#pragma once

#include <string_view>

#include "platform/ui/controls.h"

namespace kj {

// Removes every character of `drop` from the box's text, keeping the caret where the person was
// typing (less the characters removed before it). Does nothing when none is there, so the box's
// own change event does not run again.
void RemoveCharacters(platform::ui::TextBox& box, std::string_view drop);

}  // namespace kj
