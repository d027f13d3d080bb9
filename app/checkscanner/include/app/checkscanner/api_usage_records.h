// The first-family driver's parameter records, in one block that never moves while the driver
// lives (the library keeps their addresses and writes results into them during a run).
#pragma once

#include "chequeapi/mf_records.h"

namespace kj::checkscanner {

struct ApiUsageRecords {
  MF_BASE01 base{};      // m_objmfBase01
  MF_MICR micr{};        // m_objmfMicr
  MF_SCAN scan_front{};  // m_objmfScanFront
  MF_SCAN scan_back{};   // m_objmfScanBack
  MF_PRINT print{};      // m_objmfPrint01
  MF_PROCESS process{};  // m_objmfProcess
};

}  // namespace kj::checkscanner
