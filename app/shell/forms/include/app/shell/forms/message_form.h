// MessageForm: the shared progress window of long runs (reconciliation, batch charges, imports,
// the retries of a locked record). The newest line stands on top of MessageArea; Close hides and
// unloads it, discarding the text. a_GlobalFunctions::ShowSyncMessage (app/shell/program_ui.h)
// adds a line and shows it modeless once the program runtime is installed.
//
// SplashForm: the small window that is loaded at start and kept hidden for the whole resident
// run; it is never shown.
//
// Both live in the program's forms runtime (kj::ProgramUi); user-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/program_ui.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace kj {

// The brand's logo, as every form of the program shows it: all brand logos hidden, then the
// maker's logo swapped for the brand's own where its profile has one (brand_profile.h).
struct BrandLogos {
  platform::ui::Image& kestrun_orvalis;
  platform::ui::Image& vantor;
  platform::ui::Image& telm;
  platform::ui::Image& cindral;
  platform::ui::Image& ostrel;
  platform::ui::Image& further0;
  platform::ui::Image& further1;

  void ShowFor(std::string_view brand) const;
  // The brand's own logo; null where the brand shows the maker's.
  platform::ui::Image* OwnLogo(std::string_view brand) const;
};

}  // namespace kj

class MessageForm : public platform::ui::Form {
 public:
  explicit MessageForm(platform::ui::Runtime& runtime);

  platform::ui::TextBox MessageArea{this, "MessageArea"};
  platform::ui::CommandButton Close{this, "Close"};
  platform::ui::Image KestrunOrvalisLogo{this, "KestrunOrvalisLogo"};
  platform::ui::Image VantorLogo{this, "VantorLogo"};
  platform::ui::Image TelmLogo{this, "TelmLogo"};
  platform::ui::Image CindralLogo{this, "CindralLogo"};
  platform::ui::Image OstrelLogo{this, "OstrelLogo"};
  platform::ui::Image FurtherLogo0{this, "FurtherLogo", 0};
  platform::ui::Image FurtherLogo1{this, "FurtherLogo", 1};

  // The brand the load step shows (the build's brand; a test may choose another).
  std::string brand;

 protected:
  void Form_Load() override;

 private:
  void Close_Click();
};

class SplashForm : public platform::ui::Form {
 public:
  explicit SplashForm(platform::ui::Runtime& runtime);

  platform::ui::Image KestrunOrvalisLogo{this, "KestrunOrvalisLogo"};
  platform::ui::Image VantorLogo{this, "VantorLogo"};
  platform::ui::Image TelmLogo{this, "TelmLogo"};
  platform::ui::Image CindralLogo{this, "CindralLogo"};
  platform::ui::Image OstrelLogo{this, "OstrelLogo"};
  platform::ui::Image FurtherLogo0{this, "FurtherLogo", 0};
  platform::ui::Image FurtherLogo1{this, "FurtherLogo", 1};
  platform::ui::Label Label1{this, "Label1"};

  std::string brand;

 protected:
  void Form_Load() override;
};
