#include "platform/ui/tab_control.h"

namespace platform::ui {

TabControl::TabControl(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kTabControl, std::move(name), index) {
  SetTabs(3);
}

void TabControl::CheckTab(int tab) const {
  if (tab < 0 || tab >= static_cast<int>(s_.pages.size())) {
    throw UiError(380, "Invalid property value: " + Name() + " has no tab " + std::to_string(tab));
  }
}

int TabControl::Tabs() const {
  Touch();
  return static_cast<int>(s_.pages.size());
}

void TabControl::SetTabs(int count) {
  Touch();
  if (count < 1) throw UiError(380, "Invalid property value: Tabs");
  const int old = static_cast<int>(s_.pages.size());
  s_.pages.resize(count);
  for (int i = old; i < count; ++i) {
    s_.pages[i].caption = "Tab ";
    s_.pages[i].caption += std::to_string(i);
  }
  if (s_.tab >= count) s_.tab = count - 1;
}

int TabControl::Tab() const {
  Touch();
  return s_.tab;
}

void TabControl::SetTab(int tab) {
  Touch();
  CheckTab(tab);
  if (tab == s_.tab) return;
  const int previous = s_.tab;
  s_.tab = tab;
  Raise(OnClick, previous);
}

std::string TabControl::TabCaption(int tab) const {
  Touch();
  CheckTab(tab);
  return s_.pages[tab].caption;
}

void TabControl::SetTabCaption(int tab, const std::string& caption) {
  Touch();
  CheckTab(tab);
  s_.pages[tab].caption = caption;
}

bool TabControl::TabEnabled(int tab) const {
  Touch();
  CheckTab(tab);
  return s_.pages[tab].enabled;
}

void TabControl::SetTabEnabled(int tab, bool enabled) {
  Touch();
  CheckTab(tab);
  s_.pages[tab].enabled = enabled;
}

bool TabControl::TabVisible(int tab) const {
  Touch();
  CheckTab(tab);
  return s_.pages[tab].visible;
}

void TabControl::SetTabVisible(int tab, bool visible) {
  Touch();
  CheckTab(tab);
  s_.pages[tab].visible = visible;
}

void TabControl::ClickTab(int tab) {
  CheckUserCanAct();
  CheckTab(tab);
  if (!s_.pages[tab].visible || !s_.pages[tab].enabled) {
    throw UiError(5, Name() + ": tab " + std::to_string(tab) + " cannot be clicked");
  }
  UserFocus();
  SetTab(tab);
}

void TabControl::DescribeProperties(PropertyList& out) const {
  Control::DescribeProperties(out);
  out.Add("Tabs", static_cast<int>(s_.pages.size()));
  out.Add("Tab", s_.tab);
  for (std::size_t i = 0; i < s_.pages.size(); ++i) {
    const int tab = static_cast<int>(i);
    out.Add(Indexed("TabCaption", tab), s_.pages[i].caption);
    out.Add(Indexed("TabEnabled", tab), s_.pages[i].enabled);
    out.Add(Indexed("TabVisible", tab), s_.pages[i].visible);
  }
}

}  // namespace platform::ui
