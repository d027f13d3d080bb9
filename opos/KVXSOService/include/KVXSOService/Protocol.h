// The host service's wire: what a client's ServiceInterface and EventSrc objects and the host
// exchange over the host's local socket.
//
// A frame is a 4-byte little-endian length, then that many bytes of body: the kind (1 byte), a
// call number (4 bytes) and the kind's fields. A reply carries the kind of its request with
// kReplyBit set and the request's call number. Integers are little-endian; a VARIANT is its type
// (2 bytes) and its value: integers as 8 bytes, reals as an 8-byte double, a text as a null
// flag, a byte length and the UTF-16 bytes, a byte array as its lower bound, count and bytes, a
// text array as a count and the texts. Interface pointers and by-reference values do not cross.
//
// Everything read from the socket is hostile: a body is at most kMaxFrameBody bytes (checked
// before anything is allocated), every count and length is checked against the bytes left, and
// a frame with bytes left over is refused.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/com/variant.h"

namespace kvxsoservice {

// Large enough for a scanned image of the largest document at full resolution.
inline constexpr std::uint32_t kMaxFrameBody = 32u * 1024u * 1024u;
inline constexpr std::uint8_t kReplyBit = 0x80;
// The body of an open request: its kind, call number and object class.
inline constexpr std::uint32_t kOpenRequestBody = 9;

enum class Kind : std::uint8_t {
  kOpen = 1,        // client -> host: which object this connection is (ObjectClass)
  kLastCode = 2,    // ServiceInterface::LastScannerReturnCode
  kGetData = 3,     // ServiceInterface::SIData get
  kPutData = 4,     // ServiceInterface::SIData put
  kProcessCmd = 5,  // ServiceInterface::ProcessCmd
  kFire = 0x10,     // host -> client: an event of _IKVXScannerEvents to the client's sinks
};

enum class ObjectClass : std::uint8_t { kServiceInterface = 1, kEventSrc = 2 };

// One message, request or reply; which fields mean something depends on the kind.
struct Message {
  std::uint8_t kind = 0;  // a Kind, with kReplyBit on replies
  std::uint32_t call = 0;
  std::int32_t hr = 0;           // replies: the member's HRESULT
  std::int32_t a = 0;            // object class, data id, command or dispid
  std::int32_t b = 0;            // qualifier or lParam1
  std::int32_t c = 0;            // lParam2
  std::int32_t value = 0;        // put value; get/last-code answer; event sink count
  std::int16_t flag = 0;         // ProcessCmd's VARIANT_BOOL
  platform::com::Variant data;   // the [in, out] VARIANT

  bool is_reply() const { return (kind & kReplyBit) != 0; }
  Kind base_kind() const { return static_cast<Kind>(kind & ~kReplyBit); }
};

// The body of `m` (no length prefix); fails for a VARIANT kind that cannot cross.
kj::base::StatusOr<std::vector<std::uint8_t>> EncodeBody(const Message& m);
// Length prefix and body, ready to write.
kj::base::StatusOr<std::vector<std::uint8_t>> EncodeFrame(const Message& m);
// Reads one body; refuses unknown kinds, short or long bodies and bad values.
kj::base::StatusOr<Message> DecodeBody(std::span<const std::uint8_t> body);
// The body length a frame's 4-byte prefix announces, refused above kMaxFrameBody.
kj::base::StatusOr<std::uint32_t> DecodeLength(std::span<const std::uint8_t, 4> prefix);

}  // namespace kvxsoservice
