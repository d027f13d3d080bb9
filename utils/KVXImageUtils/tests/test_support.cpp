/*
 * Gives the image tests a scratch directory, a way to find and run outside programs, whole-file
 * byte access, 1-bit packing, and a minimal TIFF writer and reader. WriteBilevelTiff assembles the
 * file in memory and hands it to WriteFile; ReadTiff starts from ReadFile and returns the strip
 * bytes still encoded. TempDir and ReadTiff report trouble by throwing, while FindTool returns
 * nullopt and RunTool -1.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

extern char** environ;

namespace kvx::testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvximg-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so path_ can be set only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string all = path;
  size_t start = 0;
  // With <= an empty last entry is still visited; an empty entry yields the bare name, looked up
  // in the current directory.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::filesystem::path candidate = std::filesystem::path(all.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

int RunTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // These pointers borrow from argv, which must hold at least the program name, since args[0] is
  // what gets launched.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; the tool's error messages still reach the test's own
  // stderr.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // A normal exit gives the tool's own code; death by signal gives -1, the same as a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty vector, not as an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> PackBits(const std::vector<uint8_t>& pixels, int32_t width, int32_t rows) {
  // Each row starts on a new byte, so width 13 takes 2 bytes and the 3 spare low bits stay 0. This
  // is plain bit packing, without the run lengths of the TIFF scheme of the same name.
  const size_t stride = (static_cast<size_t>(width) + 7) / 8;
  std::vector<uint8_t> out(stride * rows, 0);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      if (pixels[static_cast<size_t>(r) * width + c] != 0) {
        out[r * stride + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
      }
    }
  }
  return out;
}

std::vector<uint8_t> UnpackBits(const std::vector<uint8_t>& bits, int32_t width, int32_t rows) {
  const size_t stride = (static_cast<size_t>(width) + 7) / 8;
  std::vector<uint8_t> out(static_cast<size_t>(width) * rows, 0);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      size_t at = r * stride + c / 8;
      // Pixels past the end of a short input stay 0, so the result keeps its full size.
      if (at < bits.size() && (bits[at] & (0x80 >> (c % 8)))) out[static_cast<size_t>(r) * width + c] = 255;
    }
  }
  return out;
}

namespace {

void Le16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

void WriteBilevelTiff(const std::string& path, int32_t width, int32_t rows, int compression,
                      const std::vector<uint8_t>& strip) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t data_offset = 8;
  // The directory must begin on an even offset: a 5-byte strip ends at 13 and gets one pad byte,
  // so the directory starts at 14. The padding written below has to agree with this sum.
  const uint32_t ifd_offset = data_offset + static_cast<uint32_t>(strip.size()) + (strip.size() & 1);
  std::vector<Entry> entries = {
      {256, 4, static_cast<uint32_t>(width)},
      {257, 4, static_cast<uint32_t>(rows)},
      {258, 3, 1},
      {259, 3, static_cast<uint32_t>(compression)},
      {262, 3, 0},
      {266, 3, 1},
      {273, 4, data_offset},
      {277, 3, 1},
      {278, 4, static_cast<uint32_t>(rows)},
      {279, 4, static_cast<uint32_t>(strip.size())},
  };
  // TIFF wants entries in ascending tag order; 293 is above the others, so appending it keeps that
  // order.
  if (compression == 4) entries.push_back({293, 4, 0});
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  Le32(out, ifd_offset);
  out.insert(out.end(), strip.begin(), strip.end());
  if (strip.size() & 1) out.push_back(0);
  Le16(out, static_cast<uint16_t>(entries.size()));
  for (const auto& e : entries) {
    Le16(out, e.tag);
    Le16(out, e.type);
    Le32(out, 1);
    if (e.type == 3) {
      Le16(out, static_cast<uint16_t>(e.value));
      Le16(out, 0);
    } else {
      Le32(out, e.value);
    }
  }
  Le32(out, 0);
  WriteFile(path, out);
}

TiffPage ReadTiff(const std::string& path) {
  std::vector<uint8_t> f = ReadFile(path);
  if (f.size() < 8) throw std::runtime_error("short TIFF");
  const bool le = f[0] == 'I';
  auto u16 = [&](size_t at) -> uint32_t {
    if (at + 2 > f.size()) throw std::runtime_error("TIFF offset out of range");
    return le ? f[at] | (f[at + 1] << 8) : (f[at] << 8) | f[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return le ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
  };
  TiffPage page;
  std::vector<uint32_t> offsets, counts;
  size_t ifd = u32(4);
  uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n; ++i) {
    size_t e = ifd + 2 + 12 * i;
    uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    // Numbers are SHORT or LONG; other types (texts, rationals) are not needed here.
    std::vector<uint32_t> values;
    if (type == 3 || type == 4) {
      size_t size = type == 3 ? 2 : 4;
      // Values totalling up to 4 bytes sit in the entry itself: two SHORTs are inline, while three
      // are reached through an offset.
      size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
      for (uint32_t k = 0; k < count; ++k) values.push_back(type == 3 ? u16(at + k * 2) : u32(at + k * 4));
    }
    uint32_t v = values.empty() ? 0 : values[0];
    switch (tag) {
      case 256: page.width = v; break;
      case 257: page.rows = v; break;
      case 258: page.bits_per_sample = v; break;
      case 259: page.compression = v; break;
      case 262: page.photometric = v; break;
      case 266: page.fill_order = v; break;
      case 273: offsets = values; break;
      case 277: page.samples_per_pixel = v; break;
      case 279: counts = values; break;
      default: break;
    }
  }
  // Strips can be joined only now, when both lists have been read. Widening to size_t keeps offset
  // plus count from wrapping at 32 bits and slipping past the range check.
  for (size_t s = 0; s < offsets.size() && s < counts.size(); ++s) {
    if (size_t{offsets[s]} + counts[s] > f.size()) throw std::runtime_error("strip out of range");
    page.data.insert(page.data.end(), f.begin() + offsets[s], f.begin() + offsets[s] + counts[s]);
  }
  return page;
}

}  // namespace kvx::testsupport
