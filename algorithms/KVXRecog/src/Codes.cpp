// The library's return codes: the one place a failure becomes the number callers see.
#include <array>
#include <utility>

#include "KVXRecog/Engine.h"

namespace kvxrecog {

namespace {

constexpr std::array<std::pair<RecogFailure, std::int32_t>, 6> kExportCodes{{
    {RecogFailure::kBadFont, -10},
    {RecogFailure::kMissingBlock, -20},
    {RecogFailure::kSampleCount, -21},
    {RecogFailure::kSamplingRate, -22},
    {RecogFailure::kNoCodeLine, -23},
    {RecogFailure::kBadImageOrOption, -24},
}};

}  // namespace

std::int32_t ExportCode(const kj::base::Status& status) {
  if (status.ok()) return 0;
  for (const auto& [failure, code] : kExportCodes) {
    if (static_cast<std::int32_t>(failure) == status.code()) return code;
  }
  return -20;  // not produced by this library; reported as a refused block
}

kj::base::Status Failure(RecogFailure failure, const char* what) {
  return kj::base::Status(static_cast<std::int32_t>(failure), "KVXRecog", what);
}

}  // namespace kvxrecog
