#include "app/shell/message_form.h"

#include "app/shell/build_constants.h"
#include "app/shell/program_ui.h"
#include "platform/ui/runtime.h"
#include "platform/win/debug_trace.h"

namespace ui = platform::ui;

namespace kj {

void BrandLogos::ShowFor(std::string_view brand) const {
  for (ui::Image* logo : {&further0, &further1, &ostrel, &cindral, &telm, &vantor}) {
    logo->SetVisible(false);
  }
  if (brand == "Cindral") {
    kestrun_orvalis.SetVisible(false);
    cindral.SetVisible(true);
  }
  if (brand == "Vantor") {
    kestrun_orvalis.SetVisible(false);
    vantor.SetVisible(true);
  }
  if (brand == "Plenar") {
    kestrun_orvalis.SetVisible(false);
    telm.SetVisible(true);
  }
}

}  // namespace kj

namespace {

void DesignImage(ui::Image& image, int left, int top, int width, int height, bool visible,
                 const char* picture) {
  image.Move(left, top, width, height);
  image.SetVisible(visible);
  image.SetPicture(picture);
}

}  // namespace

MessageForm::MessageForm(ui::Runtime& runtime)
    : Form(runtime, "MessageForm"), brand(a_GlobalFunctions::BrandName()) {
  Move(0, 0, 6120, 4950);
  SetBackColor(ui::vbWhite);
  MessageArea.Move(120, 1560, 5895, 2655);
  MessageArea.SetBackColor(ui::vbWhite);
  MessageArea.SetMultiLine(true);
  MessageArea.SetScrollBars(2);  // vertical
  MessageArea.SetFont(ui::Font{"Arial", 9, true});
  Close.Move(2040, 4320, 2175, 495);
  Close.SetCaption("Close");
  Close.OnClick = [this] { Close_Click(); };
  DesignImage(KestrunOrvalisLogo, 1080, 0, 3945, 1395, true, "logo_kestrunorvalis");
  DesignImage(VantorLogo, 1680, 0, 2805, 1500, true, "logo_vantor");
  DesignImage(TelmLogo, 720, 360, 4500, 750, true, "logo_telm");
  DesignImage(CindralLogo, 840, 240, 3885, 945, false, "logo_cindral");
  DesignImage(OstrelLogo, 1200, 0, 3825, 2100, false, "logo_ostrel");
  DesignImage(FurtherLogo0, 600, 480, 4380, 660, false, "logo_further_0");
  DesignImage(FurtherLogo1, 480, 480, 4740, 660, false, "logo_further_1");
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
  DesignImage(KestrunOrvalisLogo, 240, 120, 3945, 1395, true, "logo_kestrunorvalis");
  DesignImage(VantorLogo, 840, 120, 2805, 1500, true, "logo_vantor");
  DesignImage(TelmLogo, 0, 480, 4500, 750, true, "logo_telm");
  DesignImage(CindralLogo, 240, 360, 3885, 945, false, "logo_cindral");
  DesignImage(OstrelLogo, 360, 0, 3825, 2100, false, "logo_ostrel");
  DesignImage(FurtherLogo0, 0, 600, 4380, 660, false, "logo_further_0");
  DesignImage(FurtherLogo1, 0, 600, 4740, 660, false, "logo_further_1");
  Label1.SetCaption("The Module has loaded.");
  Label1.SetFont(ui::Font{"Arial", 9.75, true});
}

void SplashForm::Form_Load() {
  kj::BrandLogos{KestrunOrvalisLogo, VantorLogo,   TelmLogo,    CindralLogo,
                 OstrelLogo,         FurtherLogo0, FurtherLogo1}
      .ShowFor(brand);
  SetCaption(brand + " KJ.");
}

namespace a_GlobalFunctions {

void ShowSyncMessage(const std::string& line) {
  ui::Runtime* runtime = kj::ProgramUi();
  if (runtime == nullptr) {
    platform::win::OutputDebugString("ShowSyncMessage: " + line);
    return;
  }
  MessageForm& form = runtime->Get<MessageForm>();
  form.MessageArea.SetText(line + "\r\n" + form.MessageArea.Text());
  form.Show(ui::vbModeless);
  form.Refresh();
}

}  // namespace a_GlobalFunctions
