// The form-post body of the Ostrel gateway path, built from a request fragment.
#pragma once

#include <string>
#include <string_view>

#include "app/payments/environment.h"

namespace a_PaymentFunctions {

// application/x-www-form-urlencoded value through the program's one URL encoder
// (a_GlobalFunctions::URLEncodeValue): letters, digits and "*-._" kept, a blank as "+", every
// other character as "%" and the two upper-case hex digits of its Windows-1252 code ("Caf%E9").
std::string FormUrlEncode(std::string_view value);

// The post body: "name=value&" for every non-empty element of the fixed table, in its order,
// then "software_token_kj=" and the company's deciphered machine key (no "&" after it). Values
// are read from the fragment (XML references undone, apostrophes dropped) and form-URL-encoded.
// A failure is reported through env.ReportError and gives an empty text.
std::string CreateOstrelPostString(GatewayEnvironment& env, std::string_view fragment,
                                   const std::string& company);

}  // namespace a_PaymentFunctions
