// The change of a vendor's record from the vendor payment window's boxes, after a payment the
// user asked to record it with ("Update Vendor Record").
//
// Only what the window loaded from the vendor or the user changed is sent: a box that the vendor
// had no value for and that was left empty is not written, so a vendor's names, company or
// address that the window never showed are never blanked. The address is one aggregate, replaced
// whole: it is sent when any of its boxes counts, laid out as the window shows it (the company
// on line 1, the two street lines on lines 2 and 3, line 4 empty). The application's answer is
// looked at: a refusal (an out-of-date edit sequence, a locked record, a too-long text) is a
// failure of the change.
//
// User-interface thread only (accounting sessions).
#pragma once

#include <optional>
#include <string>

namespace kj::vendors {

// One box: what it holds now, and what the vendor's record put into it (nullopt: nothing).
struct VendorBox {
  std::string now;
  std::optional<std::string> loaded;

  // Loaded from the record, or changed from the empty box the window started with.
  bool Counts() const { return loaded.has_value() || !now.empty(); }
};

struct VendorBoxes {
  VendorBox first_name, last_name, company, address1, address2, city, state, zip, country, phone,
      email;
};

// Writes the boxes that count to the vendor `vendor` of `company` (the company key, for the
// dumps and the look-ups' reports). Throws kj::AppError when the vendor cannot be found, the
// round trip fails or the application refuses the change.
void UpdateVendorRecord(const std::string& company, const std::string& vendor,
                        const VendorBoxes& boxes);

}  // namespace kj::vendors
