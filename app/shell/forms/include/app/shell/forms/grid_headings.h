// The heading row of a list window's grid: bold headings with their widths and alignments, over
// an emptied grid. The batch windows and the charged-twice list write theirs with it.
//
// User-interface thread only.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/ui/grid.h"

namespace kj::forms {

struct GridColumn {
  std::string heading;
  int width = 0;                 // twips
  std::optional<int> alignment;  // flexAlign* code; the grid's default when not set
};

// Empties the grid to its heading row and writes the bold headings, widths and alignments.
void WriteGridHeadings(platform::ui::Grid& grid, std::span<const GridColumn> columns);

}  // namespace kj::forms
