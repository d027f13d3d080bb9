// A form as words: what a person sees of it, for a log or a terminal when no front end draws it.
#pragma once

#include <string>

#include "platform/ui/snapshot.h"

namespace platform::ui {

// Its caption, then each shown control that says something (captions, texts, list sizes, ticks,
// a grid's first rows), one a line; buttons last on one line. Hidden controls and those on other
// tab pages are left out; secrets stay as the snapshot holds them (masked, last four).
std::string DescribeForPerson(const FormSnapshot& form);

}  // namespace platform::ui
