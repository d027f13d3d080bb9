// A simulator's own includes: its headers (also by a relative path), the platform, the system.
#include <cstdint>
#include "../include/sim/vorla/settings.h"
#include "core_side.h"
#include "platform/win/registry.h"
