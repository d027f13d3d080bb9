// The client's end of the agent's command pipe, as tests and the demo speak it: connect to the
// socket, send one command frame, read one reply frame (frames of sim/usbscanner/frames.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "sim/usbscanner/frames.h"

namespace sim::usbscanner {

// A connected socket with a receive time-out, or -1.
int ConnectPipe(const std::filesystem::path& socket_path, int timeout_ms = 3000);
// Sends the command frame built from the arguments and reads one reply frame; nothing when the
// reply does not come in time.
std::optional<PipeReply> AskPipe(int fd, std::uint8_t command, std::uint8_t id,
                                 const std::vector<std::uint8_t>& data);

}  // namespace sim::usbscanner
