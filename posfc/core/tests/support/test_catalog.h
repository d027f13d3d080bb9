// The detail classes of the test family as a catalog, standing in for the request and response
// families: customers (add, query, the record and its list) and the company record. Shared by
// the core's tests, the simulator's session tests, the parse fuzz target and the benchmark.
#pragma once

#include <string>

#include "posfc/core/request_kinds.h"

namespace posfc::core::testing {

DetailCatalog TestCatalog();

// The description of the thread's error object, taking it; empty when there is none.
std::string TakeErrorDescription();

}  // namespace posfc::core::testing
