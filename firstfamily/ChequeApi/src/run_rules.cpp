#include "run_rules.h"

#include <cstring>

#include "chequeapi/result_codes.h"
#include "device_session.h"

namespace chequeapi {

namespace {

bool All(std::uint32_t value, std::uint32_t bits) { return (value & bits) == bits; }

// dataHandling's third value names the faults the device itself passes: 1 all, else by bit.
bool Passes(std::uint8_t h, std::uint8_t bit) { return h == 1 || (h & bit) != 0; }

}  // namespace

FaultRules RulesFor(DeviceSession& s, int mode) {
  FaultRules rules;
  rules.mode = mode;
  if (auto copy = s.settings().Copy(mode, kProcessRecord)) {
    MF_PROCESS p;
    std::memcpy(&p, copy->bytes.data(), sizeof p);
    rules.process = p;
  }
  rules.dataHandling = s.settings().dataHandling();
  rules.coverOpen = s.monitor().StatusHas(0x20);
  return rules;
}

std::int32_t MapRunValue(int flag, std::uint32_t value, const FaultRules& rules) {
  if (flag == 2 && rules.process && rules.process->faultsAsDetail == 1) return 0;
  switch (value) {
    case 0x80000001:
    case 0x80000002:
    case 0x80000003:
    case 0x80000004:
    case 0x80000008:
    case 0x80000009:
      return rules.coverOpen ? ERR_COVER_OPEN : ERR_PAPER_JAM;
    case 0x80000005:
      return ERR_PAPER_PILED;
    case 0x80000006:
      return ERR_PAPER_INSERT;
    case 0x80000007:
      return ERR_MICR_NOISE;
    case 0x80080001:
      return ERR_ACCESS;
    case 0x80080002:
      return ERR_ABORT;
    default:
      return flag == 32 ? 1 : 0;
  }
}

FaultCheck CheckDocumentFaults(const DocumentEntry& doc, const FaultRules& rules, unsigned rows) {
  FaultCheck check;
  const std::optional<MF_PROCESS>& p = rules.process;
  if (rows & kDocumentRows) {
    const std::int32_t r = MapRunValue(12, doc.documentStatus, rules);
    if (r != 0) {
      if (p && p->faultsAsDetail == 1) {
        check.detail = r;
      } else {
        check.result = r;
      }
      return check;
    }
  }
  const bool fault_stop = p ? p->faultStop == 1 : true;
  const std::uint8_t h = rules.dataHandling[2];
  const bool continuous = rules.mode == MF_MODE_CONTINUOUS;
  auto decide = [&check](bool ends, std::int32_t code) {
    (ends ? check.result : check.detail) = code;
  };
  if (rows & kDocumentRows) {
    if (doc.documentStatus == 5) {
      decide(p ? p->step8Enabled == 1 && p->step8Stop == 1 && fault_stop : !Passes(h, 0x02),
             ERR_PAPER_PILED);
    } else if (doc.documentStatus == 6) {
      decide(p && p->step2Enabled == 1 && p->step2Stop == 1 && fault_stop, ERR_PAPER_INSERT);
    } else if (doc.documentStatus == 7) {
      decide(p ? p->step4Enabled == 1 && p->step4Stop == 1 && fault_stop : !Passes(h, 0x10),
             ERR_MICR_NOISE);
    }
    if (check.code() != 0) return check;
  }
  if (rows & kMicrRows) {
    if (All(doc.micrStatus, 0x10001)) {
      decide(p ? p->step32Enabled == 1 && p->step32Stop == 1 && fault_stop : !Passes(h, 0x04),
             ERR_MICR_NODATA);
    } else if (All(doc.micrStatus, 0x10002)) {
      decide(p ? p->step16Enabled == 1 && p->step16Stop == 1 && fault_stop && !continuous
               : !Passes(h, 0x08) && (rules.dataHandling[0] == 0 || !continuous),
             ERR_MICR_BADDATA);
    }
    if (check.code() != 0) return check;
  }
  if ((rows & kScanRows) && All(doc.scanStatus, 0x20001)) {
    const bool stop = p ? fault_stop : !Passes(h, 0x04);
    decide(stop && (!p || (p->step32Enabled == 1 && p->step32Stop == 1)), ERR_SCAN);
  }
  return check;
}

}  // namespace chequeapi
