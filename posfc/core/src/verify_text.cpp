/*
 * Builds the texts that report what a check found, from string-table texts or fixed formats with
 * tag names, indexes and inner texts filled in. Nested faults are put together from the inside
 * out: the inner text is cut to kVerifyInnerLimit and set between a heading and an end line. The
 * functions given a tag return an empty string when TagNameTable has no name for it.
 */
#include "posfc/core/verify_text.h"

#include <initializer_list>
#include <optional>

#include "posfc/core/result.h"
#include "posfc/core/tags.h"

namespace posfc::core {

namespace {

// Fills each "%s" or "%d" of a string-table text with the next argument, in order.
std::string Fill(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A placeholder met after the arguments run out is copied as it stands. Inserted text is not
    // scanned again, so a "%s" inside a value stays literal.
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd') &&
        arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::string_view Cut(std::string_view inner) { return inner.substr(0, kVerifyInnerLimit); }

}  // namespace

std::string FormatMissingField(std::int32_t tag) {
  auto name = TagNameTable::Name(tag);
  return name ? Fill(StringText(kTextMissingField), {*name}) : std::string();
}

std::string FormatMissingList(std::int32_t tag) {
  auto name = TagNameTable::Name(tag);
  return name ? Fill(StringText(kTextMissingList), {*name}) : std::string();
}

std::string FormatListErrors(std::int32_t tag, std::string_view inner) {
  auto name = TagNameTable::Name(tag);
  if (!name) return {};
  // Only the inner text is cut, so the end line survives however long the inner text is.
  return Fill(StringText(kTextListErrors), {*name, Cut(inner), StringText(kTextEndOf), *name});
}

std::string FormatAggregateErrors(std::int32_t tag, std::string_view inner) {
  auto name = TagNameTable::Name(tag);
  if (!name) return {};
  return Fill("%s:\r\n%s%s%s\r\n", {*name, Cut(inner), StringText(kTextEndOf), *name});
}

std::string FormatRequiredObjectEmpty() { return std::string(StringText(kTextRequiredObjectEmpty)); }
std::string FormatORMultiple() { return std::string(StringText(kTextORMultiple)); }
std::string FormatEmptyList() { return std::string(StringText(kTextEmptyList)); }
std::string FormatMissingOnError() { return std::string(StringText(kTextMissingOnError)); }

std::string FormatListElementError(std::int32_t index, std::string_view inner) {
  // The string from to_string lives until the full expression ends, so Fill's view of it stays
  // valid.
  return Fill(StringText(kTextListElementError), {std::to_string(index), Cut(inner)});
}

std::string FormatRequestPrefix(std::int32_t index, std::string_view name) {
  return Fill("Request[%d]: %s\r\n", {std::to_string(index), name});
}

bool VerifyNotEmptyWhenRequired(bool required, bool empty, std::string& text) {
  if (!(required && empty)) return true;
  text += FormatEmptyList();
  return false;
}

}  // namespace posfc::core
