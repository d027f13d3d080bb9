// Result codes of the point-of-sale object library and the string table behind their texts.
// A member that fails with a text sets the thread's automation error object and returns its own
// code; the code never follows from the text id.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/hresult.h"

namespace posfc::core {

using platform::com::HRESULT;

inline constexpr HRESULT KJPOS_E_NOT_SET = platform::com::MakeHresult(0x80040300);
inline constexpr HRESULT KJPOS_E_PARSE = platform::com::MakeHresult(0x80040301);
inline constexpr HRESULT KJPOS_E_ENUM_RANGE = platform::com::MakeHresult(0x80040302);
inline constexpr HRESULT KJPOS_E_INT_RANGE = platform::com::MakeHresult(0x80040303);
inline constexpr HRESULT KJPOS_E_TOO_LONG = platform::com::MakeHresult(0x80040304);
inline constexpr HRESULT KJPOS_E_INVALID_VALUE = platform::com::MakeHresult(0x80040305);
inline constexpr HRESULT KJPOS_E_EMPTY = platform::com::MakeHresult(0x80040306);
inline constexpr HRESULT KJPOS_E_VERIFY = platform::com::MakeHresult(0x80040307);
inline constexpr HRESULT KJPOS_E_NO_PROCESSOR = platform::com::MakeHresult(0x80040308);
inline constexpr HRESULT KJPOS_E_VERSION = platform::com::MakeHresult(0x8004030A);
inline constexpr HRESULT KJPOS_E_NOT_IN_VERSION = platform::com::MakeHresult(0x8004030B);
inline constexpr HRESULT KJPOS_E_NO_SESSION = platform::com::MakeHresult(0x8004040C);

// Ids of the string table that the code names.
enum TextId : std::int32_t {
  kTextInternalError = 603,
  kTextNoSession = 604,
  kTextMissingField = 610,
  kTextMissingList = 616,
  kTextListErrors = 617,
  kTextEndOf = 618,
  kTextListElementError = 623,
  kTextSessionInternalError = 621,
  kTextEmptyList = 624,
  kTextRequiredObjectEmpty = 626,
  kTextORMultiple = 627,
  kTextMissingOnError = 628,
  kTextNoProcessor = 629,
  kTextUnsupportedVersion = 631,
  kTextRequestNotInVersion = 632,
  kTextInvalidGuid = 633,
  kTextValueEmpty = 634,
  kTextNotSet = 635,
  kTextTooLong = 636,
  kTextMacroNotAllowed = 637,
  kTextInvalidAmount = 638,
  kTextEmptyNumeric = 639,
  kTextInvalidDate = 640,
  kTextInvalidPercent = 641,
  kTextInvalidQuantity = 643,
  kTextInvalidTimeZone = 645,
  kTextInvalidRequestVersion = 656,
  kTextNotInVersion = 658,
  kTextIntOutOfRange = 660,
};

// The text of a string-table id; empty for an id the table does not hold.
std::string_view StringText(std::int32_t id);

// Sets the thread's error object to the text of `text_id` (no source) and returns `hr`.
HRESULT Fail(HRESULT hr, std::int32_t text_id);
// A value of field `field` that a document cannot carry (a write refused it): the result of the
// write, with a description naming the field when it is KJPOS_E_INVALID_VALUE.
HRESULT FailUnwritable(HRESULT hr, std::string_view field);
// Clears the thread's error object and returns `hr`: the codes that carry no text.
HRESULT FailNoText(HRESULT hr);

}  // namespace posfc::core
