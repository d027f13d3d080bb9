// The decoded reply of a gateway transaction, shared by every payment form, the void, the batch
// and the stored-record entry.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/gateway_profile.h"

namespace a_PaymentFunctions {

// Each field is the text of one reply element; a missing element leaves its field empty.
struct GatewayReply {
  std::string trans_id;       // TRANS_ID: gateway transaction id
  std::string vault_id;       // VELT_ID (kind "QVZ") or CUSTOMER_VAULT_ID: stored-record id
  std::string status_code;    // STATUS_CODE: "1" is success
  std::string status_msg;     // STATUS_MSG
  std::string auth_code;      // AUTH_CODE
  std::string avs_code;       // AVS_CODE
  std::string avs_msg;        // AVS_MSG
  std::string cvv2_code;      // CVV2_CODE
  std::string cvv2_msg;       // CVV2_MSG
  std::string order_id;       // ORDERID
  std::string full_response;  // FULLRESPONSE, "&amp;" read as "&"
  std::string post_string;    // POSTSTRING, "&amp;" read as "&"

  // Only the exact status "1" is an approval; anything else, empty included, is a failure.
  bool Approved() const { return status_code == "1"; }

  bool operator==(const GatewayReply&) const = default;
};

// Element name of the stored-record id in the reply for a gateway kind.
inline std::string_view ReplyVaultIdElement(kj::GatewayKind gateway_kind) {
  return kj::GatewayProfileOf(gateway_kind).reply_record_id;
}

}  // namespace a_PaymentFunctions
