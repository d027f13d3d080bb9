// The scanner maker's private tag 50227: a small directory of sub-tags at the offset the tag
// holds, one of which (1001) carries OCR zone records. Sub-tags are set through a full parse and
// rewrite; they are read by walking to the one directory.
#include <cstdlib>
#include <cstring>
#include <new>

#include "KvxTiff.h"

namespace kvx {

using tiff::Entry;
using tiff::Fail;
using tiff::ParseDepth;
using tiff::ZoneItem;
using tiff::ZoneRecord;

namespace {

std::vector<uint8_t> Text(const char* text, size_t field_size, size_t limit) {
  size_t n = strnlen(text, std::min(field_size, limit));
  std::vector<uint8_t> bytes(text, text + n);
  bytes.push_back(0);
  return bytes;
}

ZoneRecord RecordOf(const TiffZoneRecord& in) {
  if (in.result_length < 0 || in.result_length > static_cast<int32_t>(sizeof in.confidences))
    Fail(kTiffPrivateNotStored);
  const size_t n = static_cast<size_t>(in.result_length);
  ZoneRecord record;
  record.items.push_back(ZoneItem{tiff::kZoneFont, in.font_code, {}});
  record.items.push_back(ZoneItem{tiff::kZoneFlags, static_cast<uint32_t>(in.result_flags), {}});
  record.items.push_back(ZoneItem{tiff::kZoneId, 0, Text(in.zone_id, sizeof in.zone_id, 255)});
  record.items.push_back(ZoneItem{tiff::kZoneResultLength, static_cast<uint32_t>(n), {}});
  std::vector<uint8_t> result(in.result_text, in.result_text + n);
  result.push_back(0);
  record.items.push_back(ZoneItem{tiff::kZoneResult, 0, std::move(result)});
  record.items.push_back(
      ZoneItem{tiff::kZoneConfidences, 0, std::vector<uint8_t>(in.confidences, in.confidences + n)});
  return record;
}

}  // namespace

void CKvxTiff::SetMultiTiffKVXTagValue(uint8_t** buffer, uint32_t* length, uint32_t page,
                                       uint16_t sub_tag, uint16_t* type, uint32_t count,
                                       const void* value, int32_t byte_order) {
  ForgetMarks();
  SetOrder(byte_order);
  if (buffer == nullptr || length == nullptr || type == nullptr) Fail(kTiffPrivateNotStored);
  try {
    std::vector<tiff::Page> pages =
        tiff::ParseChain(ReaderOf(*buffer, *length), ParseDepth::kFull, &last_);
    if (page < pages.size()) {
      try {
        if (value == nullptr && count > 0) Fail(kTiffPrivateNotStored);
        tiff::Page& p = pages[page];
        Entry* tag = p.Find(kKvxPrivateTag);
        if (tag == nullptr) {
          p.entries.emplace_back();
          tag = &p.entries.back();
          tag->tag = kKvxPrivateTag;
          tag->type = kTiffLong;
          tag->count = 1;
          tag->value.assign(4, 0);
          tag->private_dir = std::make_unique<tiff::PrivateDirectory>();
        } else if (!tag->private_dir) {
          // The number is used for something else in this file; its value is not ours to replace.
          Fail(kTiffPrivateNotStored);
        }
        auto& subs = tag->private_dir->entries;
        Entry* sub = nullptr;
        for (Entry& s : subs)
          if (s.tag == sub_tag) sub = &s;
        if (sub == nullptr) {
          subs.emplace_back();
          sub = &subs.back();
          sub->tag = sub_tag;
        }
        sub->count = count;
        if (sub_tag == kKvxZoneSubTag) {
          sub->type = kTiffLong;
          sub->is_zone_list = true;
          sub->zones.clear();
          sub->zone_refs.clear();
          const auto* records = static_cast<const TiffZoneRecord*>(value);
          for (uint32_t i = 0; i < count; ++i) {
            sub->zones.push_back(RecordOf(records[i]));
            sub->zone_refs.push_back(i);
          }
        } else {
          sub->type = *type;
          sub->is_zone_list = false;
          sub->zones.clear();
          sub->zone_refs.clear();
          sub->value = tiff::ValueFromHost(value, *type, count);
        }
      } catch (const KvxTiffError& e) {
        if (e.code == kTiffOutOfMemory) throw;
        Fail(kTiffPrivateNotStored);
      }
    }
    tiff::WriteBlob(pages, swap_ != 0, 0, buffer, length);
  } catch (const std::bad_alloc&) {
    Fail(kTiffOutOfMemory);
  }
}

void CKvxTiff::GetMultiTiffKVXTagValue(const uint8_t* blob, uint32_t blob_length, uint32_t page,
                                       uint16_t sub_tag, uint16_t* type, uint32_t* count,
                                       uint8_t** value, int32_t byte_order) {
  SetOrder(byte_order);
  if (type == nullptr || count == nullptr || value == nullptr) Fail(kTiffValueUnreadable);
  try {
    tiff::Reader reader = ReaderOf(blob, blob_length);
    const uint32_t dir = DirectoryOf(reader, page);
    const uint16_t n = reader.U16(dir);
    uint32_t private_offset = 0;
    bool found = false;
    for (uint16_t i = 0; i < n && !found; ++i) {
      const uint64_t at = uint64_t{dir} + 2 + uint64_t{i} * 12;
      if (reader.U16(at) != kKvxPrivateTag) continue;
      if (reader.U16(at + 2) != kTiffLong || reader.U32(at + 4) != 1) Fail(kTiffPrivateMissing);
      private_offset = reader.U32(at + 8);
      found = true;
    }
    if (!found) Fail(kTiffPrivateMissing);
    uint16_t k = 0;
    try {
      k = reader.U16(private_offset);
      reader.Span(uint64_t{private_offset} + 2, uint64_t{k} * 12);
    } catch (const KvxTiffError&) {
      Fail(kTiffPrivateMissing);
    }
    for (uint16_t i = 0; i < k; ++i) {
      const uint64_t at = uint64_t{private_offset} + 2 + uint64_t{i} * 12;
      if (reader.U16(at) != sub_tag) continue;
      *type = reader.U16(at + 2);
      *count = reader.U32(at + 4);
      if (sub_tag == kKvxZoneSubTag) Fail(kTiffValueUnreadable);  // zone records stay inside
      Entry entry;
      try {
        entry = tiff::ReadEntry(reader, at, false);
      } catch (const KvxTiffError& e) {
        if (e.code == kTiffOutOfMemory) throw;
        Fail(kTiffValueUnreadable);
      }
      size_t size = std::max<size_t>(4, entry.value.size());
      if (entry.type == kTiffAscii) size = std::max<size_t>(size, size_t{entry.count} + 1);
      auto* out = static_cast<uint8_t*>(std::calloc(size, 1));
      if (out == nullptr) Fail(kTiffOutOfMemory);
      std::memcpy(out, entry.value.data(), entry.value.size());
      *value = out;
      return;
    }
    Fail(kTiffPrivateMissing);
  } catch (const std::bad_alloc&) {
    Fail(kTiffOutOfMemory);
  }
}

}  // namespace kvx
