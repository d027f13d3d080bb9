// The exports' return codes: the one place a failure becomes the number callers see.
#include <array>
#include <utility>

#include "Revavu/Engine.h"

namespace revavu {

namespace {

constexpr std::array<std::pair<Failure, std::int32_t>, 2> kExportCodes{{
    {Failure::kTooLong, kTooLong},
    {Failure::kBadBlock, kBadBlock},
}};

}  // namespace

std::int32_t ExportCode(const kj::base::Status& status) {
  if (status.ok()) return 0;
  for (const auto& [failure, code] : kExportCodes) {
    if (static_cast<std::int32_t>(failure) == status.code()) return code;
  }
  return kBadBlock;  // not produced by this library
}

kj::base::Status Fail(Failure failure, const char* what) {
  return kj::base::Status(static_cast<std::int32_t>(failure), "Revavu", what);
}

std::int32_t NextSpeedValue(std::int32_t current, std::int32_t speed) {
  return speed > 2000 && speed < 4000 ? speed * 10 : current;
}

}  // namespace revavu
