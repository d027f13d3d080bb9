#include "gateway_reply.h"

namespace kj::reconcile::reply {

std::size_t Count(std::string_view text, std::string_view tag) {
  std::size_t n = 0;
  ForEachBefore(text, tag, [&](std::string_view) { ++n; });
  return n;
}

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
  // The end tag is looked for after the start tag, as the gateway client's element reader does:
  // a stray end tag ahead of the element does not cut its value.
  const std::size_t end = text.find(tag, start);
  if (end == std::string_view::npos) {
    unterminated = true;
    return {};
  }
  std::string value;
  value.reserve(end - start);
  for (char c : text.substr(start, end - start)) {
    if (c != '\'') value += c;
  }
  return value;
}

}  // namespace kj::reconcile::reply
