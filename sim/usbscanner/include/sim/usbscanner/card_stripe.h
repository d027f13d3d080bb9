// Card tracks as the scanner's stripe reader delivers them: the bits of each character (data
// bits from the least significant, then an odd-parity bit) between the start and end sentinels,
// followed by the longitudinal check character, with a run of zero bits on either side, packed
// into bytes from the most significant bit. Track 1 and 3 use 7 bits a character from 0x20,
// sentinels '%' and '?'; track 2 uses 5 bits from 0x30, sentinels ';' and '?'.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sim::usbscanner {

// The raw bits of `text` (without sentinels) on track 0..2; `backward` gives them as a card
// swiped the other way round delivers them. Characters outside the track's set are not
// representable and come out as the set's first character.
std::vector<std::uint8_t> StripeTrackBits(int track, std::string_view text, bool backward = false);

}  // namespace sim::usbscanner
