// The in-memory model of a TIFF blob that every IKvxTiff operation edits: a list of pages, each a
// list of tag entries in directory order plus one strip of image data; the reader that fills it
// from a blob without trusting any offset or count in it, and the writer that lays the pages out
// again (header, two-byte gap, directory, its values, the strip, next directory; all even).
//
// Values are held in host order. A page's strip either points into the blob it was parsed from
// (which must outlive the model) or is owned by the page.
//
// Failures throw KvxTiffError with the interface's codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "KVXImageUtils/KvxTiffRecords.h"

namespace kvx::tiff {

[[noreturn]] inline void Fail(int32_t code) { throw KvxTiffError{code}; }

// Element size of a field type; 0 for a type TIFF 6.0 does not define (such a value never leaves
// its entry and is carried as the four bytes of the field).
uint32_t ElementSize(uint16_t type);
// Bytes a value takes outside its entry: count x element size, even for the 1-byte types.
uint64_t OutsideSize(uint16_t type, uint32_t count);
inline bool FitsInField(uint16_t type, uint32_t count) { return OutsideSize(type, count) <= 4; }

// One item of an OCR zone record; keys 8963, 8965 and 8966 carry data (their value is its offset).
struct ZoneItem {
  uint16_t key = 0;
  uint32_t value = 0;
  std::vector<uint8_t> data;
};
inline constexpr uint16_t kZoneFont = 8961, kZoneFlags = 8962, kZoneId = 8963,
                          kZoneResultLength = 8964, kZoneResult = 8965, kZoneConfidences = 8966;
inline bool ZoneItemHasData(uint16_t key) {
  return key == kZoneId || key == kZoneResult || key == kZoneConfidences;
}
struct ZoneRecord {
  std::vector<ZoneItem> items;
  uint32_t offset = 0;  // assigned at layout
};

struct PrivateDirectory;

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  // Host-order elements (at least four bytes); for a type of element size 0, the field's bytes.
  std::vector<uint8_t> value;
  // Tag 50227 read as the maker's private directory (then `value` is unused).
  std::unique_ptr<PrivateDirectory> private_dir;
  // Sub-tag 1001 of a private directory: its distinct zone records, and for each of the entry's
  // record offsets the index of the record it names (a file may name one record several times;
  // it is read once and written once). `value` is then unused.
  std::vector<ZoneRecord> zones;
  std::vector<uint32_t> zone_refs;
  bool is_zone_list = false;
  // Assigned at layout: the value field's offset for a value stored outside.
  uint32_t field_offset = 0;

  uint32_t ValueSize() const;  // count x element size
};

struct PrivateDirectory {
  std::vector<Entry> entries;
  uint32_t offset = 0;  // assigned at layout
};

struct Page {
  std::vector<Entry> entries;
  const uint8_t* data = nullptr;  // the single strip
  uint32_t data_size = 0;
  std::vector<uint8_t> owned_data;
  uint32_t directory_offset = 0;  // assigned at layout
  uint32_t data_offset = 0;       // assigned at layout

  Entry* Find(uint16_t tag);
  const Entry* Find(uint16_t tag) const;
  void TakeData(std::vector<uint8_t> bytes);
};

// Values of the page parsed last that the TIFF object reports.
struct ParsedLast {
  uint32_t strip_offset = 0;
  uint32_t width = 0;
  uint32_t length = 0;
  uint32_t compression = 0;
  uint32_t rows_per_strip = 0;
  uint32_t strip_byte_count = 0;
};

// Bounds-checked view of a blob in one byte order. Directory and value offsets count from
// `origin`; strip offsets from the blob's start.
//
// Every parse through one reader draws on one byte budget tied to the blob's length: entries and
// values copied into the model are charged, so a blob whose entries, directories or records share
// their bytes (one value named by thousands of entries) fails with -13025 instead of being copied
// once per name. A well-formed blob never needs more than its own length.
class Reader {
 public:
  Reader(const uint8_t* blob, size_t length, bool swap, size_t origin = 0)
      : blob_(blob), length_(length), swap_(swap), origin_(origin),
        budget_(2 * uint64_t{length} + kBudgetSlack) {}

  static constexpr uint64_t kBudgetSlack = 4096;
  // Takes `bytes` from the budget; -13025 once it is spent.
  void Charge(uint64_t bytes) const;
  bool Exhausted() const { return exhausted_; }

  uint16_t U16(uint64_t offset) const;
  uint32_t U32(uint64_t offset) const;
  // Checks that [offset, offset + size) lies in the blob; returns its address.
  const uint8_t* Span(uint64_t offset, uint64_t size) const;
  uint64_t Absolute(uint32_t offset) const { return origin_ + uint64_t{offset}; }
  size_t length() const { return length_; }
  bool swap() const { return swap_; }
  const uint8_t* blob() const { return blob_; }

 private:
  const uint8_t* blob_;
  size_t length_;
  bool swap_;
  size_t origin_;
  mutable uint64_t budget_;
  mutable bool exhausted_ = false;
};

enum class ParseDepth {
  kEntriesOnly,   // values, no strip, no private directory (the fast image's extra directory)
  kImage,         // only the entries that describe the strip (size, layout, coding), and the strip
  kFull,          // every entry, the strip and the private directory
};

// Tags whose values are offsets into the blob they were read from (free space, sub-directories,
// old-style JPEG tables, Exif, GPS and interoperability directories). A rewritten blob cannot
// carry them, so a full parse drops them.
bool HoldsBlobOffsets(uint16_t tag);
// Tile tags: tiled pages are refused like multi-strip pages (-13025).
inline bool IsTileTag(uint16_t tag) { return tag >= 322 && tag <= 325; }

// Limits of the private directory's zone records: the six item keys, and the 70 characters of
// a zone's result.
inline constexpr uint16_t kMaxZoneItems = 6;
inline constexpr uint32_t kMaxZoneResultLength = 70;

// Reads one 12-byte entry at `at` (absolute). With `terminate_ascii`, an ASCII value stored
// outside its entry and lacking a final NUL gets one.
Entry ReadEntry(const Reader& reader, uint64_t at, bool terminate_ascii);

// Tells whether a directory offset of a chain is met for the first time, without remembering
// anything while the offsets rise (as every writer lays them out).
class ChainGuard {
 public:
  bool Fresh(uint32_t offset);

 private:
  std::vector<uint32_t> visited_;
  std::unordered_set<uint32_t> seen_;
};

// Parses the directory at `offset` (from the origin). `next` receives its next-directory offset.
Page ParseDirectory(const Reader& reader, uint32_t offset, ParseDepth depth, ParsedLast* last,
                    uint32_t* next);
// Every page of the chain that starts at the offset held at origin + 4. A chain that comes back
// to a directory already read ends there.
std::vector<Page> ParseChain(const Reader& reader, ParseDepth depth, ParsedLast* last);
// The offset of page `page`'s directory (-13019 when the chain ends first).
uint32_t FindDirectory(const Reader& reader, uint32_t page);
// Reads the maker's private directory at `offset` (from the blob's start).
std::unique_ptr<PrivateDirectory> ParsePrivateDirectory(const Reader& reader, uint32_t offset);

// Reads a value of `count` elements of `type` at `source` (blob order) into host order.
std::vector<uint8_t> ReadValue(const uint8_t* source, uint16_t type, uint32_t count, bool swap);
// Host-order value of `count` elements from the caller's memory.
std::vector<uint8_t> ValueFromHost(const void* source, uint16_t type, uint32_t count);
// Converts one value between host and blob order, element by element (in place).
void SwapElements(uint8_t* bytes, size_t size, uint16_t type);
// A value's first element as an unsigned number (SHORT or LONG, else 0).
uint32_t FirstNumber(const Entry& entry);
void SetNumber(Entry& entry, uint16_t tag, uint32_t number);

// Lays out the pages at base `base` and writes them into a new blob in the given order. The
// caller's buffer is replaced (the old one freed) only when writing succeeded.
void WriteBlob(std::vector<Page>& pages, bool swap, uint32_t base, uint8_t** buffer,
               uint32_t* length);

// Lays the pages out from `first_directory` on (each directory, its values, its strip, all even)
// and returns where the last one ends; WritePages then writes them into `bytes`, which holds the
// blob's offsets from `base` on and must be zero where nothing is written.
uint64_t LayOutPages(std::vector<Page>& pages, uint64_t first_directory);
void WritePages(const std::vector<Page>& pages, bool swap, uint8_t* bytes, uint32_t base);

// Private directory layout and writing, used by the writer.
uint64_t LayOutPrivate(PrivateDirectory& dir, uint64_t position);
void WritePrivate(const PrivateDirectory& dir, bool swap, uint8_t* out, uint32_t base);

// The field-type rules of tags set through the full path: true when `type` is allowed.
bool TypeAllowed(uint16_t tag, uint16_t type);
// The field type the system uses for a tag (sub-tag only for tag 50227).
uint16_t SystemTagType(uint16_t tag, uint16_t sub_tag);

}  // namespace kvx::tiff
