// Laying pages out and writing them as a blob: header "II"/"MM", 42, first directory at 10 after
// a two-byte gap; each directory followed by its outside values (the private directory of tag
// 50227 at its place among them), then the page's strip at the next even offset.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "TiffModel.h"

namespace kvx::tiff {

namespace {

// Turns pages into the bytes of a TIFF blob in two passes. Layout walks the directories with a
// running position and stores in them the offsets where their parts will stand; writing then puts
// numbers and values at those offsets, so it must follow a layout of the same pages. Stored
// offsets count from a base, which is taken off again when memory is addressed. The tables at the
// end decide which field types a tag may carry and which one the system gives it.
uint64_t Even(uint64_t v) { return (v + 1) & ~uint64_t{1}; }

// Puts numbers at absolute offsets in the chosen byte order. The memory begins at offset base, so
// with base 1000 the offset 1010 lands on bytes_[10]. Nothing is checked here: the memory must
// cover all that the layout measured.
class Out {
 public:
  Out(uint8_t* bytes, uint32_t base, bool swap) : bytes_(bytes), base_(base), swap_(swap) {}
  void U16(uint64_t at, uint16_t v) {
    uint8_t* p = bytes_ + (at - base_);
    if (swap_) { p[0] = static_cast<uint8_t>(v >> 8); p[1] = static_cast<uint8_t>(v); }
    else { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
  }
  void U32(uint64_t at, uint32_t v) {
    uint8_t* p = bytes_ + (at - base_);
    if (swap_) {
      p[0] = static_cast<uint8_t>(v >> 24); p[1] = static_cast<uint8_t>(v >> 16);
      p[2] = static_cast<uint8_t>(v >> 8); p[3] = static_cast<uint8_t>(v);
    } else {
      std::memcpy(p, &v, 4);
    }
  }
  // A host-order value converted element by element to the blob's order.
  void Value(uint64_t at, const Entry& e) {
    uint8_t* p = bytes_ + (at - base_);
    // A type without a known element size has no order to convert, so four raw field bytes go out
    // unchanged; value must hold at least four.
    if (ElementSize(e.type) == 0) {
      std::memcpy(p, e.value.data(), 4);
      return;
    }
    // A value shorter than its count announces is copied as far as it goes; the rest of its place
    // keeps the bytes already there.
    size_t size = std::min<size_t>(e.ValueSize(), e.value.size());
    std::memcpy(p, e.value.data(), size);
    if (swap_) SwapElements(p, size, e.type);
  }
  void Bytes(uint64_t at, const uint8_t* data, size_t size) {
    if (size > 0) std::memcpy(bytes_ + (at - base_), data, size);
  }

 private:
  uint8_t* bytes_;
  uint32_t base_;
  bool swap_;
};

// Fills 12 bytes: tag at 0, type at 2, count at 4, field at 8. The field holds a value that fits
// or else the offset chosen by the layout; writing the outside bytes is left to the caller.
void WriteEntry(Out& out, uint64_t at, const Entry& e) {
  out.U16(at, e.tag);
  out.U16(at + 2, e.type);
  if (e.private_dir) {
    out.U32(at + 4, 1);
    out.U32(at + 8, e.private_dir->offset);
  } else if (e.is_zone_list) {
    out.U32(at + 4, static_cast<uint32_t>(e.zone_refs.size()));
    out.U32(at + 8, e.field_offset);
  } else {
    out.U32(at + 4, e.count);
    if (FitsInField(e.type, e.count)) out.Value(at + 8, e);
    else out.U32(at + 8, e.field_offset);
  }
}

// Unlike a page directory, this one has no link to a next directory, so its layout reserves 2 +
// 12n bytes where a page takes 6 + 12n.
void WritePrivateTo(Out& out, const PrivateDirectory& dir) {
  out.U16(dir.offset, static_cast<uint16_t>(dir.entries.size()));
  for (size_t i = 0; i < dir.entries.size(); ++i) {
    const Entry& e = dir.entries[i];
    WriteEntry(out, uint64_t{dir.offset} + 2 + 12 * i, e);
    if (e.is_zone_list) {
      // A single reference stands in the field itself, so the offset array exists only from two
      // on. References are indexes into zones: two may name the same record, which is still
      // written once.
      if (e.zone_refs.size() > 1)
        for (size_t j = 0; j < e.zone_refs.size(); ++j)
          out.U32(e.field_offset + 4 * j, e.zones[e.zone_refs[j]].offset);
      for (const ZoneRecord& record : e.zones) {
        out.U16(record.offset, static_cast<uint16_t>(record.items.size()));
        for (size_t j = 0; j < record.items.size(); ++j) {
          const ZoneItem& item = record.items[j];
          out.U16(record.offset + 2 + 6 * j, item.key);
          out.U32(record.offset + 4 + 6 * j, item.value);
          if (ZoneItemHasData(item.key)) out.Bytes(item.value, item.data.data(), item.data.size());
        }
      }
    } else if (!FitsInField(e.type, e.count)) {
      out.Value(e.field_offset, e);
    }
  }
}

}  // namespace

// Places the directory at position and returns the end of all that hangs from it. A zone record at
// 100 with two items, one having 5 data bytes, ends its items at 114, puts the data there and
// moves on to 120. Stored offsets are cut to 32 bits, so the caller must check the returned 64-bit
// end.
uint64_t LayOutPrivate(PrivateDirectory& dir, uint64_t position) {
  dir.offset = static_cast<uint32_t>(position);
  uint64_t v = position + 2 + 12 * uint64_t{dir.entries.size()};
  for (Entry& e : dir.entries) {
    if (e.is_zone_list) {
      e.count = static_cast<uint32_t>(e.zone_refs.size());
      e.field_offset = 0;
      if (e.zone_refs.size() > 1) {
        e.field_offset = static_cast<uint32_t>(v);
        v += 4 * uint64_t{e.zone_refs.size()};
      }
      for (ZoneRecord& record : e.zones) {
        record.offset = static_cast<uint32_t>(v);
        v += 2 + 6 * uint64_t{record.items.size()};
        for (ZoneItem& item : record.items) {
          if (!ZoneItemHasData(item.key)) continue;
          item.value = static_cast<uint32_t>(v);
          v += Even(item.data.size());
        }
      }
      // The record has its offset only after the loop above.
      if (e.zone_refs.size() == 1) e.field_offset = e.zones[e.zone_refs[0]].offset;
    } else if (!FitsInField(e.type, e.count)) {
      e.field_offset = static_cast<uint32_t>(v);
      v += OutsideSize(e.type, e.count);
    }
  }
  return v;
}

void WritePrivate(const PrivateDirectory& dir, bool swap, uint8_t* bytes, uint32_t base) {
  Out out(bytes, base, swap);
  WritePrivateTo(out, dir);
}

// Returns the even position after the last page. From 10, a page with ten entries, no outside
// values and 101 data bytes has its data at 10 + 6 + 120 = 136 and the next directory at 238.
uint64_t LayOutPages(std::vector<Page>& pages, uint64_t first_directory) {
  constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
  uint64_t p = first_directory;
  for (Page& page : pages) {
    if (page.entries.size() > 0xFFFF) Fail(kTiffWriteFailed);
    page.directory_offset = static_cast<uint32_t>(p);
    uint64_t v = p + 6 + 12 * uint64_t{page.entries.size()};
    for (Entry& e : page.entries) {
      if (e.private_dir) {
        v = LayOutPrivate(*e.private_dir, v);
      } else if (!FitsInField(e.type, e.count)) {
        e.field_offset = static_cast<uint32_t>(v);
        v += OutsideSize(e.type, e.count);
      }
      // Testing the 64-bit position after the entry is enough: if an offset above was cut short, v
      // has passed the limit too.
      if (v > kLimit) Fail(kTiffWriteFailed);
    }
    const uint64_t data_at = Even(v);
    if (data_at > kLimit) Fail(kTiffWriteFailed);
    page.data_offset = static_cast<uint32_t>(data_at);
    // StripOffsets (273) and JPEGInterchangeFormat (513) can be set only now, since the data
    // follows the page's outside values.
    for (Entry& e : page.entries)
      if ((e.tag == 273 || e.tag == 513) && e.count == 1 && !e.private_dir)
        SetNumber(e, e.tag, page.data_offset);
    p = Even(data_at + page.data_size);
    if (p > kLimit) Fail(kTiffWriteFailed);
  }
  return p;
}

void WritePages(const std::vector<Page>& pages, bool swap, uint8_t* bytes, uint32_t base) {
  Out out(bytes, base, swap);
  for (size_t i = 0; i < pages.size(); ++i) {
    const Page& page = pages[i];
    const uint64_t d = page.directory_offset;
    const size_t n = page.entries.size();
    out.U16(d, static_cast<uint16_t>(n));
    for (size_t j = 0; j < n; ++j) WriteEntry(out, d + 2 + 12 * j, page.entries[j]);
    out.U32(d + 2 + 12 * n, i + 1 < pages.size() ? pages[i + 1].directory_offset : 0);
    for (const Entry& e : page.entries) {
      if (e.private_dir) WritePrivateTo(out, *e.private_dir);
      else if (!FitsInField(e.type, e.count)) out.Value(e.field_offset, e);
    }
    out.Bytes(page.data_offset, page.data, page.data_size);
  }
}

void WriteBlob(std::vector<Page>& pages, bool swap, uint32_t base, uint8_t** buffer,
               uint32_t* length) {
  const uint64_t total = LayOutPages(pages, uint64_t{base} + 10) - base;
  // Zeroed memory supplies the gap after the header and the padding bytes, which no write touches.
  auto* bytes = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(total), 1));
  if (bytes == nullptr) Fail(kTiffOutOfMemory);

  Out out(bytes, base, swap);
  bytes[0] = bytes[1] = swap ? 'M' : 'I';
  out.U16(base + 2, 42);
  out.U32(base + 4, 10);  // relative to the blob's own start, as its header stands
  WritePages(pages, swap, bytes, base);
  // The old buffer, null or a malloc block, goes only after the pages are copied, so page data
  // pointing into it stays readable until then.
  std::free(*buffer);
  *buffer = bytes;
  *length = static_cast<uint32_t>(total);
}

// ---- field-type rules ----

namespace {
struct TagRange {
  uint16_t first, last;
};
template <size_t N>
bool InRanges(uint16_t tag, const TagRange (&ranges)[N]) {
  for (const auto& r : ranges)
    if (tag >= r.first && tag <= r.last) return true;
  return false;
}

constexpr TagRange kShortOrLong[] = {{256, 257}, {273, 273}, {278, 279}};
constexpr TagRange kLongOnly[] = {{254, 254}, {288, 289}, {292, 293}, {324, 324},
                                  {513, 514}, {519, 521}};
constexpr TagRange kShortOnly[] = {{255, 255}, {258, 259}, {262, 266}, {274, 274}, {277, 277},
                                   {280, 281}, {284, 284}, {290, 291}, {296, 297}, {301, 301},
                                   {317, 317}, {320, 323}, {325, 325}, {332, 332}, {334, 334},
                                   {338, 339}, {342, 342}, {512, 512}, {515, 515}, {517, 518},
                                   {530, 531}};
constexpr TagRange kShortOrSByte[] = {{336, 336}};
constexpr TagRange kAsciiOnly[] = {{269, 272}, {285, 285}, {305, 306}, {315, 316},
                                   {333, 333}, {337, 337}, {33432, 33432}};
constexpr TagRange kRationalOnly[] = {{282, 283}, {286, 287}, {318, 319}, {529, 529}, {532, 532}};
constexpr TagRange kAnyType[] = {{340, 341}, {2000, 0xFFFF}};

// The types the system itself uses per tag (GetTiffTagType).
constexpr TagRange kSystemLong[] = {{254, 254}, {256, 257}, {273, 273}, {278, 279}, {288, 289},
                                    {292, 293}, {324, 324}, {340, 341}, {513, 514}, {519, 521}};
constexpr TagRange kSystemShort[] = {{255, 255}, {258, 259}, {262, 266}, {274, 274}, {277, 277},
                                     {280, 281}, {284, 284}, {290, 291}, {296, 297}, {301, 301},
                                     {317, 317}, {320, 323}, {325, 325}, {332, 332}, {334, 334},
                                     {336, 336}, {338, 339}, {342, 342}, {512, 512}, {515, 515},
                                     {517, 518}, {530, 531}};
constexpr TagRange kSystemRational[] = {{282, 283}, {286, 287}, {318, 319}, {529, 529},
                                        {532, 532}};
}  // namespace

// A tag in none of the tables, such as 260, is refused with whatever type it has.
bool TypeAllowed(uint16_t tag, uint16_t type) {
  if (InRanges(tag, kAnyType) || tag == kKvxPrivateTag) return true;
  if (InRanges(tag, kShortOrLong)) return type == kTiffShort || type == kTiffLong;
  if (InRanges(tag, kLongOnly)) return type == kTiffLong;
  if (InRanges(tag, kShortOnly)) return type == kTiffShort;
  if (InRanges(tag, kShortOrSByte)) return type == kTiffShort || type == kTiffSByte;
  if (InRanges(tag, kAsciiOnly)) return type == kTiffAscii;
  if (InRanges(tag, kRationalOnly)) return type == kTiffRational;
  return false;
}

// Gives one type where TypeAllowed may accept several: 256 may be SHORT or LONG in a file but is
// LONG here. sub_tag counts only for the private tag, and a tag in no table falls to ASCII.
uint16_t SystemTagType(uint16_t tag, uint16_t sub_tag) {
  if (tag == kKvxPrivateTag) return sub_tag == 1001 || sub_tag == 1008 ? kTiffLong : kTiffAscii;
  if (InRanges(tag, kSystemLong)) return kTiffLong;
  if (InRanges(tag, kSystemShort)) return kTiffShort;
  if (InRanges(tag, kSystemRational)) return kTiffRational;
  return kTiffAscii;
}

}  // namespace kvx::tiff
