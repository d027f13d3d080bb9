// Reading a gateway transaction list as plain text: transactions end at "</transaction>",
// actions start at "<action>", an element's value lies between its first start tag and the
// first end tag after it. Nothing is parsed as XML; a value's character references are decoded.
//
// Views only: nothing here copies the reply, and every search is bounded by the text it is given.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kj::gateway_list {

inline constexpr std::string_view kTransactionEnd = "</transaction>";
inline constexpr std::string_view kActionStart = "<action>";

// How many times `tag` occurs in `text` (non-overlapping, exact).
std::size_t Count(std::string_view text, std::string_view tag);

// The pieces of `text` between occurrences of `separator`, from the start: calls f(piece) for
// the text before each separator; the text after the last one is not visited.
template <typename F>
void ForEachBefore(std::string_view text, std::string_view separator, F&& f) {
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::string_view::npos;) {
    f(text.substr(from, at - from));
    from = at + separator.size();
  }
}

// The texts after each occurrence of `separator`, each up to the next one or the end.
template <typename F>
void ForEachAfter(std::string_view text, std::string_view separator, F&& f) {
  std::size_t at = text.find(separator);
  while (at != std::string_view::npos) {
    const std::size_t from = at + separator.size();
    at = text.find(separator, from);
    f(text.substr(from, (at == std::string_view::npos ? text.size() : at) - from));
  }
}

// The element's value, references decoded and every apostrophe removed; empty when "<name>" does not occur. Sets
// `unterminated` when "<name>" occurs without a "</name>" after it (the value is then empty).
std::string Element(std::string_view text, std::string_view name, bool& unterminated);

// The same reading for a fixed set of names, with every start tag found in one pass over the
// text instead of one search per name: a transaction of sixty elements is walked once. Values
// are exactly those of Element(). Names hold neither "<" nor ">"; an empty name, or one given
// twice, is never found at that slot.
class ElementIndex {
 public:
  explicit ElementIndex(std::span<const std::string_view> names);

  // Finds the first "<name>" of every name in `text`, which must outlive the reads.
  void Scan(std::string_view text);
  // Element(text, names[i], unterminated) of the scanned text.
  std::string Value(std::size_t i, bool& unterminated) const;

 private:
  struct Slot {
    std::string_view name;
    std::size_t index;
  };
  // The slot of a wanted name, or npos.
  std::size_t SlotOf(std::string_view name) const;

  std::vector<std::string> end_tags_;
  std::vector<std::vector<Slot>> by_length_;  // the names of each length, first slot only
  bool end_tag_names_ = false;                // a name begins with "/"
  std::size_t longest_ = 0;
  std::string_view text_;
  std::vector<std::size_t> starts_;  // just after the start tag; npos when it does not occur
};

// The element reader of the gateway client over a scanned index: an unterminated element is
// reported ("... ExtractXMLElement: no closing tag </name>") and read as empty, and the caller
// goes on.
std::string ValueOrReport(const ElementIndex& index, std::size_t slot, std::string_view name);

}  // namespace kj::gateway_list
