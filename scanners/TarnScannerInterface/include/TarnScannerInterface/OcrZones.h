// The OCR zone table: one table serves both scanner families (TarnXScannerCore).
#pragma once

#include "TarnXScannerInterface/OcrZones.h"

namespace tarn {
using tarnx::OcrZone;
using tarnx::OcrZoneTable;
}  // namespace tarn
