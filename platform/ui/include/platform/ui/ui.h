// The whole forms runtime in one include.
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grid.h"
#include "platform/ui/host.h"
#include "platform/ui/list_controls.h"
#include "platform/ui/runtime.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/tab_control.h"
#include "platform/ui/types.h"
