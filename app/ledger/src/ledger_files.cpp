/*
 * Reads small files under a size bound, turns bytes into hex, and replaces or creates files by way
 * of a temporary one. The functions share no state; RandomHex passes its bytes through HexText. A
 * failed read comes back as nullopt, while a failed write or a missing random source throws.
 */
#include "ledger_files.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kj::ledger {

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t max) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the file read even if the
  // name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::size_t>(st.st_size) > max) {
    return std::nullopt;
  }
  // One byte of room beyond the bound shows growth: with max 4096, a 4097th byte read means
  // refusal, while exactly 4096 pass.
  std::string text(max + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max) return std::nullopt;  // grew while it was read
  text.resize(got);
  return text;
}

std::string HexText(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: byte 0xA3 gives 'a', then '3'.
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

std::string RandomHex(std::size_t bytes, const std::string& what) {
  std::vector<unsigned char> raw(bytes);
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  // A short read counts as no source, so bytes still zero are never returned as random.
  const bool read = f != nullptr && std::fread(raw.data(), 1, raw.size(), f) == raw.size();
  if (f != nullptr) std::fclose(f);
  if (!read) throw std::runtime_error("no random source for " + what);
  return HexText(raw.data(), raw.size());
}

bool WriteWholeFile(const std::filesystem::path& path, const std::string& text,
                    const std::string& what, bool keep_first) {
  // Beside the target, since rename and link cannot cross file systems.
  const std::filesystem::path part = path.string() + ".part-" + std::to_string(::getpid());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error(what + " " + path.string() + " could not be written");
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                     ::fsync(fd) == 0;
  ::close(fd);
  std::error_code ec;
  if (!whole) {
    std::filesystem::remove(part, ec);
    throw std::runtime_error(what + " " + path.string() + " could not be written");
  }
  if (!keep_first) {
    std::filesystem::rename(part, path);
    return true;
  }
  // A link is made only where no file is: of two programs making it at once, one wins.
  const int linked = ::link(part.c_str(), path.c_str());
  // Saved first, because the removal below may change errno.
  const int link_errno = errno;
  // After a successful link the file keeps its other name, so only the temporary name goes.
  std::filesystem::remove(part, ec);
  if (linked == 0) return true;
  if (link_errno == EEXIST) return false;
  throw std::runtime_error(what + " " + path.string() + " could not be put in place: " +
                           std::generic_category().message(link_errno));
}

}  // namespace kj::ledger
