// Fuzz target: the stored-record value as the accounting file returns it, split into its id
// and last four, and the caption built from them. The parts are always pieces of the value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/payments/customer_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const kj::customer::StoredRecordValue split =
      kj::customer::SplitStoredRecordValue(value);
  if (value.substr(0, split.id.size()) != split.id) std::abort();
  if (!split.last_four.empty() && value.find(split.last_four, split.id.size()) ==
                                      std::string_view::npos) {
    std::abort();
  }
  (void)kj::customer::UseVaultCaption(split.last_four);
  (void)kj::customer::CountryCode(value);
  std::vector<kj::customer::CustomField> fields{
      {std::string("VELTID"), std::string(value)}, {std::string(value), std::nullopt}};
  (void)kj::customer::PickStoredRecordValue(fields, kj::GatewayKind::kQvz);
  return 0;
}
