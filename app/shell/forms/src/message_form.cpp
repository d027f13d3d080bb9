#include "app/shell/forms/message_form.h"

#include "app/shell/brand_profile.h"
#include "app/shell/build_constants.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"

namespace ui = platform::ui;

namespace kj {

platform::ui::Image* BrandLogos::OwnLogo(std::string_view brand) const {
  switch (BrandProfileOf(brand).logo) {
    case BrandLogo::kCindral: return &cindral;
    case BrandLogo::kVantor: return &vantor;
    case BrandLogo::kTelm: return &telm;
    case BrandLogo::kMaker: break;
  }
  return nullptr;
}

void BrandLogos::ShowFor(std::string_view brand) const {
  for (ui::Image* logo : {&further0, &further1, &ostrel, &cindral, &telm, &vantor}) {
    logo->SetVisible(false);
  }
  if (ui::Image* own = OwnLogo(brand)) {
    kestrun_orvalis.SetVisible(false);
    own->SetVisible(true);
  }
}

}  // namespace kj

namespace {

using K = ui::ControlKind;

const ui::Font kMessageFont{"Arial", 9, true};

// clang-format off
const ui::LayoutRow kMessageFormLayout[] = {
    {.control = "MessageArea", .kind = K::kTextBox, .at = ui::Bounds{120, 1560, 5895, 2655},
     .state = ui::kMultiLine | ui::kVerticalScroll, .font = &kMessageFont,
     .back_color = ui::vbWhite},
    {.control = "Close", .kind = K::kCommandButton, .caption = "Close",
     .at = ui::Bounds{2040, 4320, 2175, 495}},
    {.control = "KestrunOrvalisLogo", .kind = K::kImage, .at = ui::Bounds{1080, 0, 3945, 1395},
     .picture = "logo_kestrunorvalis"},
    {.control = "VantorLogo", .kind = K::kImage, .at = ui::Bounds{1680, 0, 2805, 1500},
     .picture = "logo_vantor"},
    {.control = "TelmLogo", .kind = K::kImage, .at = ui::Bounds{720, 360, 4500, 750},
     .picture = "logo_telm"},
    {.control = "CindralLogo", .kind = K::kImage, .at = ui::Bounds{840, 240, 3885, 945},
     .state = ui::kHidden, .picture = "logo_cindral"},
    {.control = "OstrelLogo", .kind = K::kImage, .at = ui::Bounds{1200, 0, 3825, 2100},
     .state = ui::kHidden, .picture = "logo_ostrel"},
    {.control = "FurtherLogo", .index = 0, .kind = K::kImage, .at = ui::Bounds{600, 480, 4380, 660},
     .state = ui::kHidden, .picture = "logo_further_0"},
    {.control = "FurtherLogo", .index = 1, .kind = K::kImage, .at = ui::Bounds{480, 480, 4740, 660},
     .state = ui::kHidden, .picture = "logo_further_1"},
};
// clang-format on

const ui::Font kSplashFont{"Arial", 9.75, true};

// clang-format off
const ui::LayoutRow kSplashFormLayout[] = {
    {.control = "KestrunOrvalisLogo", .kind = K::kImage, .at = ui::Bounds{240, 120, 3945, 1395},
     .picture = "logo_kestrunorvalis"},
    {.control = "VantorLogo", .kind = K::kImage, .at = ui::Bounds{840, 120, 2805, 1500},
     .picture = "logo_vantor"},
    {.control = "TelmLogo", .kind = K::kImage, .at = ui::Bounds{0, 480, 4500, 750},
     .picture = "logo_telm"},
    {.control = "CindralLogo", .kind = K::kImage, .at = ui::Bounds{240, 360, 3885, 945},
     .state = ui::kHidden, .picture = "logo_cindral"},
    {.control = "OstrelLogo", .kind = K::kImage, .at = ui::Bounds{360, 0, 3825, 2100},
     .state = ui::kHidden, .picture = "logo_ostrel"},
    {.control = "FurtherLogo", .index = 0, .kind = K::kImage, .at = ui::Bounds{0, 600, 4380, 660},
     .state = ui::kHidden, .picture = "logo_further_0"},
    {.control = "FurtherLogo", .index = 1, .kind = K::kImage, .at = ui::Bounds{0, 600, 4740, 660},
     .state = ui::kHidden, .picture = "logo_further_1"},
    {.control = "Label1", .kind = K::kLabel, .caption = "The Module has loaded.",
     .font = &kSplashFont},
};
// clang-format on

}  // namespace

MessageForm::MessageForm(ui::Runtime& runtime)
    : Form(runtime, "MessageForm"), brand(a_GlobalFunctions::BrandName()) {
  Move(0, 0, 6120, 4950);
  SetBackColor(ui::vbWhite);
  ui::ApplyLayout(*this, kMessageFormLayout);
  Close.OnClick = [this] { Close_Click(); };
}

void MessageForm::Form_Load() {
  kj::BrandLogos{KestrunOrvalisLogo, VantorLogo,   TelmLogo,    CindralLogo,
                 OstrelLogo,         FurtherLogo0, FurtherLogo1}
      .ShowFor(brand);
  SetCaption(brand + " KJ.");
}

void MessageForm::Close_Click() {
  Hide();
  Unload();
}

SplashForm::SplashForm(ui::Runtime& runtime)
    : Form(runtime, "SplashForm"), brand(a_GlobalFunctions::BrandName()) {
  ui::ApplyLayout(*this, kSplashFormLayout);
}

void SplashForm::Form_Load() {
  kj::BrandLogos{KestrunOrvalisLogo, VantorLogo,   TelmLogo,    CindralLogo,
                 OstrelLogo,         FurtherLogo0, FurtherLogo1}
      .ShowFor(brand);
  SetCaption(brand + " KJ.");
}
