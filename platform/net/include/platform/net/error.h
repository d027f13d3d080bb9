// The failure type of the HTTP client and the XML DOM.
//
// It carries what the main program's error convention reports: a number, the source that raised
// it and a description. Descriptions never hold request bodies, so no credential or card number
// can reach an error text through them.
#pragma once

#include <cstdint>

#include <string>

#include "platform/base/error.h"

namespace platform::net {

class NetError : public kj::base::Error {
 public:
  // `request_may_have_left`: whether any byte of the request may have been written to the
  // server before the failure (the connection was up and the transfer had begun). A failure
  // before that point (no such host, no connection, TLS refused, a bad address) left nothing.
  // `announced_bytes`: for a reply refused as too large, the length its server announced
  // (0: none announced), so a caller can ask again for a part of the right size.
  NetError(int number, std::string source, std::string description,
           bool request_may_have_left = false, std::uint64_t announced_bytes = 0)
      : kj::base::Error(number, source, description, source + ": " + description),
        request_may_have_left_(request_may_have_left),
        announced_bytes_(announced_bytes) {}

  bool request_may_have_left() const { return request_may_have_left_; }
  std::uint64_t announced_bytes() const { return announced_bytes_; }

 private:
  bool request_may_have_left_ = false;
  std::uint64_t announced_bytes_ = 0;
};

// Numbers of the failures that do not come from libcurl (whose own codes are used as they are,
// all below 1000).
enum NetErrorNumber : int {
  kErrNotOpened = 1001,       // send or a reply property before open/send
  kErrAsyncRefused = 1002,    // only synchronous requests are made
  kErrBadUrl = 1003,          // not an https:// address
  kErrReplyTooLarge = 1004,   // a reply body or header block over its bound
  kErrNoClient = 1005,        // libcurl could not make a request handle
  kErrXmlPattern = 1101,      // a node-selection pattern this DOM does not support
};

}  // namespace platform::net
