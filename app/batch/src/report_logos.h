// The brand logo images of the report forms, as designed: the first three shown, the others
// hidden until the brand choice runs. Shared by ViewReport and GeneralReports.
#pragma once

#include "platform/ui/layout.h"

namespace kj::batch {

// clang-format off
inline const platform::ui::LayoutRow kReportLogoLayout[] = {
    {.control = "KestrunOrvalisLogo", .kind = platform::ui::ControlKind::kImage, .at = platform::ui::Bounds{120, 60, 3000, 735}},
    {.control = "VantorLogo", .kind = platform::ui::ControlKind::kImage, .at = platform::ui::Bounds{120, 60, 3000, 735}},
    {.control = "TelmLogo", .kind = platform::ui::ControlKind::kImage, .at = platform::ui::Bounds{120, 60, 3000, 735}},
    {.control = "CindralLogo", .kind = platform::ui::ControlKind::kImage, .at = platform::ui::Bounds{120, 60, 3000, 735}, .state = platform::ui::kHidden},
    {.control = "OstrelLogo", .kind = platform::ui::ControlKind::kImage, .at = platform::ui::Bounds{120, 60, 3000, 735}, .state = platform::ui::kHidden},
    {.control = "OtherLogo", .index = 0, .kind = platform::ui::ControlKind::kImage, .at = platform::ui::Bounds{120, 60, 3000, 735}, .state = platform::ui::kHidden},
    {.control = "OtherLogo", .index = 1, .kind = platform::ui::ControlKind::kImage, .at = platform::ui::Bounds{120, 60, 3000, 735}, .state = platform::ui::kHidden},
};
// clang-format on

}  // namespace kj::batch
