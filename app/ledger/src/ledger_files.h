// The small files the ledger keeps beside its database (its mark, its card key, its pending
// writes): read without trust, written whole under a name of their own and then put in place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kj::ledger {

// A file of the ledger's folder read whole, opened without following a link and without
// blocking (a FIFO or a device put there neither hangs nor is read); nothing when it is not a
// regular file of at most `max` bytes or cannot be read.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t max);

// Bytes in lower-case hex.
std::string HexText(const unsigned char* bytes, std::size_t size);

// `bytes` random bytes from the system's source, in lower-case hex; throws std::runtime_error
// naming `what` when there is no source.
std::string RandomHex(std::size_t bytes, const std::string& what);

// Writes `text` (readable by the user alone) whole and synced under "<path>.part-<pid>", then
// puts it in place: replacing what is there, or (keep_first) only where nothing is, answering
// false when another file was there first (it is kept, the new one dropped). Throws
// std::runtime_error naming `what` when it cannot be written.
bool WriteWholeFile(const std::filesystem::path& path, const std::string& text,
                    const std::string& what, bool keep_first = false);

}  // namespace kj::ledger
