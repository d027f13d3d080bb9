// A library whose include folder is written with capitals.
#include "GlyphRead/Records.h"
