// A tab control: a row of tabs, one page current. A control placed on a page (SetContainer(tabs,
// page)) is shown only while that page is current. Option buttons anywhere on the tab control
// form one group, as they share its container.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/control.h"

namespace platform::ui {

struct TabControlState {
  struct Page {
    std::string caption;
    bool enabled = true;
    bool visible = true;
  };
  std::vector<Page> pages;
  int tab = 0;
};

class TabControl : public ControlWithState<TabControlState> {
 public:
  TabControl(Form* form, std::string name, int index = -1);

  int Tabs() const;
  void SetTabs(int count);  // new tabs get the caption "Tab n"
  // The current tab, from 0. Setting it raises Click with the tab that was current, when it
  // changes (from code as from a user's click); error 380 out of range.
  int Tab() const;
  void SetTab(int tab);
  std::string TabCaption(int tab) const;
  void SetTabCaption(int tab, const std::string& caption);
  bool TabEnabled(int tab) const;
  void SetTabEnabled(int tab, bool enabled);
  bool TabVisible(int tab) const;
  void SetTabVisible(int tab, bool visible);

  // User action: a click on a tab (refused on a hidden or disabled tab).
  void ClickTab(int tab);
  std::function<void(int previous_tab)> OnClick;

  bool CanTakeFocus() const override { return true; }
  int RawTab() const { return s_.tab; }

 protected:
  void DescribeProperties(PropertyList& out) const override;

 private:
  void CheckTab(int tab) const;
};

}  // namespace platform::ui
