#include "stored_cells.h"

#include <algorithm>
#include <cctype>
#include <cstring>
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

// A stream's bytes and where each of its pieces (sectors or mini sectors) lies in the file.
struct Stream {
  std::string bytes;
  std::vector<std::size_t> at;
  std::size_t piece = 512;
  std::size_t FileOffset(std::size_t position) const { return at[position / piece] + position % piece; }
};

// The compound file around the workbook stream: its sectors, allocation table and directory.
class CompoundFile {
 public:
  explicit CompoundFile(std::string_view file) : file_(file) {}

  // The stream named "Workbook" (BIFF8) or "Book" (BIFF5), or std::nullopt.
  std::optional<Stream> WorkbookStream() {
    static constexpr unsigned char kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (file_.size() < kHeaderSize || std::memcmp(file_.data(), kSignature, 8) != 0) return {};
    const std::uint16_t shift = U16(file_, 0x1E), mini_shift = U16(file_, 0x20);
    if (shift != 9 && shift != 12) return {};
    if (mini_shift != 6) return {};
    sector_ = std::size_t{1} << shift;
    mini_sector_ = std::size_t{1} << mini_shift;
    if (!ReadAllocationTable()) return {};
    std::optional<Stream> directory = Chain(U32(file_, 0x30), fat_, sector_, file_, kHeaderSize, 0, true);
    if (!directory || directory->bytes.size() < kDirectoryEntry) return {};
    const std::string_view entries(directory->bytes);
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
      std::optional<Stream> mini_stream =
          Chain(root_start, fat_, sector_, file_, kHeaderSize, root_size, false);
      std::optional<Stream> mini_table =
          Chain(U32(file_, 0x3C), fat_, sector_, file_, kHeaderSize, 0, true);
      if (!mini_stream || !mini_table) return {};
      std::vector<std::uint32_t> mini_fat(mini_table->bytes.size() / 4);
      for (std::size_t i = 0; i < mini_fat.size(); ++i) mini_fat[i] = U32(mini_table->bytes, 4 * i);
      std::optional<Stream> small = Chain(start, mini_fat, mini_sector_, mini_stream->bytes, 0, size, false);
      // A mini sector lies inside one sector of the mini stream: its place in the file is that
      // sector's.
      if (small) {
        for (std::size_t& at : small->at) at = mini_stream->FileOffset(at);
      }
      return small;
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
  static std::optional<Stream> Chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                     std::size_t size, std::string_view area, std::size_t base,
                                     std::uint32_t length, bool whole) {
    if (area.size() < base) return {};
    const std::size_t sectors = (area.size() - base) / size;
    Stream out;
    out.piece = size;
    std::uint32_t id = start;
    for (std::size_t steps = 0; id != kEndOfChain; ++steps) {
      if (id >= sectors || id >= table.size() || steps >= sectors) return {};
      if (!whole && out.bytes.size() >= length) break;
      out.at.push_back(base + std::size_t{id} * size);
      out.bytes.append(area.substr(out.at.back(), size));
      id = table[id];
    }
    if (whole) return out;
    if (out.bytes.size() < length) return {};
    out.bytes.resize(length);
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

// The workbook stream's records: type, length, then the length's bytes.
class Records {
 public:
  explicit Records(std::string_view stream) : stream_(stream) {}
  bool At(std::size_t at, std::uint16_t* type, std::string_view* data) const {
    if (at + 4 > stream_.size()) return false;
    *type = U16(stream_, at);
    const std::uint16_t length = U16(stream_, at + 2);
    if (at + 4 + length > stream_.size()) return false;
    *data = stream_.substr(at + 4, length);
    return true;
  }

 private:
  std::string_view stream_;
};

// A record of one cell (row, then column, first) or, for MULRK and MULBLANK, of a run of a row's
// cells whose last column is the record's last two bytes. Blank cells hold no value.
bool IsCellRecord(std::uint16_t type, bool with_blanks) {
  switch (type) {
    case 0x0203:  // NUMBER
    case 0x027E:  // RK
    case 0x00BD:  // MULRK
    case 0x00FD:  // LABELSST
    case 0x0204:  // LABEL
    case 0x0006:  // FORMULA
    case 0x0205:  // BOOLERR
    case 0x00D6:  // RSTRING
      return true;
    case 0x0201:  // BLANK
    case 0x00BE:  // MULBLANK
      return with_blanks;
    default:
      return false;
  }
}

std::optional<StoredRows> FindInStream(std::string_view stream, std::string_view sheet_name,
                                       std::uint32_t rows, std::uint32_t columns) {
  const Records records(stream);
  auto record_at = [&records](std::size_t at, std::uint16_t* type, std::string_view* data) {
    return records.At(at, type, data);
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
    if (depth > 0 || data.size() < 4 || !IsCellRecord(type, false)) continue;
    if (type == 0x00BD) {
      if (data.size() >= 6) mark(U16(data, 0), U16(data, 2), U16(data, data.size() - 2));
    } else {
      mark(U16(data, 0), U16(data, 2), U16(data, 2));
    }
  }
  return {};  // the sheet never ends
}

}  // namespace

// A record type no BIFF reader acts on: the cells of sheets that are not read are hidden under it.
constexpr std::uint16_t kHiddenRecord = 0x0A5F;

std::optional<StoredRows> FindStoredCells(std::string_view file, std::string_view sheet_name,
                                          std::uint32_t rows, std::uint32_t columns) {
  CompoundFile compound(file);
  const std::optional<Stream> stream = compound.WorkbookStream();
  if (!stream) return {};
  return FindInStream(stream->bytes, sheet_name, rows, columns);
}

std::optional<std::string> WithStoredDimensions(std::string_view file, std::string_view sheet_name) {
  CompoundFile compound(file);
  const std::optional<Stream> stream = compound.WorkbookStream();
  if (!stream) return {};
  const std::string_view bytes(stream->bytes);
  const Records records(bytes);
  std::uint16_t type = 0;
  std::string_view data;
  if (!records.At(0, &type, &data) || type != 0x0809 || data.size() < 2) return {};
  const std::uint16_t version = U16(data, 0);
  if (version != 0x0600 && version != 0x0500) return {};
  const bool biff8 = version == 0x0600;
  const std::size_t dimensions_size = biff8 ? 14 : 10;
  std::string out(file);
  bool changed = false;
  for (std::size_t at = 4 + data.size(); records.At(at, &type, &data); at += 4 + data.size()) {
    if (type == 0x000A) break;
    if (type != 0x0085 || data.size() < 4) continue;
    // Each sheet's first DIMENSIONS record, and the extent of the cells it stores.
    // A sheet the reader does not read keeps none of its cells: they are hidden under a
    // record type no reader knows, so that its declared size can be cut to one cell.
    const std::optional<std::string> name = SheetName(data, biff8);
    const bool read = name && *name == sheet_name;
    std::uint16_t sheet_type = 0;
    std::string_view sheet_data;
    std::size_t sheet_at = U32(data, 0);
    if (!records.At(sheet_at, &sheet_type, &sheet_data) || sheet_type != 0x0809) continue;
    std::optional<std::size_t> dimensions;  // where its data starts in the stream
    std::int64_t last_row = -1, last_column = -1;
    int depth = 0;
    bool ended = false;
    for (sheet_at += 4 + sheet_data.size(); records.At(sheet_at, &sheet_type, &sheet_data);
         sheet_at += 4 + sheet_data.size()) {
      if (sheet_type == 0x0809) {
        ++depth;
      } else if (sheet_type == 0x000A) {
        if (depth-- == 0) {
          ended = true;
          break;
        }
      } else if (depth == 0 && sheet_type == 0x0200 && !dimensions &&
                 sheet_data.size() >= dimensions_size) {
        dimensions = sheet_at + 4;
      } else if (depth == 0 && !read && (IsCellRecord(sheet_type, true) || sheet_type == 0x0207)) {
        for (std::size_t i = 0; i < 2; ++i) {
          out[stream->FileOffset(sheet_at + i)] = static_cast<char>(kHiddenRecord >> (8 * i));
        }
        changed = true;
      } else if (depth == 0 && sheet_data.size() >= 4 && IsCellRecord(sheet_type, true)) {
        std::uint32_t last = U16(sheet_data, 2);
        if ((sheet_type == 0x00BD || sheet_type == 0x00BE) && sheet_data.size() >= 6)
          last = std::max<std::uint32_t>(last, U16(sheet_data, sheet_data.size() - 2));
        last_row = std::max<std::int64_t>(last_row, U16(sheet_data, 0));
        last_column = std::max<std::int64_t>(last_column, last);
      }
    }
    if (!ended || !dimensions) continue;
    if (!read) last_row = last_column = -1;
    // Only ever smaller, and at least one row and column where the sheet declared some.
    auto shrink = [&](std::size_t first_field, std::size_t field, std::size_t width,
                      std::int64_t stored_last) {
      auto read = [&](std::size_t at) {
        return width == 4 ? U32(bytes, *dimensions + at) : U16(bytes, *dimensions + at);
      };
      const std::uint32_t declared = read(field);
      const std::uint32_t wanted = static_cast<std::uint32_t>(
          std::max<std::int64_t>({stored_last + 1, 1, std::int64_t{read(first_field)} + 1}));
      if (wanted >= declared) return;
      for (std::size_t i = 0; i < width; ++i) {
        out[stream->FileOffset(*dimensions + field + i)] = static_cast<char>(wanted >> (8 * i));
      }
      changed = true;
    };
    if (biff8) {
      shrink(0, 4, 4, last_row);
      shrink(8, 10, 2, last_column);
    } else {
      shrink(0, 2, 2, last_row);
      shrink(4, 6, 2, last_column);
    }
  }
  if (!changed) return {};
  return out;
}

}  // namespace a_CustomerSpecific
