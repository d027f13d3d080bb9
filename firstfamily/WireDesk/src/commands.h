// The command builder of a WireDeskPort (one per open port, no state).
#pragma once

#include "wiredesk/wiredesk.h"

namespace wiredesk {

// A new builder, or nullptr when memory runs out; its Destroy(1) frees it.
WireDeskCommands* NewCommands();

}  // namespace wiredesk
