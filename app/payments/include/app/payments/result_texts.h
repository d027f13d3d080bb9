// Address-verification (AVS) and card-verification (CVV) result texts for the codes of the
// form-post reply, which carries codes only.
#pragma once

#include <string>
#include <string_view>

namespace a_PaymentFunctions {

// The text of an AVS code, or an empty text. Codes compare whole and case-sensitively; where a
// code stands in two rows of the table the later row decides ("B" is "AVS Not Available").
std::string ReturnAVSMessage(std::string_view code);

// The text of a CVV code, or an empty text.
std::string ReturnCVVMessage(std::string_view code);

}  // namespace a_PaymentFunctions
