#include "stored_cells.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace a_CustomerSpecific {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kDirectoryEntry = 128;

std::uint16_t U16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}
std::uint32_t U32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(U16(bytes, at)) |
         static_cast<std::uint32_t>(U16(bytes, at + 2)) << 16;
}

// The compound file around the workbook stream: its sectors, allocation table and directory.
class CompoundFile {
 public:
  explicit CompoundFile(std::string_view file) : file_(file) {}

  // The stream named "Workbook" (BIFF8) or "Book" (BIFF5), or std::nullopt.
  std::optional<std::string> WorkbookStream() {
    static constexpr unsigned char kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (file_.size() < kHeaderSize || std::memcmp(file_.data(), kSignature, 8) != 0) return {};
    const std::uint16_t shift = U16(file_, 0x1E), mini_shift = U16(file_, 0x20);
    if (shift != 9 && shift != 12) return {};
    if (mini_shift != 6) return {};
    sector_ = std::size_t{1} << shift;
    mini_sector_ = std::size_t{1} << mini_shift;
    if (!ReadAllocationTable()) return {};
    std::optional<std::string> directory = Chain(U32(file_, 0x30), fat_, sector_, file_, kHeaderSize, 0, true);
    if (!directory || directory->size() < kDirectoryEntry) return {};
    const std::string_view entries(*directory);
    const std::uint32_t cutoff = U32(file_, 0x38);
    for (std::size_t at = 0; at + kDirectoryEntry <= entries.size(); at += kDirectoryEntry) {
      const std::uint8_t type = static_cast<std::uint8_t>(entries[at + 0x42]);
      if (type != 2) continue;
      const std::uint16_t name_bytes = U16(entries, at + 0x40);
      if (name_bytes < 2 || name_bytes > 64) continue;
      std::string name;
      for (std::size_t i = 0; i + 2 < name_bytes; i += 2) {
        const std::uint16_t unit = U16(entries, at + i);
        if (unit > 0x7F) break;
        name += static_cast<char>(std::tolower(unit));
      }
      if (name != "workbook" && name != "book") continue;
      const std::uint32_t start = U32(entries, at + 0x74), size = U32(entries, at + 0x78);
      if (size >= cutoff) return Chain(start, fat_, sector_, file_, kHeaderSize, size, false);
      // A small stream lies in the mini stream, which is the root entry's stream.
      const std::uint32_t root_start = U32(entries, 0x74), root_size = U32(entries, 0x78);
      std::optional<std::string> mini_stream =
          Chain(root_start, fat_, sector_, file_, kHeaderSize, root_size, false);
      std::optional<std::string> mini_table =
          Chain(U32(file_, 0x3C), fat_, sector_, file_, kHeaderSize, 0, true);
      if (!mini_stream || !mini_table) return {};
      std::vector<std::uint32_t> mini_fat(mini_table->size() / 4);
      for (std::size_t i = 0; i < mini_fat.size(); ++i) mini_fat[i] = U32(*mini_table, 4 * i);
      return Chain(start, mini_fat, mini_sector_, *mini_stream, 0, size, false);
    }
    return {};
  }

 private:
  // The allocation table from the sector list in the header and the chain of list sectors.
  bool ReadAllocationTable() {
    const std::size_t sectors = (file_.size() - kHeaderSize) / sector_;
    std::vector<std::uint32_t> table_sectors;
    for (std::size_t i = 0; i < 109; ++i) {
      const std::uint32_t id = U32(file_, 0x4C + 4 * i);
      if (id < sectors) table_sectors.push_back(id);
    }
    std::uint32_t next = U32(file_, 0x44);
    for (std::size_t steps = 0; next < sectors; ++steps) {
      if (steps > sectors) return false;
      const std::size_t at = kHeaderSize + std::size_t{next} * sector_;
      const std::size_t ids = sector_ / 4 - 1;
      for (std::size_t i = 0; i < ids; ++i) {
        const std::uint32_t id = U32(file_, at + 4 * i);
        if (id < sectors) table_sectors.push_back(id);
      }
      next = U32(file_, at + 4 * ids);
    }
    if (table_sectors.size() > sectors) return false;
    fat_.reserve(table_sectors.size() * (sector_ / 4));
    for (const std::uint32_t id : table_sectors) {
      const std::size_t at = kHeaderSize + std::size_t{id} * sector_;
      for (std::size_t i = 0; i < sector_ / 4; ++i) fat_.push_back(U32(file_, at + 4 * i));
    }
    return true;
  }

  // The bytes of the chain that starts at `start` in `table`, sectors of `size` bytes taken from
  // `area` past `base` (the file past its header, or the mini stream); `length` bytes of it, or
  // all of it with `whole`. A chain that loops, leaves the area or ends short is refused.
  static std::optional<std::string> Chain(std::uint32_t start,
                                          const std::vector<std::uint32_t>& table,
                                          std::size_t size, std::string_view area,
                                          std::size_t base, std::uint32_t length, bool whole) {
    if (area.size() < base) return {};
    const std::size_t sectors = (area.size() - base) / size;
    std::string out;
    std::uint32_t id = start;
    for (std::size_t steps = 0; id != kEndOfChain; ++steps) {
      if (id >= sectors || id >= table.size() || steps >= sectors) return {};
      if (!whole && out.size() >= length) break;
      out.append(area.substr(base + std::size_t{id} * size, size));
      id = table[id];
    }
    if (whole) return out;
    if (out.size() < length) return {};
    out.resize(length);
    return out;
  }

  std::string_view file_;
  std::size_t sector_ = 512, mini_sector_ = 64;
  std::vector<std::uint32_t> fat_;
};

// A sheet's name in a BOUNDSHEET record as UTF-8: BIFF8 names are 8-bit or UTF-16 units,
// BIFF5 names 8-bit; 8-bit units are taken as Latin-1.
std::optional<std::string> SheetName(std::string_view data, bool biff8) {
  if (data.size() < 7) return {};
  const std::size_t count = static_cast<unsigned char>(data[6]);
  std::size_t at = 7;
  bool wide = false;
  if (biff8) {
    if (data.size() < 8) return {};
    wide = (data[7] & 1) != 0;
    at = 8;
  }
  if (data.size() < at + count * (wide ? 2 : 1)) return {};
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t unit = wide ? U16(data, at + 2 * i) : static_cast<unsigned char>(data[at + i]);
    if (unit < 0x80) {
      name += static_cast<char>(unit);
    } else if (unit < 0x800) {
      name += static_cast<char>(0xC0 | unit >> 6);
      name += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      name += static_cast<char>(0xE0 | unit >> 12);
      name += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      name += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return name;
}

std::optional<StoredRows> FindInStream(std::string_view stream, std::string_view sheet_name,
                                       std::uint32_t rows, std::uint32_t columns) {
  // Records: type, length, then the length's bytes.
  auto record_at = [&stream](std::size_t at, std::uint16_t* type, std::string_view* data) {
    if (at + 4 > stream.size()) return false;
    *type = U16(stream, at);
    const std::uint16_t length = U16(stream, at + 2);
    if (at + 4 + length > stream.size()) return false;
    *data = stream.substr(at + 4, length);
    return true;
  };
  std::uint16_t type = 0;
  std::string_view data;
  if (!record_at(0, &type, &data) || type != 0x0809 || data.size() < 2) return {};
  const std::uint16_t version = U16(data, 0);
  if (version != 0x0600 && version != 0x0500) return {};
  const bool biff8 = version == 0x0600;
  std::optional<std::uint32_t> sheet_at;
  for (std::size_t at = 4 + data.size(); record_at(at, &type, &data); at += 4 + data.size()) {
    if (type == 0x000A) break;
    if (type != 0x0085) continue;
    const std::optional<std::string> name = SheetName(data, biff8);
    if (name && *name == sheet_name) {
      sheet_at = U32(data, 0);
      break;
    }
  }
  if (!sheet_at || !record_at(*sheet_at, &type, &data) || type != 0x0809) return {};
  std::map<std::uint32_t, std::bitset<256>> found;
  auto mark = [&](std::uint32_t row, std::uint32_t first, std::uint32_t last) {
    if (row >= rows) return;
    last = std::min({last, columns == 0 ? 0u : columns - 1, 255u});
    if (first > last) return;
    found[row] |= (~std::bitset<256>() >> (255 - (last - first))) << first;
  };
  int depth = 0;  // substreams (charts) inside the sheet's
  for (std::size_t at = *sheet_at + 4 + data.size(); record_at(at, &type, &data);
       at += 4 + data.size()) {
    if (type == 0x0809) {
      ++depth;
      continue;
    }
    if (type == 0x000A) {
      if (depth-- == 0) {
        StoredRows out(found.begin(), found.end());
        return out;
      }
      continue;
    }
    if (depth > 0 || data.size() < 4) continue;
    switch (type) {
      case 0x0203:  // NUMBER
      case 0x027E:  // RK
      case 0x00FD:  // LABELSST
      case 0x0204:  // LABEL
      case 0x0006:  // FORMULA
      case 0x0205:  // BOOLERR
      case 0x00D6:  // RSTRING
        mark(U16(data, 0), U16(data, 2), U16(data, 2));
        break;
      case 0x00BD:  // MULRK: first column, then the last one in the record's last two bytes
        if (data.size() >= 6) mark(U16(data, 0), U16(data, 2), U16(data, data.size() - 2));
        break;
      default:
        break;
    }
  }
  return {};  // the sheet never ends
}

}  // namespace

std::optional<StoredRows> FindStoredCells(std::string_view file, std::string_view sheet_name,
                                          std::uint32_t rows, std::uint32_t columns) {
  CompoundFile compound(file);
  const std::optional<std::string> stream = compound.WorkbookStream();
  if (!stream) return {};
  return FindInStream(*stream, sheet_name, rows, columns);
}

std::optional<StoredRows> FindStoredCells(const std::filesystem::path& path,
                                          std::string_view sheet_name, std::uint32_t rows,
                                          std::uint32_t columns, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string file;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (file.size() + static_cast<std::size_t>(in.gcount()) > max_bytes) return {};
    file.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return FindStoredCells(file, sheet_name, rows, columns);
}

}  // namespace a_CustomerSpecific
