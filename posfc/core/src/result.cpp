/*
 * Looks up message texts by id and pairs failure codes with the error text reported beside them.
 */
#include "posfc/core/result.h"

#include <algorithm>
#include <string>

#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "posfc/core/string_table.gen.h"

namespace posfc::core {

std::string_view StringText(std::int32_t id) {
  // The binary search relies on kStringTable being in ascending id order; an unknown id gives an
  // empty text.
  auto it = std::lower_bound(std::begin(kStringTable), std::end(kStringTable), id,
                             [](const StringEntry& e, std::int32_t v) { return e.id < v; });
  if (it == std::end(kStringTable) || it->id != id) return {};
  return it->text;
}

HRESULT Fail(HRESULT hr, std::int32_t text_id) {
  return platform::com::ReportError(platform::com::Guid{}, {}, StringText(text_id), hr);
}

HRESULT FailUnwritable(HRESULT hr, std::string_view field) {
  // Only KJPOS_E_INVALID_VALUE gets the text about the field; other codes pass through without
  // reporting anything.
  if (hr != KJPOS_E_INVALID_VALUE) return hr;
  std::string text(field);
  text += ": the value holds a character that XML cannot carry.";
  return platform::com::ReportError(platform::com::Guid{}, {}, text, hr);
}

HRESULT FailNoText(HRESULT hr) {
  platform::com::SetErrorInfo({});
  return hr;
}

}  // namespace posfc::core
