// Reading TIFF blobs into the page model. Every offset and count read from a blob is checked
// against its length before use (-13025), so damaged or hostile blobs fail instead of reading
// outside the buffer, and a directory chain that loops back ends.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "TiffModel.h"

namespace kvx::tiff {

// Turns untrusted TIFF bytes into host-order pages and entries, and holds the small value helpers
// that go with them. ParseChain follows the directory offsets and calls ParseDirectory for each
// page, which reads entries through ReadEntry, locates the strip and, in a full parse, descends
// into the private directory and its zone records. Blob reads go through one Reader, whose Span
// checks the range and whose Charge draws on a budget shared by the whole parse. ReadValue and
// ValueFromHost work on bare pointers instead, without a range check. Failures leave as
// KvxTiffError.
uint32_t ElementSize(uint16_t type) {
  switch (type) {
    case kTiffByte: case kTiffAscii: case kTiffSByte: case kTiffUndefined: return 1;
    case kTiffShort: case kTiffSShort: return 2;
    case kTiffLong: case kTiffSLong: case kTiffFloat: return 4;
    case kTiffRational: case kTiffSRational: case kTiffDouble: return 8;
    default: return 0;
  }
}

// One-byte types are rounded up to an even size to keep the layout even: 5 characters take 6
// bytes, 3 take 4 and still fit in the field. An undefined type gives 0.
uint64_t OutsideSize(uint16_t type, uint32_t count) {
  uint64_t size = uint64_t{count} * ElementSize(type);
  if (ElementSize(type) == 1) size = (size + 1) & ~uint64_t{1};
  return size;
}

// The exact size without the padding byte that OutsideSize adds: 5 for five characters, not 6.
uint32_t Entry::ValueSize() const {
  return static_cast<uint32_t>(uint64_t{count} * ElementSize(type));
}

Entry* Page::Find(uint16_t tag) {
  for (auto& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}
const Entry* Page::Find(uint16_t tag) const {
  for (const auto& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}
// The pointer refers to the page's own vector, so a later change that reallocates owned_data must
// come through here again. Moving the page keeps it valid, because a moved vector hands over its
// buffer.
void Page::TakeData(std::vector<uint8_t> bytes) {
  owned_data = std::move(bytes);
  data = owned_data.data();
  data_size = static_cast<uint32_t>(owned_data.size());
}

// A charge that does not fit empties the budget and sets a lasting mark, by which ParseDirectory
// tells a spent budget from ordinary damage in a private directory.
void Reader::Charge(uint64_t bytes) const {
  if (bytes > budget_) {
    exhausted_ = true;
    budget_ = 0;
    Fail(kTiffUnparsable);
  }
  budget_ -= bytes;
}

bool HoldsBlobOffsets(uint16_t tag) {
  switch (tag) {
    case 288: case 289:             // FreeOffsets, FreeByteCounts
    case 330:                       // SubIFDs
    case 519: case 520: case 521:   // JPEGQTables, JPEGDCTables, JPEGACTables
    case 34665: case 34853:         // Exif and GPS directories
    case 40965:                     // interoperability directory
      return true;
    default:
      return false;
  }
}

const uint8_t* Reader::Span(uint64_t offset, uint64_t size) const {
  // The size is compared with what remains after the offset, because offset + size could wrap.
  // With length 100, offset 90 allows 10 bytes but not 11; offset 100 passes only with size 0.
  if (offset > length_ || size > length_ - offset) Fail(kTiffUnparsable);
  return blob_ + offset;
}
uint16_t Reader::U16(uint64_t offset) const {
  const uint8_t* p = Span(offset, 2);
  // With swap_ set the first byte is the high one: 01 00 reads as 256, otherwise as 1. Reading
  // byte by byte needs no alignment in the blob.
  return swap_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t Reader::U32(uint64_t offset) const {
  const uint8_t* p = Span(offset, 4);
  return swap_ ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
               : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

void SwapElements(uint8_t* bytes, size_t size, uint16_t type) {
  size_t element = ElementSize(type);
  if (element <= 1) return;
  // RATIONAL and SRATIONAL are two 4-byte halves; DOUBLE is one 8-byte element.
  if (type == kTiffRational || type == kTiffSRational) element = 4;
  // Each element is reversed in place and a partial one at the end is left alone. For a RATIONAL
  // the bytes 00 00 00 C8 00 00 00 01 become C8 00 00 00 01 00 00 00, so the numerator stays
  // first.
  for (size_t i = 0; i + element <= size; i += element) {
    for (size_t a = i, b = i + element - 1; a < b; ++a, --b) std::swap(bytes[a], bytes[b]);
  }
}

namespace {

// Host order is little-endian on every target of this build.
static_assert(std::endian::native == std::endian::little);

// Four zeroed bytes are the minimum, since FirstNumber and the unswapped field copy count on them
// even for a count of 0 or 1.
std::vector<uint8_t> NewValueBuffer(uint64_t size) {
  try {
    return std::vector<uint8_t>(static_cast<size_t>(size < 4 ? 4 : size), 0);
  } catch (const std::bad_alloc&) {
    Fail(kTiffOutOfMemory);
  }
}

// The entries an image-only parse keeps: size, strip, coding and sample layout.
bool DescribesStrip(uint16_t tag) {
  switch (tag) {
    case 256: case 257: case 258: case 259: case 262: case 266: case 273: case 277: case 278:
    case 279: case 513: case 514:
      return true;
    default:
      return false;
  }
}

bool Printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// An ASCII value that does not end with a NUL: a printable last character gets a NUL appended and
// counted; any other keeps its count and gets a terminating NUL beyond it.
void TerminateAscii(Entry& entry) {
  if (entry.count == 0) return;
  uint8_t last = entry.value[entry.count - 1];
  if (last == 0) return;
  // The buffer may be exactly as long as the text, so it grows before the NUL is stored. "ABCDE"
  // with count 5 becomes count 6; if the last byte were 0x0A, the count would stay 5 with the NUL
  // beyond it.
  if (entry.value.size() < size_t{entry.count} + 1) entry.value.resize(size_t{entry.count} + 1, 0);
  entry.value[entry.count] = 0;
  if (Printable(last)) ++entry.count;
  if (entry.value.size() < 4) entry.value.resize(4, 0);
}

}  // namespace

Entry ReadEntry(const Reader& reader, uint64_t at, bool terminate_ascii) {
  Entry entry;
  entry.tag = reader.U16(at);
  entry.type = reader.U16(at + 2);
  entry.count = reader.U32(at + 4);
  const uint64_t size = uint64_t{entry.count} * ElementSize(entry.type);
  // Charged before anything is allocated, so an entry claiming a huge count fails here without a
  // buffer of that size being requested. A value inside the field costs nothing beyond the entry's
  // 12 bytes.
  reader.Charge(12 + (size > 4 ? size : 0));
  if (ElementSize(entry.type) == 0) {
    const uint8_t* field = reader.Span(at + 8, 4);
    // With no known element size there is nothing to swap, so the four bytes stay in blob order
    // and the count is kept as read.
    entry.value.assign(field, field + 4);
    return entry;
  }
  const uint8_t* source;
  if (size <= 4) {
    source = reader.Span(at + 8, 4);
  } else {
    uint32_t offset = reader.U32(at + 8);
    source = reader.Span(reader.Absolute(offset), size);
  }
  entry.value = NewValueBuffer(size);
  std::memcpy(entry.value.data(), source, static_cast<size_t>(size));
  // Swaps only the bytes that were read: a single SHORT has its 2 bytes exchanged and the padding
  // behind them stays zero.
  if (reader.swap()) SwapElements(entry.value.data(), static_cast<size_t>(size), entry.type);
  if (terminate_ascii && entry.type == kTiffAscii && size > 4) TerminateAscii(entry);
  return entry;
}

// Does no range check: the caller must guarantee that the source holds count elements, or four
// bytes for an undefined type.
std::vector<uint8_t> ReadValue(const uint8_t* source, uint16_t type, uint32_t count, bool swap) {
  uint64_t size = uint64_t{count} * ElementSize(type);
  std::vector<uint8_t> value = NewValueBuffer(ElementSize(type) == 0 ? 4 : size);
  std::memcpy(value.data(), source, static_cast<size_t>(ElementSize(type) == 0 ? 4 : size));
  if (swap) SwapElements(value.data(), static_cast<size_t>(size), type);
  return value;
}

std::vector<uint8_t> ValueFromHost(const void* source, uint16_t type, uint32_t count) {
  uint64_t size = ElementSize(type) == 0 ? 4 : uint64_t{count} * ElementSize(type);
  std::vector<uint8_t> value = NewValueBuffer(size);
  // The source is not touched for a count of 0 of a defined type. An undefined type takes four
  // bytes from it whatever the count.
  if (size > 0) std::memcpy(value.data(), source, static_cast<size_t>(size));
  return value;
}

uint32_t FirstNumber(const Entry& entry) {
  if (entry.count == 0 || entry.value.size() < 4) return 0;
  if (entry.type == kTiffShort) return uint32_t{entry.value[0]} | uint32_t{entry.value[1]} << 8;
  if (entry.type == kTiffLong) {
    uint32_t v;
    std::memcpy(&v, entry.value.data(), 4);
    return v;
  }
  return 0;
}

// SHORT survives only if the entry already is SHORT and the number fits: 70000 turns it into LONG.
// Every other type becomes LONG, and a LONG entry is not narrowed again for a small number.
void SetNumber(Entry& entry, uint16_t tag, uint32_t number) {
  entry.tag = tag;
  if (entry.type != kTiffShort || number > 0xFFFF) entry.type = kTiffLong;
  entry.count = 1;
  entry.value.assign(4, 0);
  if (entry.type == kTiffShort) {
    entry.value[0] = static_cast<uint8_t>(number);
    entry.value[1] = static_cast<uint8_t>(number >> 8);
  } else {
    std::memcpy(entry.value.data(), &number, 4);
  }
}

Page ParseDirectory(const Reader& reader, uint32_t offset, ParseDepth depth, ParsedLast* last,
                    uint32_t* next) {
  Page page;
  const uint64_t at = reader.Absolute(offset);
  const uint16_t n = reader.U16(at);
  reader.Span(at + 2, uint64_t{n} * 12 + 4);  // entries and the next offset must all be there
  // Pays for the entry count (2 bytes) and the next-directory offset (4); each entry that is read
  // pays for itself in ReadEntry.
  reader.Charge(6);
  if (depth != ParseDepth::kImage) page.entries.reserve(n);
  uint32_t data_offset = 0, data_size = 0;
  bool have_offset = false, have_size = false, have_data = false;
  for (uint16_t i = 0; i < n; ++i) {
    const uint64_t entry_at = at + 2 + uint64_t{i} * 12;
    const uint16_t tag = reader.U16(entry_at);
    const uint32_t count = reader.U32(entry_at + 4);
    // Tested before the filters below, so it holds at every depth, even where the strip is not
    // read.
    if ((tag == 273 || tag == 279) && count != 1) Fail(kTiffUnparsable);  // one strip only
    if (depth != ParseDepth::kEntriesOnly && IsTileTag(tag)) Fail(kTiffUnparsable);
    if (depth == ParseDepth::kImage && !DescribesStrip(tag)) continue;
    if (depth == ParseDepth::kFull && HoldsBlobOffsets(tag)) continue;
    Entry entry = ReadEntry(reader, entry_at, true);
    if (entry.tag == 254) {
      // The value is dropped but type and count stay, so a page read from a blob carries 0 in tag
      // 254.
      std::fill(entry.value.begin(), entry.value.end(), 0);
    }
    const bool in_field = ElementSize(entry.type) != 0 && uint64_t{entry.count} * ElementSize(entry.type) <= 4;
    // Fields of `last` are overwritten only when their tag turns up, so a page lacking a tag
    // leaves the number of an earlier page standing.
    if (in_field && last != nullptr) {
      const uint32_t number = FirstNumber(entry);
      switch (entry.tag) {
        case 256: last->width = number; break;
        case 257: last->length = number; break;
        case 259: last->compression = number; break;
        case 273: last->strip_offset = number; break;
        case 278: last->rows_per_strip = number; break;
        case 279: last->strip_byte_count = number; break;
        default: break;
      }
    }
    if (depth != ParseDepth::kEntriesOnly) {
      // The first of 273 and 513 to appear supplies the offset, and likewise 279 and 514 the size.
      // In ascending order that is the strip pair, with the JPEG pair used when the strip tags are
      // absent.
      if ((entry.tag == 273 || entry.tag == 513) && !have_offset && in_field) {
        data_offset = FirstNumber(entry);
        have_offset = true;
      }
      if ((entry.tag == 279 || entry.tag == 514) && !have_size && in_field) {
        data_size = FirstNumber(entry);
        have_size = true;
      }
      // Offset and size may come in either order, so this is tried after each entry. If either is
      // missing or 0, the page simply has no data. The strip offset counts from the blob's start,
      // hence no Absolute here.
      if (!have_data && have_offset && have_size && data_offset != 0 && data_size != 0) {
        page.data = reader.Span(data_offset, data_size);
        page.data_size = data_size;
        have_data = true;
      }
      if (depth == ParseDepth::kFull && entry.tag == kKvxPrivateTag && entry.type == kTiffLong &&
          entry.count == 1) {
        uint32_t private_offset = FirstNumber(entry);
        try {
          entry.private_dir = ParsePrivateDirectory(reader, private_offset);
        } catch (const KvxTiffError& e) {
          // Damage inside the private directory gets its own code, but lack of memory and a spent
          // budget concern the whole parse and pass through unchanged.
          if (e.code == kTiffOutOfMemory || reader.Exhausted()) throw;
          Fail(kTiffPrivateMissing);
        }
      }
    }
    page.entries.push_back(std::move(entry));
  }
  if (next != nullptr) *next = reader.U32(at + 2 + uint64_t{n} * 12);
  return page;
}

bool ChainGuard::Fresh(uint32_t offset) {
  if (seen_.empty()) {
    // Writers lay their directories out in chain order, so offsets rise and cannot repeat; a
    // chain that steps back is checked against every directory met so far.
    if (visited_.empty() || offset > visited_.back()) {
      visited_.push_back(offset);
      return true;
    }
    // From the first step back on, a filled set marks the switch for good. For 8, 500, 300, 500
    // the third offset moves 8 and 500 into the set and is new itself; the fourth is found there
    // and ends the chain.
    seen_.insert(visited_.begin(), visited_.end());
  }
  return seen_.insert(offset).second;
}

std::vector<Page> ParseChain(const Reader& reader, ParseDepth depth, ParsedLast* last) {
  std::vector<Page> pages;
  ChainGuard guard;
  uint32_t offset = reader.U32(reader.Absolute(4));
  // Offset 0 ends the chain, so a blob whose first offset is 0 yields no pages. An error in one
  // directory fails the whole chain.
  while (offset != 0 && guard.Fresh(offset)) {
    uint32_t next = 0;
    pages.push_back(ParseDirectory(reader, offset, depth, last, &next));
    offset = next;
  }
  return pages;
}

uint32_t FindDirectory(const Reader& reader, uint32_t page) {
  // The usual chain rises: nothing needs remembering. One that steps back is walked again with
  // every directory remembered, so a loop ends the chain where it first comes back.
  uint32_t offset = reader.U32(reader.Absolute(4));
  uint32_t previous = 0;
  for (uint32_t i = 0;; ++i) {
    if (offset == 0) Fail(kTiffNoSuchPage);
    // Must come before the page test, so that a page reached by a step back is answered by the
    // second walk. Page 2 of 8, 500, 300 leaves the loop here and is then found at 300.
    if (i > 0 && offset <= previous) break;
    if (i == page) return offset;
    previous = offset;
    const uint64_t at = reader.Absolute(offset);
    offset = reader.U32(at + 2 + uint64_t{reader.U16(at)} * 12);
  }
  ChainGuard guard;
  offset = reader.U32(reader.Absolute(4));
  for (uint32_t i = 0;; ++i) {
    if (offset == 0 || !guard.Fresh(offset)) Fail(kTiffNoSuchPage);
    if (i == page) return offset;
    const uint64_t at = reader.Absolute(offset);
    // Only the entry count and the next offset are read, so a page is found without parsing the
    // entries before it.
    offset = reader.U32(at + 2 + uint64_t{reader.U16(at)} * 12);
  }
}

namespace {

// Record and item offsets count from the blob's start. The items' order matters: confidences take
// their length from a result length met earlier in the same record, and without one they are
// empty.
ZoneRecord ParseZoneRecord(const Reader& reader, uint32_t record_at) {
  ZoneRecord record;
  const uint16_t m = reader.U16(record_at);
  if (m > kMaxZoneItems) Fail(kTiffUnparsable);
  reader.Span(uint64_t{record_at} + 2, uint64_t{m} * 6);
  reader.Charge(2 + uint64_t{m} * 6);
  uint32_t result_length = 0;
  for (uint16_t j = 0; j < m; ++j) {
    const uint64_t item_at = uint64_t{record_at} + 2 + uint64_t{j} * 6;
    ZoneItem item;
    item.key = reader.U16(item_at);
    item.value = reader.U32(item_at + 2);
    if (item.key == kZoneId || item.key == kZoneResult) {
      // Texts are copied up to their NUL, at most 255 characters.
      const uint64_t start = item.value;
      // Lets a start exactly at the blob's end through as an empty text; a start beyond it fails.
      // A text without a NUL stops at the blob's end or after 255 characters, and one NUL is
      // appended in each case.
      reader.Span(start, 0);
      size_t n = 0;
      while (n < 255 && start + n < reader.length() && reader.blob()[start + n] != 0) ++n;
      reader.Charge(n + 1);
      item.data.assign(reader.blob() + start, reader.blob() + start + n);
      item.data.push_back(0);
    } else if (item.key == kZoneResultLength) {
      if (item.value > kMaxZoneResultLength) Fail(kTiffUnparsable);
      result_length = item.value;
    } else if (item.key == kZoneConfidences) {
      const uint8_t* bytes = reader.Span(item.value, result_length);
      reader.Charge(result_length);
      item.data.assign(bytes, bytes + result_length);
    }
    record.items.push_back(std::move(item));
  }
  return record;
}

}  // namespace

std::unique_ptr<PrivateDirectory> ParsePrivateDirectory(const Reader& reader, uint32_t offset) {
  auto dir = std::make_unique<PrivateDirectory>();
  const uint16_t k = reader.U16(offset);
  // Unlike a page directory, no next offset follows the entries, so the check covers 12 bytes each
  // and nothing more.
  reader.Span(uint64_t{offset} + 2, uint64_t{k} * 12);
  reader.Charge(2);
  for (uint16_t i = 0; i < k; ++i) {
    const uint64_t at = uint64_t{offset} + 2 + uint64_t{i} * 12;
    if (reader.U16(at) == kKvxZoneSubTag && reader.U16(at + 2) == kTiffLong) {
      Entry entry;
      entry.tag = kKvxZoneSubTag;
      entry.type = kTiffLong;
      entry.count = reader.U32(at + 4);
      entry.is_zone_list = true;
      const uint32_t r = entry.count;
      reader.Charge(12);
      std::vector<uint32_t> record_offsets;
      // A single record offset sits in the field itself; from two on the field points to an array
      // of them. A count of 0 gives an empty zone list.
      if (r == 1) {
        record_offsets.push_back(reader.U32(at + 8));
      } else if (r > 1) {
        const uint32_t array = reader.U32(at + 8);
        // The range check comes before the reserve, so the count cannot ask for more offsets than
        // the blob can hold.
        reader.Span(array, uint64_t{r} * 4);
        reader.Charge(uint64_t{r} * 4);
        record_offsets.reserve(r);
        for (uint32_t j = 0; j < r; ++j) record_offsets.push_back(reader.U32(uint64_t{array} + 4 * j));
      }
      // Each distinct record is read once, however many offsets name it.
      std::unordered_map<uint32_t, uint32_t> index_of;
      entry.zone_refs.reserve(record_offsets.size());
      for (uint32_t record_at : record_offsets) {
        // The index is the size of zones before the record is added, so it is the place the new
        // record will take. Offsets 400, 900, 400 give two records and the references 0, 1, 0.
        auto [it, fresh] = index_of.emplace(record_at, static_cast<uint32_t>(entry.zones.size()));
        entry.zone_refs.push_back(it->second);
        if (fresh) entry.zones.push_back(ParseZoneRecord(reader, record_at));
      }
      dir->entries.push_back(std::move(entry));
    } else {
      dir->entries.push_back(ReadEntry(reader, at, true));
    }
  }
  return dir;
}

}  // namespace kvx::tiff
