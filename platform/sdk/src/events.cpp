#include "platform/sdk/events.h"

#include "xml_tree.h"
#include "platform/sdk/error.h"
#include "platform/sdk/record.h"

namespace platform::sdk {

namespace {
constexpr std::string_view kRoot = "TessaroEventMsgs";

[[noreturn]] void Bad(const std::string& message) {
  throw SdkError(SdkErrc::kBadXml, message, "XML");
}

const std::string* Leaf(const internal::XmlNode& node, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& child : node.children) {
    if (child.name != name) Bad("<" + node.name + "> has no element <" + child.name + ">");
    if (found) Bad("<" + child.name + "> appears twice");
    if (!child.children.empty()) Bad("<" + child.name + "> must hold a value");
    found = &child.text;
  }
  return found;
}
}  // namespace

std::string RenderEventXml(const EventMsgSet& events) {
  internal::XmlWriter w;
  w.Open(kRoot, {{"version", std::to_string(events.major_version) + "." +
                                 std::to_string(events.minor_version)}});
  if (events.event) {
    w.Open("Event");
    if (const auto& cf = events.event->company_file_event) {
      w.Open("CompanyFileEvent");
      w.Leaf("CompanyFileEventOperation", std::to_string(cf->operation));
      w.Close();
    }
    if (const auto& menu = events.event->menu_event) {
      w.Open("MenuEvent");
      w.Leaf("CompanyFilePath", menu->company_file_path);
      w.Leaf("EventTag", menu->event_tag);
      w.Close();
    }
    w.Close();
  }
  w.Close();
  return w.Take();
}

EventMsgSet ParseEventXml(std::string_view xml) {
  internal::XmlNode root = internal::ParseXmlTree(xml);
  if (root.name != kRoot) Bad("unexpected root <" + root.name + ">");
  EventMsgSet out;
  if (const std::string* v = root.Attribute("version")) {
    auto dot = v->find('.');
    auto major = text::ParseInt(std::string_view(*v).substr(0, dot));
    auto minor = dot == std::string::npos ? std::optional<long long>(0)
                                          : text::ParseInt(std::string_view(*v).substr(dot + 1));
    if (!major || !minor) Bad("bad version " + *v);
    out.major_version = static_cast<int>(*major);
    out.minor_version = static_cast<int>(*minor);
  }
  for (const auto& node : root.children) {
    if (node.name != "Event" || out.event) Bad("unexpected <" + node.name + ">");
    Event event;
    for (const auto& part : node.children) {
      if (part.name == "CompanyFileEvent" && !event.company_file_event) {
        const std::string* op = Leaf(part, "CompanyFileEventOperation");
        auto value = op ? text::ParseInt(*op) : std::nullopt;
        if (!value) Bad("company-file event without a valid operation");
        event.company_file_event = CompanyFileEvent{static_cast<int>(*value)};
      } else if (part.name == "MenuEvent" && !event.menu_event) {
        MenuEvent menu;
        for (const auto& leaf : part.children) {
          if (!leaf.children.empty()) Bad("<" + leaf.name + "> must hold a value");
          if (leaf.name == "CompanyFilePath") {
            menu.company_file_path = leaf.text;
          } else if (leaf.name == "EventTag") {
            menu.event_tag = leaf.text;
          } else {
            Bad("<MenuEvent> has no element <" + leaf.name + ">");
          }
        }
        event.menu_event = std::move(menu);
      } else {
        Bad("unexpected <" + part.name + "> in <Event>");
      }
    }
    out.event = std::move(event);
  }
  return out;
}

}  // namespace platform::sdk
