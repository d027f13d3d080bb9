// The event message that the application sends to a subscribed program's listener: a menu event
// (the company file open in the application and the tag of the item picked) and/or a
// company-file event (its operation; 0 is the company file closing).
//
// The host renders it with RenderEventXml; the listener reads it with
// KJSessionManager::ToEventMsgSet (or ParseEventXml). Every part may be absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::sdk {

struct CompanyFileEvent {
  int operation = 0;
  friend bool operator==(const CompanyFileEvent&, const CompanyFileEvent&) = default;
};

struct MenuEvent {
  std::string company_file_path;
  std::string event_tag;
  friend bool operator==(const MenuEvent&, const MenuEvent&) = default;
};

struct Event {
  std::optional<CompanyFileEvent> company_file_event;
  std::optional<MenuEvent> menu_event;
  friend bool operator==(const Event&, const Event&) = default;
};

struct EventMsgSet {
  int major_version = 4;
  int minor_version = 0;
  std::optional<Event> event;
  friend bool operator==(const EventMsgSet&, const EventMsgSet&) = default;
};

std::string RenderEventXml(const EventMsgSet& events);
// Raises SdkError(kBadXml) for text that is not an event message.
EventMsgSet ParseEventXml(std::string_view xml);

}  // namespace platform::sdk
