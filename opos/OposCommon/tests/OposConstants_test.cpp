#include "OposCommon/OposConstants.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace opos {
namespace {

// Values as the published UnifiedPOS headers give them (Opos.h, OposMicr.h).
TEST(OposConstantsTest, PublishedValues) {
  const struct {
    std::string_view name;
    std::int32_t value;
  } kCases[] = {
      {"OPOS_E_CLOSED", 101},          {"OPOS_E_NOSERVICE", 104},
      {"OPOS_E_ILLEGAL", 106},         {"OPOS_E_NOEXIST", 109},
      {"OPOS_E_FAILURE", 111},         {"OPOS_E_TIMEOUT", 112},
      {"OPOS_E_BUSY", 113},            {"OPOS_E_EXTENDED", 114},
      {"OPOS_OR_ALREADYOPEN", 301},    {"OPOS_OR_FAILEDOPEN", 306},
      {"OPOS_ORS_CONFIG", 403},        {"OPOS_S_ERROR", 4},
      {"PIDX_FreezeEvents", 4},        {"PIDX_DataCount", 12},
      {"PIDX_CapPowerReporting", 501}, {"PIDX_ServiceObjectDescription", 1000004},
      {"PIDX_MICR_CountryCode", 6002}, {"PIDX_MICR_TransitNumber", 1006007},
      {"OPOS_PS_UNKNOWN", 2000},       {"MICR_CT_UNKNOWN", 99},
      {"PIDX_MICR_TranCode", 1006008}, {"PIDX_MICR_CheckNumber", 1006009},
  };
  for (const auto& c : kCases) {
    bool found = false;
    for (const Constant& row : kOposConstants) {
      if (row.name == c.name) {
        EXPECT_EQ(row.value, c.value) << c.name;
        found = true;
      }
    }
    EXPECT_TRUE(found) << c.name;
  }
}

TEST(OposConstantsTest, NamesAndValuesAreUniqueWithinAKind) {
  std::set<std::string_view> names;
  std::set<std::pair<ConstantKind, std::int32_t>> values;
  for (const Constant& row : kOposConstants) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(values.insert({row.kind, row.value}).second) << row.name;
  }
}

TEST(OposConstantsTest, ResultFromStatus) {
  const struct {
    kj::base::Status status;
    std::int32_t result;
  } kCases[] = {
      {kj::base::Status(), OPOS_SUCCESS},
      {OposFailure(OPOS_E_TIMEOUT, "t"), OPOS_E_TIMEOUT},
      {OposFailure(OPOS_ORS_CONFIG, "t"), OPOS_ORS_CONFIG},
      {kj::base::Status(20014, "driver", "no resource"), OPOS_E_FAILURE},
      {kj::base::Status(0, "odd", "failure without a code"), OPOS_E_FAILURE},
  };
  for (const auto& c : kCases) EXPECT_EQ(OposResultFromStatus(c.status), c.result) << c.status.ToString();
  EXPECT_EQ(OposFailure(OPOS_E_ILLEGAL, "KVXSO").description(), "OPOS_E_ILLEGAL");
}

// Below the surface a caller decides on the kind; the result code still leaves unchanged.
TEST(OposConstantsTest, ResultCodesHaveTheirKind) {
  using K = kj::base::StatusKind;
  const struct {
    std::int32_t result;
    K kind;
  } kCases[] = {
      {OPOS_E_TIMEOUT, K::kTimedOut},        {OPOS_E_OFFLINE, K::kUnavailable},
      {OPOS_E_NOHARDWARE, K::kUnavailable},  {OPOS_E_NOTCLAIMED, K::kFailedPrecondition},
      {OPOS_E_ILLEGAL, K::kInvalidArgument}, {OPOS_E_NOEXIST, K::kNotFound},
      {OPOS_E_FAILURE, K::kUnknown},         {OPOS_E_EXTENDED, K::kUnknown},
  };
  for (const auto& c : kCases) {
    const kj::base::Status s = OposFailure(c.result, "KVXSO");
    EXPECT_EQ(s.kind(), c.kind) << c.result;
    EXPECT_EQ(OposResultFromStatus(s), c.result);
  }
}

}  // namespace
}  // namespace opos
