#include "KvxTiff.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kvx {

using tiff::Entry;
using tiff::Fail;
using tiff::Page;
using tiff::ParseDepth;
using tiff::Reader;

namespace {

// Runs an operation's body; running out of memory anywhere in it is the interface's -13016.
template <typename Body>
auto Guarded(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    Fail(kTiffOutOfMemory);
  }
}

// An ASCII value handed out always ends with a NUL, whatever count it was stored with.
uint8_t* HandOut(const Entry& entry) {
  size_t size = std::max<size_t>(4, entry.value.size());
  if (entry.type == kTiffAscii) size = std::max<size_t>(size, size_t{entry.count} + 1);
  auto* out = static_cast<uint8_t*>(std::calloc(size, 1));
  if (out == nullptr) Fail(kTiffOutOfMemory);
  std::memcpy(out, entry.value.data(), entry.value.size());
  if (entry.type == kTiffAscii && entry.count > 0 && out[entry.count - 1] != 0)
    out[entry.count] = 0;
  return out;
}

void ReverseBits(uint8_t* bytes, size_t size) {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b) r = static_cast<uint8_t>(r | ((i >> b) & 1) << (7 - b));
      t[static_cast<size_t>(i)] = r;
    }
    return t;
  }();
  for (size_t i = 0; i < size; ++i) bytes[i] = table[bytes[i]];
}

// Writes a host-order value of up to four bytes into a 12-byte entry's value field in place.
void PatchField(uint8_t* field, uint16_t type, uint32_t count, const void* value, bool swap) {
  std::vector<uint8_t> bytes = tiff::ValueFromHost(value, type, count);
  size_t size = tiff::ElementSize(type) == 0 ? 4 : size_t{count} * tiff::ElementSize(type);
  std::memset(field, 0, 4);
  std::memcpy(field, bytes.data(), size);
  if (swap) tiff::SwapElements(field, size, type);
}

bool UnsignedInteger(uint16_t type) {
  return type == kTiffByte || type == kTiffShort || type == kTiffLong;
}

// The host-order value of `count` elements of `type` as elements of `stored_type`, when every
// element survives the change and the result still fits in the entry's field.
bool InStoredType(uint16_t stored_type, uint16_t type, uint32_t count, const void* value,
                  std::vector<uint8_t>* out) {
  if (stored_type == type) {
    *out = tiff::ValueFromHost(value, type, count);
    return true;
  }
  if (!UnsignedInteger(stored_type) || !UnsignedInteger(type) ||
      !tiff::FitsInField(stored_type, count)) {
    return false;
  }
  const uint32_t from = tiff::ElementSize(type), to = tiff::ElementSize(stored_type);
  const uint64_t limit = to == 4 ? 0xFFFFFFFFull : (uint64_t{1} << (8 * to)) - 1;
  out->assign(4, 0);
  const auto* in = static_cast<const uint8_t*>(value);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    std::memcpy(&v, in + size_t{i} * from, from);  // host order is little-endian
    if (v > limit) return false;
    std::memcpy(out->data() + size_t{i} * to, &v, to);
  }
  return true;
}

void PutU32(uint8_t* p, uint32_t v, bool swap) {
  if (swap) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

}  // namespace

Reader CKvxTiff::ReaderOf(const uint8_t* blob, uint32_t length) const {
  if (blob == nullptr) Fail(kTiffUnparsable);
  return Reader(blob, length, swap_ != 0);
}

void CKvxTiff::SetMultiTiffTagValue(uint8_t** buffer, uint32_t* length, uint32_t page,
                                    uint16_t tag, uint16_t* type, uint32_t count,
                                    const void* value, int32_t byte_order) {
  Guarded([&] {
    ForgetMarks();
    SetOrder(byte_order);
    if (buffer == nullptr || length == nullptr || type == nullptr) Fail(kTiffUnparsable);
    if (value == nullptr && count > 0) Fail(kTiffValueUnreadable);
    const uint16_t new_type = *type;
    Reader reader = ReaderOf(*buffer, *length);
    // Tag 50227's field holds the private directory's offset; it is never patched in place.
    if (tiff::FitsInField(new_type, count) && tag != kKvxPrivateTag) {
      // A short value of a tag the page has is patched where it stands; its field type stays, so
      // the value is written in that type, or the page is rewritten when it cannot be.
      const uint32_t dir = tiff::FindDirectory(reader, page);
      const uint16_t n = reader.U16(dir);
      reader.Span(uint64_t{dir} + 2, uint64_t{n} * 12);
      for (uint16_t i = 0; i < n; ++i) {
        const uint64_t at = uint64_t{dir} + 2 + uint64_t{i} * 12;
        if (reader.U16(at) != tag) continue;
        std::vector<uint8_t> stored;
        const uint16_t stored_type = reader.U16(at + 2);
        if (!InStoredType(stored_type, new_type, count, value, &stored)) break;
        uint8_t* entry = *buffer + at;
        PutU32(entry + 4, count, swap_ != 0);
        PatchField(entry + 8, stored_type, count, stored.data(), swap_ != 0);
        return;
      }
    }
    if (!tiff::TypeAllowed(tag, new_type)) Fail(kTiffBadFieldType);
    // A plain LONG would be read back as the private directory's offset.
    if (tag == kKvxPrivateTag && new_type == kTiffLong && count == 1) Fail(kTiffBadFieldType);
    std::vector<Page> pages = tiff::ParseChain(reader, ParseDepth::kFull, &last_);
    if (page < pages.size()) {
      Page& p = pages[page];
      Entry* e = p.Find(tag);
      if (e == nullptr) {
        p.entries.emplace_back();
        e = &p.entries.back();
        e->tag = tag;
      }
      e->type = new_type;
      e->count = count;
      e->value = tiff::ValueFromHost(value, new_type, count);
      e->private_dir.reset();  // a value set here is never read as the private directory
      e->is_zone_list = false;
    }
    tiff::WriteBlob(pages, swap_ != 0, 0, buffer, length);
  });
}

void CKvxTiff::GetMultiTiffTagValue(const uint8_t* blob, uint32_t blob_length, uint32_t page,
                                    uint16_t tag, uint16_t* type, uint32_t* count, uint8_t** value,
                                    int32_t byte_order) {
  Guarded([&] {
    SetOrder(byte_order);
    if (type == nullptr || count == nullptr || value == nullptr) Fail(kTiffValueUnreadable);
    Reader reader = ReaderOf(blob, blob_length);
    const uint32_t dir = DirectoryOf(reader, page);
    const uint16_t n = reader.U16(dir);
    for (uint16_t i = 0; i < n; ++i) {
      const uint64_t at = uint64_t{dir} + 2 + uint64_t{i} * 12;
      if (reader.U16(at) != tag) continue;
      Entry entry;
      try {
        entry = tiff::ReadEntry(reader, at, false);
      } catch (const KvxTiffError& e) {
        if (e.code == kTiffOutOfMemory) throw;
        Fail(kTiffValueUnreadable);
      }
      *type = entry.type;
      *count = entry.count;
      *value = HandOut(entry);
      return;
    }
    Fail(kTiffTagMissing);
  });
}

void CKvxTiff::GetMultiTiffImage(const uint8_t* blob, uint32_t blob_length, uint8_t** buffer,
                                 uint32_t* length, uint32_t page, int32_t byte_order,
                                 int32_t reverse_order) {
  Guarded([&] {
    SetOrder(byte_order);
    if (buffer == nullptr || length == nullptr) Fail(kTiffUnparsable);
    Reader reader = ReaderOf(blob, blob_length);
    std::vector<Page> pages;
    pages.push_back(tiff::ParseDirectory(reader, DirectoryOf(reader, page),
                                         ParseDepth::kFull, &last_, nullptr));
    if (reverse_order != 0) swap_ ^= 1;
    tiff::WriteBlob(pages, swap_ != 0, 0, buffer, length);
  });
}

namespace {

// The blob's first and last 32 bytes (or fewer) hashed.
uint64_t Fingerprint(const uint8_t* blob, uint32_t length) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  const size_t n = std::min<size_t>(32, length);
  mix(blob, n);
  mix(blob + length - n, n);
  return h;
}

}  // namespace

CKvxTiff::SeenBlob CKvxTiff::See(const uint8_t* blob, uint32_t length) const {
  return SeenBlob{blob, length, swap_, Fingerprint(blob, length)};
}

bool CKvxTiff::StillSees(const SeenBlob& seen, const uint8_t* blob, uint32_t length) const {
  return blob != nullptr && blob == seen.blob && length == seen.length && swap_ == seen.swap &&
         Fingerprint(blob, length) == seen.fingerprint;
}

bool CKvxTiff::JoinMarkHolds(const uint8_t* blob, uint32_t length) const {
  const JoinMark& m = join_mark_;
  if (!m.valid || !StillSees(m.seen, blob, length)) return false;
  const uint64_t link_at = uint64_t{m.last_directory} + 2 + 12 * uint64_t{m.last_count};
  if ((length & 1u) != 0 || link_at + 4 > length) return false;
  const Reader reader(blob, length, swap_ != 0);
  return blob[0] == blob[1] && blob[0] == (swap_ != 0 ? 'M' : 'I') &&
         reader.U16(m.last_directory) == m.last_count && reader.U32(link_at) == 0;
}

uint32_t CKvxTiff::DirectoryOf(const Reader& reader, uint32_t page) {
  PageMark& m = page_mark_;
  const uint8_t* blob = reader.blob();
  const auto length = static_cast<uint32_t>(reader.length());
  if (!m.valid || !StillSees(m.seen, blob, length)) {
    m.Clear();
    m.seen = See(blob, length);
    m.valid = true;
  }
  auto link_of = [&reader](uint32_t dir) {
    const uint64_t at = reader.Absolute(dir);
    return reader.U32(at + 2 + uint64_t{reader.U16(at)} * 12);
  };
  // Whether the directory at `dir` still links to `next`, read without failing: a directory of
  // the mark may now lie anywhere in a blob that changed where it stands.
  auto still_links = [&reader](uint32_t dir, uint32_t next) {
    const uint64_t at = reader.Absolute(dir);
    if (at + 2 > reader.length()) return false;
    const uint64_t link_at = at + 2 + uint64_t{reader.U16(at)} * 12;
    return link_at + 4 <= reader.length() && reader.U32(link_at) == next;
  };
  std::vector<uint32_t>& dirs = m.directories;
  // A directory taken from the mark is the one its link (the header's, or the page before's)
  // still names; otherwise the blob changed where it stands and its chain is walked afresh.
  if (!dirs.empty() && reader.U32(reader.Absolute(4)) != dirs.front()) m.Clear();
  if (page < dirs.size()) {
    if (page == 0 || still_links(dirs[page - 1], dirs[page])) return dirs[page];
    m.Clear();
  }
  uint32_t offset = dirs.empty() ? reader.U32(reader.Absolute(4)) : link_of(dirs.back());
  while (true) {
    if (offset == 0) Fail(kTiffNoSuchPage);
    if (dirs.size() >= kMaxMarkedDirectories) return tiff::FindDirectory(reader, page);
    // A directory met before ends the chain there.
    if (!m.guard.Fresh(offset)) Fail(kTiffNoSuchPage);
    dirs.push_back(offset);
    ++work_.directories_walked;
    if (dirs.size() > page) return offset;
    offset = link_of(offset);
  }
}

void CKvxTiff::MarkJoin(const uint8_t* blob, uint32_t length, const tiff::Page& last) {
  join_mark_ = JoinMark{true, See(blob, length), last.directory_offset,
                        static_cast<uint16_t>(last.entries.size())};
}

void CKvxTiff::SetMultiTiffImage(uint8_t** buffer, uint32_t* length, const uint8_t* second,
                                 uint32_t second_length, int32_t byte_order) {
  Guarded([&] {
    SetOrder(byte_order);
    if (buffer == nullptr || length == nullptr) Fail(kTiffUnparsable);
    // A second blob inside the first (a document joined to itself) must not move under its pages.
    const auto at = reinterpret_cast<uintptr_t>(second), from = reinterpret_cast<uintptr_t>(*buffer);
    const bool inside = second != nullptr && *buffer != nullptr && at >= from &&
                        at < from + std::max<size_t>(*length, ::malloc_usable_size(*buffer));
    const bool laid_out_here = !inside && JoinMarkHolds(*buffer, *length);
    ForgetMarks();
    if (!laid_out_here) {
      ++work_.documents_rewritten;
      std::vector<Page> pages =
          tiff::ParseChain(ReaderOf(*buffer, *length), ParseDepth::kFull, &last_);
      std::vector<Page> more =
          tiff::ParseChain(ReaderOf(second, second_length), ParseDepth::kFull, &last_);
      for (Page& p : more) pages.push_back(std::move(p));
      tiff::WriteBlob(pages, swap_ != 0, 0, buffer, length);
      if (!pages.empty()) MarkJoin(*buffer, *length, pages.back());
      return;
    }
    // The blob is this object's own last rewrite: rewriting it would give its bytes again, so
    // only the new pages are laid out, after it, and the last link points at them.
    const uint32_t start = *length;
    const uint32_t last_directory = join_mark_.last_directory;
    const uint16_t last_count = join_mark_.last_count;
    std::vector<Page> more =
        tiff::ParseChain(ReaderOf(second, second_length), ParseDepth::kFull, &last_);
    if (more.empty()) {
      join_mark_.valid = true;
      return;
    }
    const uint64_t end = tiff::LayOutPages(more, start);
    // The block grows by at least half so that a document joined page by page is copied a
    // bounded number of times in all.
    uint8_t* bytes = *buffer;
    if (::malloc_usable_size(bytes) < end) {
      const uint64_t want = std::max<uint64_t>(end, uint64_t{start} + start / 2);
      bytes = static_cast<uint8_t*>(std::realloc(bytes, static_cast<size_t>(want)));
      if (bytes == nullptr) Fail(kTiffOutOfMemory);
      *buffer = bytes;
    }
    std::memset(bytes + start, 0, static_cast<size_t>(end - start));
    tiff::WritePages(more, swap_ != 0, bytes + start, start);
    PutU32(bytes + last_directory + 2 + 12 * size_t{last_count}, more.front().directory_offset,
           swap_ != 0);
    *length = static_cast<uint32_t>(end);
    MarkJoin(bytes, *length, more.back());
  });
}

void CKvxTiff::GetTiffImageData(const uint8_t* blob, uint32_t blob_length, uint32_t page,
                                uint8_t** data, uint32_t* width, uint32_t* height, uint32_t* size,
                                int32_t byte_order) {
  Guarded([&] {
    SetOrder(byte_order);
    if (data == nullptr || width == nullptr || height == nullptr || size == nullptr)
      Fail(kTiffUnparsable);
    Reader reader = ReaderOf(blob, blob_length);
    // Only the entries that describe the strip are read.
    Page p = tiff::ParseDirectory(reader, DirectoryOf(reader, page), ParseDepth::kImage,
                                  &last_, nullptr);
    auto* copy = static_cast<uint8_t*>(std::realloc(*data, p.data_size == 0 ? 1 : p.data_size));
    if (copy == nullptr) Fail(kTiffOutOfMemory);
    if (p.data_size > 0) std::memcpy(copy, p.data, p.data_size);
    // Strips are handed out in fill order 1, the order the codec reads; a FillOrder 2 page has
    // the bits of each byte reversed (except JPEG data, which has no bit order of its own).
    if (const Entry* fill = p.Find(266); fill != nullptr && tiff::FirstNumber(*fill) == 2) {
      const Entry* compression = p.Find(259);
      const uint32_t scheme = compression != nullptr ? tiff::FirstNumber(*compression) : 1;
      if (scheme != 6 && scheme != 7) ReverseBits(copy, p.data_size);
    }
    *data = copy;
    *width = last_.width;
    *height = last_.length;
    *size = p.data_size;
  });
}

void CKvxTiff::SetTiffImageData(uint8_t** buffer, uint32_t* length, uint32_t page,
                                const uint8_t* data, uint32_t width, uint32_t height,
                                uint32_t size, int32_t compression, int32_t bits_per_sample,
                                int32_t photometric, int32_t byte_order) {
  Guarded([&] {
    ForgetMarks();
    SetOrder(byte_order);
    if (buffer == nullptr || length == nullptr) Fail(kTiffUnparsable);
    if (data == nullptr && size > 0) Fail(kTiffValueUnreadable);
    std::vector<Page> pages = tiff::ParseChain(ReaderOf(*buffer, *length), ParseDepth::kFull, &last_);
    if (page < pages.size()) {
      Page& p = pages[page];
      p.TakeData(std::vector<uint8_t>(data, data + size));
      auto set = [&p](uint16_t tag, uint32_t number, bool keep_count) {
        Entry* e = p.Find(tag);
        if (e == nullptr) {
          p.entries.emplace_back();
          e = &p.entries.back();
          e->type = tag == 256 || tag == 257 || tag == 278 || tag == 279 ? kTiffLong : kTiffShort;
        }
        e->private_dir.reset();
        if (keep_count && e->type == kTiffShort && e->count > 1) {
          // BitsPerSample of a colour page keeps one value per sample.
          for (uint32_t i = 0; i < e->count; ++i) {
            e->value[2 * i] = static_cast<uint8_t>(number);
            e->value[2 * i + 1] = static_cast<uint8_t>(number >> 8);
          }
          return;
        }
        tiff::SetNumber(*e, tag, number);
      };
      set(256, width, false);
      set(257, height, false);
      set(278, height, false);
      set(279, size, false);
      if (compression != -1) set(259, static_cast<uint32_t>(compression), false);
      if (bits_per_sample != -1) set(258, static_cast<uint32_t>(bits_per_sample), true);
      if (photometric != -1) set(262, static_cast<uint32_t>(photometric), false);
      // The new strip is in the library's own bit order.
      if (Entry* fill = p.Find(266); fill != nullptr && tiff::FirstNumber(*fill) == 2)
        tiff::SetNumber(*fill, 266, 1);
    }
    tiff::WriteBlob(pages, swap_ != 0, 0, buffer, length);
  });
}

void CKvxTiff::DeleteMultiTiffImage(uint8_t** buffer, uint32_t* length, uint32_t page,
                                    int32_t byte_order) {
  Guarded([&] {
    ForgetMarks();
    SetOrder(byte_order);
    if (buffer == nullptr || length == nullptr) Fail(kTiffUnparsable);
    std::vector<Page> pages = tiff::ParseChain(ReaderOf(*buffer, *length), ParseDepth::kFull, &last_);
    if (page >= pages.size()) Fail(kTiffNoSuchPage);
    pages.erase(pages.begin() + page);
    tiff::WriteBlob(pages, swap_ != 0, 0, buffer, length);
  });
}

void CKvxTiff::ValidateTiffHeader(const uint8_t* blob, uint32_t blob_length, int32_t* byte_order) {
  if (blob == nullptr || blob_length < 4) Fail(kTiffBadByteOrder);
  if (blob[0] != blob[1] || (blob[0] != 'I' && blob[0] != 'M')) Fail(kTiffBadByteOrder);
  const bool intel = blob[0] == 'I';
  const uint16_t magic = intel ? static_cast<uint16_t>(blob[3] << 8 | blob[2])
                               : static_cast<uint16_t>(blob[2] << 8 | blob[3]);
  if (magic != 42) Fail(kTiffBadMagic);
  swap_ = intel ? 0 : 1;
  if (byte_order != nullptr) *byte_order = intel ? 1 : 0;
}

uint32_t CKvxTiff::CountMultiTiffImages(const uint8_t* blob, uint32_t length) {
  if (blob == nullptr || length < 8) return 0;
  Reader reader(blob, length, swap_ != 0);
  tiff::ChainGuard guard;
  uint32_t pages = 0;
  uint32_t offset = reader.U32(4);
  while (offset != 0 && offset <= length && guard.Fresh(offset)) {
    ++pages;
    if (uint64_t{offset} + 2 > length) break;
    const uint64_t end = uint64_t{offset} + 2 + uint64_t{reader.U16(offset)} * 12;
    if (end + 4 > length) break;
    offset = reader.U32(end);
  }
  return pages;
}

uint16_t CKvxTiff::GetTiffTagType(uint16_t tag, uint16_t sub_tag) {
  return tiff::SystemTagType(tag, sub_tag);
}

void CKvxTiff::AppendTiffImageToFile(uint8_t** buffer, uint32_t* length, int file,
                                     uint32_t file_size) {
  Guarded([&] {
    ForgetMarks();
    if (buffer == nullptr || length == nullptr) Fail(kTiffUnparsable);
    auto read_at = [file](uint64_t at, void* out, size_t n) {
      if (::pread(file, out, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
        Fail(kTiffBadByteOrder);
    };
    uint8_t header[8];
    read_at(0, header, sizeof header);
    bool file_intel;
    if (header[0] == 'I' && header[1] == 'I') file_intel = true;
    else if (header[0] == 'M') file_intel = false;
    else Fail(kTiffBadByteOrder);
    const bool swap = !file_intel;
    auto u16 = [swap](const uint8_t* p) {
      return swap ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    };
    auto u32 = [swap](const uint8_t* p) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return swap ? __builtin_bswap32(v) : v;
    };
    if (u16(header + 2) != 42) Fail(kTiffBadMagic);

    // Walk the chain to the field that holds 0; only the directories' counts and links are read.
    // When this object appended to this file last and the file is as it left it, the walk starts
    // at the link it wrote (which must still hold 0), so a long file is not walked again.
    uint64_t field_at = 4;
    uint32_t offset = u32(header + 4);
    struct stat st;
    const bool known = ::fstat(file, &st) == 0;
    if (known && append_mark_.valid && append_mark_.device == st.st_dev &&
        append_mark_.inode == st.st_ino && append_mark_.file_size == file_size &&
        static_cast<uint64_t>(st.st_size) == file_size && append_mark_.first_directory == offset &&
        append_mark_.link_at + 4 <= file_size) {
      uint8_t link[4];
      read_at(append_mark_.link_at, link, 4);
      if (u32(link) == 0) {
        field_at = append_mark_.link_at;
        offset = 0;
      }
    }
    // One read per directory: its count and, for directories of up to 42 entries, its link.
    tiff::ChainGuard guard;
    uint8_t block[512];
    while (offset != 0) {
      if (offset >= file_size || !guard.Fresh(offset)) Fail(kTiffBadByteOrder);
      const size_t want = std::min<uint64_t>(sizeof block, uint64_t{file_size} - offset);
      const ssize_t got = ::pread(file, block, want, static_cast<off_t>(offset));
      if (got < 2) Fail(kTiffBadByteOrder);
      field_at = uint64_t{offset} + 2 + uint64_t{u16(block)} * 12;
      if (field_at + 4 > file_size) Fail(kTiffBadByteOrder);
      if (field_at + 4 <= uint64_t{offset} + static_cast<uint64_t>(got)) {
        offset = u32(block + (field_at - offset));
      } else {
        uint8_t link[4];
        read_at(field_at, link, 4);
        offset = u32(link);
      }
    }
    append_mark_.valid = false;

    // The buffer is checked and laid out before the file is touched, so a failure leaves the file
    // as it was.
    int32_t buffer_order = 0;
    ValidateTiffHeader(*buffer, *length, &buffer_order);
    if ((buffer_order != 0) != file_intel) Fail(kTiffBadByteOrder);
    uint64_t base = file_size + (file_size & 1u);
    if (base + 10 > 0xFFFFFFFFull) Fail(kTiffWriteFailed);
    std::vector<Page> pages =
        tiff::ParseChain(ReaderOf(*buffer, *length), ParseDepth::kFull, &last_);
    uint8_t* laid_out = nullptr;
    uint32_t laid_out_length = 0;
    tiff::WriteBlob(pages, swap, static_cast<uint32_t>(base), &laid_out, &laid_out_length);

    if (file_size & 1u) {
      const uint8_t zero = 0;
      if (::pwrite(file, &zero, 1, file_size) != 1) {
        std::free(laid_out);
        Fail(kTiffWriteFailed);
      }
    }
    uint8_t link[4];
    PutU32(link, static_cast<uint32_t>(base + 10), swap);
    if (::pwrite(file, link, 4, static_cast<off_t>(field_at)) != 4) {
      std::free(laid_out);
      Fail(kTiffWriteFailed);
    }
    std::free(*buffer);
    *buffer = laid_out;
    *length = laid_out_length;
    if (known && !pages.empty()) {
      // Where the file will end once the caller has written the buffer, and its last link.
      const Page& last = pages.back();
      append_mark_ = AppendMark{true, st.st_dev, st.st_ino, base + laid_out_length,
                                uint64_t{last.directory_offset} + 2 + 12 * uint64_t{last.entries.size()},
                                u32(header + 4)};
    }
  });
}

void CKvxTiff::ForgetMarksIn(const uint8_t* block, size_t size) {
  const auto from = reinterpret_cast<uintptr_t>(block);
  auto inside = [from, size](const uint8_t* blob) {
    const auto at = reinterpret_cast<uintptr_t>(blob);
    return blob != nullptr && at >= from && at - from < std::max<size_t>(size, 1);
  };
  if (inside(join_mark_.seen.blob)) join_mark_.valid = false;
  if (inside(page_mark_.seen.blob)) page_mark_.valid = false;
}

void CKvxTiff::FreeBuffer(uint8_t** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  ForgetMarksIn(*buffer, ::malloc_usable_size(*buffer));
  std::free(*buffer);
  *buffer = nullptr;
}

void CKvxTiff::Release() { delete this; }

}  // namespace kvx
