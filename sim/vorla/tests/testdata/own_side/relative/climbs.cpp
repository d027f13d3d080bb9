// Climbs out of the simulators into a library's private sources.
#include "../../../../../../firstfamily/ChequeApi/src/device_settings.h"
