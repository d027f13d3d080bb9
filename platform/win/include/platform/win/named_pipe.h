// Named pipes ("\\.\pipe\<name>") as Unix-domain sockets: the server that creates a pipe and the
// client that opens it by name both find the socket here.
//
// The sockets live in a folder only the user may enter ($XDG_RUNTIME_DIR/kj-pipes, else
// /tmp/kj-pipes-<uid>, created 0700; refused when another user owns it or others may enter).
// A pipe name maps to its socket by its letters and digits (others as '_'), cut, then a hash of
// the whole name, so that the path fits a socket address.
//
// Thread safety: free functions, callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::win {

std::optional<std::filesystem::path> NamedPipeFolder();
std::optional<std::filesystem::path> NamedPipeSocketPath(const std::string& pipe_name);

}  // namespace platform::win
