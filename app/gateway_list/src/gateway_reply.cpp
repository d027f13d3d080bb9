#include "app/gateway_list/list_reply.h"

#include <algorithm>

#include "app/payments/envelope.h"
#include "app/shell/logs.h"

namespace kj::gateway_list {

std::size_t Count(std::string_view text, std::string_view tag) {
  std::size_t n = 0;
  ForEachBefore(text, tag, [&](std::string_view) { ++n; });
  return n;
}

namespace {

// The value between `start` and the first `end_tag` after it, its character references decoded
// (the list is XML: "Smith &amp; Sons" is the company "Smith & Sons"), apostrophes removed.
std::string ValueFrom(std::string_view text, std::size_t start, std::string_view end_tag,
                      bool& unterminated) {
  // The end tag is looked for after the start tag, as the gateway client's element reader does:
  // a stray end tag ahead of the element does not cut its value.
  const std::size_t end = text.find(end_tag, start);
  if (end == std::string_view::npos) {
    unterminated = true;
    return {};
  }
  const std::string_view raw = text.substr(start, end - start);
  // Text without a reference decodes to itself.
  std::string value = raw.find('&') == std::string_view::npos
                          ? std::string(raw)
                          : a_PaymentFunctions::XmlUnescape(raw);
  std::erase(value, '\'');
  return value;
}

}  // namespace

std::string Element(std::string_view text, std::string_view name, bool& unterminated) {
  unterminated = false;
  std::string tag;
  tag.reserve(name.size() + 3);
  tag += '<';
  tag += name;
  tag += '>';
  const std::size_t at = text.find(tag);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + tag.size();
  tag.insert(1, 1, '/');
  return ValueFrom(text, start, tag, unterminated);
}

ElementIndex::ElementIndex(std::span<const std::string_view> names) {
  end_tags_.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    end_tags_.push_back("</" + std::string(names[i]) + ">");
    if (names[i].empty()) continue;  // a slot that is never read
    if (names[i].size() >= by_length_.size()) by_length_.resize(names[i].size() + 1);
    auto& same_length = by_length_[names[i].size()];
    const bool twice = std::any_of(same_length.begin(), same_length.end(),
                                   [&](const Slot& s) { return s.name == names[i]; });
    if (!twice) same_length.push_back({names[i], i});
    if (names[i].front() == '/') end_tag_names_ = true;
    longest_ = std::max(longest_, names[i].size());
  }
  starts_.assign(names.size(), std::string_view::npos);
}

std::size_t ElementIndex::SlotOf(std::string_view name) const {
  if (name.size() >= by_length_.size()) return std::string_view::npos;
  for (const Slot& s : by_length_[name.size()]) {
    if (s.name == name) return s.index;
  }
  return std::string_view::npos;
}

void ElementIndex::Scan(std::string_view text) {
  text_ = text;
  std::fill(starts_.begin(), starts_.end(), std::string_view::npos);
  // "<name>" occurs at p exactly when the first ">" after p closes a wanted name that holds no
  // "<"; so each "<" is tried once, looking at most one name's length ahead.
  // An end tag names no wanted element unless a name begins with "/".
  for (std::size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', p + 1)) {
    if (!end_tag_names_ && p + 1 < text.size() && text[p + 1] == '/') continue;
    const std::string_view ahead = text.substr(p + 1, longest_ + 1);
    const std::size_t close = ahead.find('>');
    if (close == std::string_view::npos) continue;
    const std::size_t slot = SlotOf(ahead.substr(0, close));
    if (slot == std::string_view::npos || starts_[slot] != std::string_view::npos) continue;
    starts_[slot] = p + 1 + close + 1;
  }
}

std::string ElementIndex::Value(std::size_t i, bool& unterminated) const {
  unterminated = false;
  if (starts_[i] == std::string_view::npos) return {};
  return ValueFrom(text_, starts_[i], end_tags_[i], unterminated);
}

std::string ValueOrReport(const ElementIndex& index, std::size_t slot, std::string_view name) {
  bool unterminated = false;
  std::string value = index.Value(slot, unterminated);
  if (unterminated) {
    a_GlobalFunctions::ReportError(
        "a_PaymentFunctions - Encountered error on ExtractXMLElement: no closing tag </" +
            std::string(name) + ">",
        "", 5, "a_PaymentFunctions.ExtractXMLElement");
  }
  return value;
}

}  // namespace kj::gateway_list
