// CreateTiffImage: one check side as a one-page TIFF with the fixed set of tags the drivers'
// TIFFs carry, entries in ascending tag order.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "KvxTiff.h"

namespace kvx {

namespace {

using tiff::Entry;

// Builds a one-page TIFF blob from a page description and one strip of image data. The helpers
// turn numbers, texts and ratios into host-order tag entries; CreateTiffImage appends them to a
// page in ascending tag order, points the page at the caller's image and passes it to
// tiff::WriteBlob, which makes the blob. The image changes owner once the page exists and is freed
// on the way out, so the page's pointer to it holds only until the function returns.
Entry Number(uint16_t tag, uint16_t type, uint32_t number) {
  Entry e;
  e.type = type;
  tiff::SetNumber(e, tag, number);
  e.type = type;  // SetNumber widens only what does not fit; the table's type holds
  return e;
}

// The buffer is never shorter than four bytes, the size of an entry's value field: one value fills
// 2 of 4 bytes and the rest stay zero, three values take 6.
Entry Shorts(uint16_t tag, std::initializer_list<uint16_t> values) {
  Entry e;
  e.tag = tag;
  e.type = kTiffShort;
  e.count = static_cast<uint32_t>(values.size());
  e.value.assign(std::max<size_t>(4, values.size() * 2), 0);
  size_t i = 0;
  for (uint16_t v : values) std::memcpy(e.value.data() + 2 * i++, &v, 2);
  return e;
}

// The numerator comes first, each half in host order. At 8 bytes the value is too big for the
// entry's field.
Entry Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
  Entry e;
  e.tag = tag;
  e.type = kTiffRational;
  e.count = 1;
  e.value.resize(8);
  std::memcpy(e.value.data(), &numerator, 4);
  std::memcpy(e.value.data() + 4, &denominator, 4);
  return e;
}

// Texts of the record end at their NUL or at the end of their field.
std::string Field(const char* text, size_t field_size) {
  return std::string(text, strnlen(text, field_size));
}

// One or more texts, each with its NUL.
Entry Ascii(uint16_t tag, std::initializer_list<std::string> parts) {
  Entry e;
  e.tag = tag;
  e.type = kTiffAscii;
  for (const std::string& p : parts) {
    e.value.insert(e.value.end(), p.begin(), p.end());
    e.value.push_back(0);
  }
  // The count is taken before the padding, so the filler is not counted: "A" gives count 2 in a
  // four-byte value.
  e.count = static_cast<uint32_t>(e.value.size());
  if (e.value.size() < 4) e.value.resize(4, 0);
  return e;
}

}  // namespace

int32_t CKvxTiff::CreateTiffImage(const TiffPageDescription* description, uint8_t* image,
                                  uint32_t image_size, uint32_t height, uint32_t width,
                                  uint8_t** buffer, uint32_t* length, int32_t byte_order) {
  SetOrder(byte_order);
  if (description == nullptr || buffer == nullptr || length == nullptr) return kTiffWriteFailed;
  // An image pointer of null is accepted only with size 0. Returns up to here leave the image
  // unfreed, in the caller's hands.
  if (image == nullptr && image_size > 0) return kTiffValueUnreadable;
  std::vector<tiff::Page> pages;
  try {
    pages.emplace_back();
  } catch (const std::bad_alloc&) {
    return kTiffOutOfMemory;  // the image data stays with the caller
  }
  // From here the page record owns the caller's image data.
  struct FreeImage {
    // Frees the image on every exit below, success and exceptions included, so the caller must not
    // use or free it afterwards. The page holds just a plain pointer and does not free it a second
    // time.
    uint8_t* image;
    ~FreeImage() { std::free(image); }
  } owner{image};
  tiff::Page& page = pages.front();
  page.data = image;
  page.data_size = image_size;

  const TiffPageDescription& d = *description;
  try {
    auto& e = page.entries;
    // Nothing here sorts the entries, so a new tag has to be pushed at its place in the ascending
    // order.
    e.push_back(Number(254, kTiffLong, 0));
    e.push_back(Number(256, kTiffLong, width));
    e.push_back(Number(257, kTiffLong, height));
    // Bits per sample: kind 1 takes 8 bits when compression is 1 and otherwise 1 bit, kind 2 takes
    // 8, kind 3 takes three times 8. Any other kind leaves tag 258 out.
    if (d.colour_kind == 1) e.push_back(Shorts(258, {static_cast<uint16_t>(d.compression == 1 ? 8 : 1)}));
    else if (d.colour_kind == 2) e.push_back(Shorts(258, {8}));
    else if (d.colour_kind == 3) e.push_back(Shorts(258, {8, 8, 8}));
    e.push_back(Shorts(259, {static_cast<uint16_t>(d.compression)}));
    e.push_back(Shorts(262, {static_cast<uint16_t>(d.photometric)}));
    e.push_back(Shorts(266, {1}));
    std::string document = Field(d.document_name, sizeof d.document_name);
    if (!document.empty()) e.push_back(Ascii(269, {document}));
    // Written even when both texts are empty, unlike 269 and 271: the value is then two NULs with
    // count 2.
    e.push_back(Ascii(270, {Field(d.description1, sizeof d.description1),
                            Field(d.description2, sizeof d.description2)}));
    std::string make = Field(d.make, sizeof d.make);
    if (!make.empty()) e.push_back(Ascii(271, {make}));
    e.push_back(Ascii(272, {Field(d.model1, sizeof d.model1), Field(d.model2, sizeof d.model2)}));
    e.push_back(Number(273, kTiffLong, 0));  // the strip's offset, set at layout
    e.push_back(Shorts(274, {1}));
    e.push_back(Shorts(277, {static_cast<uint16_t>(d.colour_kind == 3 ? 3 : 1)}));
    e.push_back(Number(278, kTiffLong, height));
    e.push_back(Number(279, kTiffLong, image_size));
    // Only the low 16 bits of a resolution are kept, so 65736 would be written as 200/1.
    e.push_back(Rational(282, static_cast<uint32_t>(d.x_resolution) % 65536u, 1));
    e.push_back(Rational(283, static_cast<uint32_t>(d.y_resolution) % 65536u, 1));
    e.push_back(Shorts(284, {1}));
    if (d.page_name_flag != 0) e.push_back(Ascii(285, {Field(d.page_name, sizeof d.page_name)}));
    e.push_back(Shorts(296, {2}));
    for (auto [tag, text, size] : {std::tuple{uint16_t{305}, d.software, sizeof d.software},
                                   std::tuple{uint16_t{306}, d.date_time, sizeof d.date_time},
                                   std::tuple{uint16_t{315}, d.artist, sizeof d.artist}}) {
      std::string value = Field(text, size);
      if (!value.empty()) e.push_back(Ascii(tag, {value}));
    }
    // Compression 6 names the strip a second time through 513 and 514, with the same size as in
    // 279.
    if (d.compression == 6) {
      e.push_back(Shorts(512, {1}));
      e.push_back(Number(513, kTiffLong, 0));  // same bytes as the strip
      e.push_back(Number(514, kTiffLong, image_size));
    }
  } catch (const std::bad_alloc&) {
    throw KvxTiffError{kTiffOutOfMemory};
  }
  try {
    tiff::WriteBlob(pages, swap_ != 0, 0, buffer, length);
  } catch (const KvxTiffError& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return kTiffOutOfMemory;
  }
  return kTiffOk;
}

}  // namespace kvx
