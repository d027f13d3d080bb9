// The messages that every Verify of the tree builds, from the string table. A nested text is cut
// to its first 1900 characters, so one message never outgrows 2000; a tag without a name gives an
// empty message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace posfc::core {

inline constexpr std::size_t kVerifyInnerLimit = 1900;

std::string FormatMissingField(std::int32_t tag);
std::string FormatMissingList(std::int32_t tag);
std::string FormatListErrors(std::int32_t tag, std::string_view inner);
std::string FormatAggregateErrors(std::int32_t tag, std::string_view inner);
std::string FormatRequiredObjectEmpty();
std::string FormatORMultiple();
std::string FormatEmptyList();
std::string FormatListElementError(std::int32_t index, std::string_view inner);
std::string FormatMissingOnError();
std::string FormatRequestPrefix(std::int32_t index, std::string_view name);

// The Verify of every list: a required empty list appends the empty-list text and fails.
bool VerifyNotEmptyWhenRequired(bool required, bool empty, std::string& text);

}  // namespace posfc::core
