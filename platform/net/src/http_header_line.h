// The reading of one reply header line as libcurl hands it over (status line or "Name: value"),
// apart from the callback so that its fuzz target can feed it any bytes.
#pragma once

#include <string_view>

#include "platform/net/http_client.h"

namespace platform::net::internal {

// Blanks, tabs and line ends off both ends of a header text.
std::string_view TrimBlanks(std::string_view s);

// A status line starts the reply's headers afresh and keeps its reason text; a line with a colon
// adds a header; any other line (the blank end of the headers) changes nothing.
void ReadHeaderLine(std::string_view line, HttpResponse& response);

}  // namespace platform::net::internal
