// The settings store's registry helpers are the library's, not the simulator's.
#include "hivestore/settings_store.h"
