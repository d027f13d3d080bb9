#include "run_settings.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "device_session.h"
#include "platform/win/global_memory.h"

namespace chequeapi {

namespace {

void Put32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
void Put16(std::uint8_t* at, std::uint16_t v) { std::memcpy(at, &v, 2); }

// Global memory blocks named by the records' address fields, freed when the settings are sent.
class Blocks {
 public:
  ~Blocks() {
    for (platform::win::HGLOBAL b : blocks_) platform::win::GlobalFree(b);
  }
  std::uint32_t Add(const std::vector<std::uint8_t>& bytes) {
    const platform::win::HGLOBAL b = platform::win::GlobalAlloc(0, bytes.size());
    if (b == 0) return 0;
    std::memcpy(platform::win::GlobalLock(b).data(), bytes.data(), bytes.size());
    blocks_.push_back(b);
    return b;
  }

 private:
  std::vector<platform::win::HGLOBAL> blocks_;
};

std::uint32_t DotsDown(double mm) {
  return static_cast<std::uint32_t>(std::floor(mm * 200 / 25.4));
}
std::uint32_t DotsUp(double mm) { return static_cast<std::uint32_t>(std::ceil(mm * 200 / 25.4)); }

std::vector<std::uint8_t> Area(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  std::vector<std::uint8_t> out(16);
  Put32(&out[0], DotsDown(a));
  Put32(&out[4], DotsDown(b));
  Put32(&out[8], DotsUp(c));
  Put32(&out[12], DotsUp(d));
  return out;
}

std::optional<MF_PROCESS> Process(DeviceSession& s, int mode) {
  auto copy = s.settings().Copy(mode, kProcessRecord);
  if (!copy) return std::nullopt;
  MF_PROCESS p;
  std::memcpy(&p, copy->bytes.data(), sizeof p);
  return p;
}

std::optional<MF_BASE01> Base(DeviceSession& s, int mode) {
  auto copy = s.settings().Copy(mode, kBaseRecord);
  if (!copy) return std::nullopt;
  MF_BASE01 b;
  std::memcpy(&b, copy->bytes.data(), sizeof b);
  return b;
}

std::array<std::uint8_t, 28> MicrRunSettings(DeviceSession& s, int mode, Blocks& blocks) {
  const auto p = Process(s, mode);
  const auto base = Base(s, mode);
  std::array<std::uint8_t, 28> r{};
  Put16(&r[0], p && p->faultStop != 1 ? 1 : 0);
  Put16(&r[2], mode == MF_MODE_CONTINUOUS ? 0 : 100);
  Put32(&r[8], p ? (p->micrRetry >= 1 && p->micrRetry <= 3 ? p->micrRetry : 0) : 3);
  Put32(&r[12], p && p->faultsAsDetail == 1 ? 1 : 0);
  for (int i = 0; i < 3 && base; ++i) {
    if (base->passLevel[i] == 0) continue;
    static constexpr std::uint32_t kPassMode[3] = {0, 2, 1};
    std::vector<std::uint8_t> pass(16);
    Put32(&pass[0], kPassMode[base->passMode[i] % 3]);
    Put32(&pass[4], base->passLevel[i]);
    Put32(&pass[8], 100);
    Put32(&pass[12], 100);
    Put32(&r[16 + 4 * i], blocks.Add(pass));
  }
  return r;
}

std::array<std::uint8_t, 32> ScanRunSettings(DeviceSession& s, Blocks& blocks) {
  const ScanState scan = s.settings().scan();
  const FaceScanSettings& f = scan.faces[scan.scanUnit & 1][0];
  std::array<std::uint8_t, 32> r{};
  Put32(&r[0], f.rotate == 1 ? 1 : 0);
  Put32(&r[4], f.autoSize == 1 ? 1 : 0);
  Put32(&r[8], DotsDown(f.cutSize) / 10);
  Put32(&r[12], blocks.Add(std::vector<std::uint8_t>(8, 0)));
  Put32(&r[16], blocks.Add(Area(f.scanArea[0], f.scanArea[1], f.scanArea[2], f.scanArea[3])));
  if (!f.croppingAreas.empty()) {
    std::vector<std::uint8_t> areas;
    for (const auto& [id, a] : f.croppingAreas) {
      const auto one = Area(a[0], a[1], a[2], a[3]);
      areas.insert(areas.end(), one.begin(), one.end());
    }
    Put32(&r[20], blocks.Add(areas));
    Put32(&r[24], static_cast<std::uint32_t>(f.croppingAreas.size()));
  }
  const float deskew = f.deskew == 0xFFFF ? 360.0f : static_cast<float>(f.deskew * 0.01);
  std::memcpy(&r[28], &deskew, 4);
  return r;
}

// One step record: kind, value, report, action, flow.
std::vector<std::uint8_t> Step(std::uint32_t kind, std::uint16_t value, std::uint16_t report,
                               std::uint16_t action, std::uint16_t flow) {
  std::vector<std::uint8_t> r(12);
  Put32(&r[0], kind);
  Put16(&r[4], value);
  Put16(&r[6], report);
  Put16(&r[8], action);
  Put16(&r[10], flow);
  return r;
}

std::array<std::optional<std::vector<std::uint8_t>>, 6> StepRecords(DeviceSession& s, int mode) {
  const auto p = Process(s, mode);
  const auto base = Base(s, mode);
  const bool continuous = mode == MF_MODE_CONTINUOUS;
  const auto dh = s.settings().dataHandling();
  const auto thickness = s.settings().thickness();
  std::array<std::optional<std::vector<std::uint8_t>>, 6> out;
  const std::uint16_t first_action = !continuous && base && base->baseOption != 0 ? 1 : 0;
  if (p) {
    const bool stop_all = p->faultStop == 1;
    auto action = [](std::uint8_t a) -> std::uint16_t {
      return a == 0x22 ? 0 : a == 0x24 ? 1 : 200;
    };
    auto flow = [&](std::uint8_t stop) -> std::uint16_t {
      if (!continuous || stop == 1) return 100;
      return stop_all ? 0 : 1;
    };
    out[0] = Step(1, 0, p->step1Report == 1, continuous ? 0 : first_action,
                  continuous ? (stop_all ? 0 : 1) : 100);
    if (p->step2Enabled == 1) {
      out[1] = Step(2, 0, p->step2Report == 1, action(p->step2Action), flow(p->step2Stop));
    }
    if (p->step4Enabled == 1) {
      out[2] = Step(4, 0, p->step4Report == 1, action(p->step4Action), flow(p->step4Stop));
    }
    if (p->step8Enabled == 1) {
      const std::uint32_t t = p->checkDocument == 1 ? (thickness.check ? thickness.check : 17)
                                                    : (thickness.other ? thickness.other : 23);
      out[3] = Step(8, static_cast<std::uint16_t>(t), p->step8Report == 1, action(p->step8Action),
                    flow(p->step8Stop));
    }
    if (p->step16Enabled == 1) {
      out[4] = Step(16, p->step16Value, p->step16Report == 1, action(p->step16Action),
                    flow(p->step16Stop));
    }
    if (p->step32Enabled == 1) {
      out[5] = Step(32, 0, p->step32Report == 1, action(p->step32Action), flow(p->step32Stop));
    }
    return out;
  }
  const std::uint16_t action =
      base && base->documentOption != 0 && base->documentOption != 16 ? 1 : 0;
  const std::uint8_t h = dh[2];
  auto flow = [&](std::uint8_t bit, bool also) -> std::uint16_t {
    return continuous && (h == 1 || (h & bit) != 0 || also) ? 0 : 100;
  };
  out[0] = Step(1, 0, 0, continuous ? 0 : first_action, continuous ? 0 : 100);
  out[2] = Step(4, 0, 0, action, flow(0x10, false));
  out[3] = Step(8, static_cast<std::uint16_t>(thickness.fallback ? thickness.fallback : 17), 0,
                action, flow(0x02, false));
  out[4] = Step(16, dh[0] != 0 ? 255 : 0, 0, action, flow(0x08, dh[0] != 0));
  out[5] = Step(32, 0, 0, action, flow(0x04, false));
  return out;
}

}  // namespace

std::int32_t SendRunSettings(DeviceSession& s, int mode) {
  EngineHubDevice* core = s.deviceCore();
  const auto* ops = core->operations;
  Blocks blocks;
  const auto micr = MicrRunSettings(s, mode, blocks);
  if (std::int32_t rc = MapCoreResult(ops->SetMicrRunSettings(core, micr.data()), false)) return rc;
  const auto scan = ScanRunSettings(s, blocks);
  if (std::int32_t rc = MapCoreResult(ops->SetScanRunSettings(core, scan.data()), false)) return rc;
  std::int32_t font = 0;
  if (auto copy = s.settings().Copy(mode, kMicrRecord)) {
    font = copy->bytes[offsetof(MF_MICR, micrFont)] == 1 ? 1 : 0;
  }
  if (std::int32_t rc = MapCoreResult(ops->SetMicrFont(core, &font), false)) return rc;
  const auto steps = StepRecords(s, mode);
  const std::int32_t kinds[6] = {1, 2, 4, 8, 16, 32};
  const std::uint8_t* records[6];
  for (int i = 0; i < 6; ++i) records[i] = steps[i] ? steps[i]->data() : nullptr;
  return MapCoreResult(ops->SetStepSettings(core, kinds, records, 6), false);
}

}  // namespace chequeapi
