/*
 * Turns an amount in whole cents into text through regional::Number2.
 */
#include "app/engine/entries.h"

#include "app/payments/regional.h"

namespace kj::engine {

std::string AmountText(std::int64_t cents) { return regional::Number2(cents); }

}  // namespace kj::engine
