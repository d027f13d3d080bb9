// The bodies of the recognition exports over a given set of stores: the exports pass the
// library's one static set; the accuracy benchmark passes stores of its own that read with tables
// it learnt (RecogStores::learnt).
#pragma once

#include <cstdint>

#include "KVXRecog/Blocks.h"
#include "KVXRecog/Engine.h"

namespace kvxrecog {

std::int32_t RecogMicr(RecogStores& stores, const RecogMicrParams* params);
std::int32_t RecogSmpMicr(RecogStores& stores, const RecogSmpParams* params);
std::int32_t RecogOcr(RecogStores& stores, const RecogOcrParams* params);
std::int32_t RecogOmniFont(RecogStores& stores, const RecogOmniFontParams* params);

}  // namespace kvxrecog
