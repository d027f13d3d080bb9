// Values shared by every part of the forms runtime: errors, colours, fonts and the numeric
// constants that the program's forms pass around (message-box buttons and answers, show modes,
// unload modes, check-box values, alignment codes). The numbers are the ones Windows programs
// use, so code ported from there keeps its literals and stored values meaning the same.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/base/error.h"

namespace platform::ui {

// A failure of the runtime, numbered as the Windows runtime numbers it (5 invalid call,
// 340 no such control-array element, 381 subscript out of range, 383 read-only property,
// 400 form already shown, 401 modeless form under a modal one, 364 form unloaded during load).
// Its source is empty: the program that hit it names itself as the source when it reports it.
class UiError : public kj::base::Error {
 public:
  UiError(int number, const std::string& description) : kj::base::Error(number, "", description) {}
};

// A colour as Windows stores it: 0x00BBGGRR, or a system colour 0x800000nn.
using Color = std::uint32_t;
inline constexpr Color vbBlack = 0x000000;
inline constexpr Color vbWhite = 0xFFFFFF;
inline constexpr Color vbRed = 0x0000FF;
inline constexpr Color vbGreen = 0x00FF00;
inline constexpr Color vbBlue = 0xFF0000;
inline constexpr Color vbButtonFace = 0x8000000F;
inline constexpr Color vbButtonText = 0x80000012;
inline constexpr Color vbWindowBackground = 0x80000005;
inline constexpr Color vbWindowText = 0x80000008;

struct Font {
  std::string name = "MS Sans Serif";
  double size = 8.25;  // points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;

  bool operator==(const Font&) const = default;
};

// Message-box buttons, icons and default-button flags (added together), and the answers.
inline constexpr int vbOKOnly = 0;
inline constexpr int vbOKCancel = 1;
inline constexpr int vbAbortRetryIgnore = 2;
inline constexpr int vbYesNoCancel = 3;
inline constexpr int vbYesNo = 4;
inline constexpr int vbRetryCancel = 5;
inline constexpr int vbCritical = 16;
inline constexpr int vbQuestion = 32;
inline constexpr int vbExclamation = 48;
inline constexpr int vbInformation = 64;
inline constexpr int vbDefaultButton1 = 0;
inline constexpr int vbDefaultButton2 = 256;
inline constexpr int vbDefaultButton3 = 512;
inline constexpr int vbApplicationModal = 0;
inline constexpr int vbSystemModal = 4096;

inline constexpr int vbOK = 1;
inline constexpr int vbCancel = 2;
inline constexpr int vbAbort = 3;
inline constexpr int vbRetry = 4;
inline constexpr int vbIgnore = 5;
inline constexpr int vbYes = 6;
inline constexpr int vbNo = 7;

// Form.Show styles.
inline constexpr int vbModeless = 0;
inline constexpr int vbModal = 1;

// Why a form is being unloaded (the QueryUnload event's mode).
inline constexpr int vbFormControlMenu = 0;  // the user closed the window
inline constexpr int vbFormCode = 1;         // the program's Unload
inline constexpr int vbAppWindows = 2;       // the session ends
inline constexpr int vbAppTaskManager = 3;

// Check-box values.
inline constexpr int vbUnchecked = 0;
inline constexpr int vbChecked = 1;
inline constexpr int vbGrayed = 2;

// Combo-box styles.
inline constexpr int vbComboDropdown = 0;      // editable text over a list
inline constexpr int vbComboSimple = 1;        // editable text over an always-open list
inline constexpr int vbComboDropdownList = 2;  // list only

// Mouse pointers of the screen.
inline constexpr int vbDefault = 0;
inline constexpr int vbArrow = 1;
inline constexpr int vbHourglass = 11;
inline constexpr int vbArrowHourglass = 13;

// Key codes the runtime gives meaning to.
inline constexpr int vbKeyBack = 8;
inline constexpr int vbKeyTab = 9;
inline constexpr int vbKeyReturn = 13;
inline constexpr int vbKeyEscape = 27;
inline constexpr int vbKeyEnd = 35;
inline constexpr int vbKeyHome = 36;
inline constexpr int vbKeyLeft = 37;
inline constexpr int vbKeyUp = 38;
inline constexpr int vbKeyRight = 39;
inline constexpr int vbKeyDown = 40;
inline constexpr int vbKeyDelete = 46;
inline constexpr int vbKeyF1 = 112;
// Shift state of KeyDown.
inline constexpr int vbShiftMask = 1;
inline constexpr int vbCtrlMask = 2;
inline constexpr int vbAltMask = 4;

// Text alignment (labels, text boxes) and grid cell alignment codes.
inline constexpr int vbLeftJustify = 0;
inline constexpr int vbRightJustify = 1;
inline constexpr int vbCenter = 2;
inline constexpr int flexAlignLeftTop = 0;
inline constexpr int flexAlignLeftCenter = 1;
inline constexpr int flexAlignLeftBottom = 2;
inline constexpr int flexAlignCenterTop = 3;
inline constexpr int flexAlignCenterCenter = 4;
inline constexpr int flexAlignCenterBottom = 5;
inline constexpr int flexAlignRightTop = 6;
inline constexpr int flexAlignRightCenter = 7;
inline constexpr int flexAlignRightBottom = 8;
inline constexpr int flexAlignGeneral = 9;

}  // namespace platform::ui
