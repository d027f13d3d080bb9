// CKvxTiff: the IKvxTiff object. Every operation parses what it is given, edits the page model
// (TiffModel.h) and writes a new blob; between calls it keeps only the byte order of the last
// call and the values of the page parsed last. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "TiffModel.h"

namespace kvx {

class CKvxTiff final : public IKvxTiff {
 public:
  CKvxTiff() = default;
  CKvxTiff(const CKvxTiff&) = delete;
  CKvxTiff& operator=(const CKvxTiff&) = delete;

  int32_t CreateTiffImage(const TiffPageDescription* description, uint8_t* image,
                          uint32_t image_size, uint32_t height, uint32_t width, uint8_t** buffer,
                          uint32_t* length, int32_t byte_order) override;
  void AppendTiffImageToFile(uint8_t** buffer, uint32_t* length, int file,
                             uint32_t file_size) override;
  void SetMultiTiffTagValue(uint8_t** buffer, uint32_t* length, uint32_t page, uint16_t tag,
                            uint16_t* type, uint32_t count, const void* value,
                            int32_t byte_order) override;
  void GetMultiTiffTagValue(const uint8_t* blob, uint32_t blob_length, uint32_t page, uint16_t tag,
                            uint16_t* type, uint32_t* count, uint8_t** value,
                            int32_t byte_order) override;
  void GetMultiTiffKVXTagValue(const uint8_t* blob, uint32_t blob_length, uint32_t page,
                               uint16_t sub_tag, uint16_t* type, uint32_t* count, uint8_t** value,
                               int32_t byte_order) override;
  void SetMultiTiffKVXTagValue(uint8_t** buffer, uint32_t* length, uint32_t page,
                               uint16_t sub_tag, uint16_t* type, uint32_t count,
                               const void* value, int32_t byte_order) override;
  void GetMultiTiffImage(const uint8_t* blob, uint32_t blob_length, uint8_t** buffer,
                         uint32_t* length, uint32_t page, int32_t byte_order,
                         int32_t reverse_order) override;
  void SetMultiTiffImage(uint8_t** buffer, uint32_t* length, const uint8_t* second,
                         uint32_t second_length, int32_t byte_order) override;
  void GetTiffImageData(const uint8_t* blob, uint32_t blob_length, uint32_t page, uint8_t** data,
                        uint32_t* width, uint32_t* height, uint32_t* size,
                        int32_t byte_order) override;
  void SetTiffImageData(uint8_t** buffer, uint32_t* length, uint32_t page, const uint8_t* data,
                        uint32_t width, uint32_t height, uint32_t size, int32_t compression,
                        int32_t bits_per_sample, int32_t photometric,
                        int32_t byte_order) override;
  void DeleteMultiTiffImage(uint8_t** buffer, uint32_t* length, uint32_t page,
                            int32_t byte_order) override;
  void FreeBuffer(uint8_t** buffer) override;
  void ValidateTiffHeader(const uint8_t* blob, uint32_t blob_length,
                          int32_t* byte_order) override;
  uint32_t CountMultiTiffImages(const uint8_t* blob, uint32_t length) override;
  uint16_t GetTiffTagType(uint16_t tag, uint16_t sub_tag) override;
  void FastImageToTiff(uint8_t** buffer, uint32_t* length) override;
  void Release() override;

  // The page parsed last and the current byte order, for tests and the fast image conversion.
  const tiff::ParsedLast& parsed_last() const { return last_; }
  bool swapping() const { return swap_ != 0; }

  // What the marks saved and cost so far, for tests: directories stepped onto while finding a
  // page, and joins that rewrote the whole document instead of appending to their own last one.
  struct WorkDone {
    uint64_t directories_walked = 0;
    uint64_t documents_rewritten = 0;
  };
  const WorkDone& work_done() const { return work_; }

 private:
  ~CKvxTiff() = default;

  void SetOrder(int32_t byte_order) { swap_ = byte_order == 0 ? 1 : 0; }
  tiff::Reader ReaderOf(const uint8_t* blob, uint32_t length) const;

  tiff::ParsedLast last_;
  uint32_t swap_ = 0;  // 1 when the blob is in Motorola order
  WorkDone work_;

  // The file this object appended to last: where its chain ends once the caller has written the
  // page, so the next append to the same, unchanged file need not walk the chain again.
  struct AppendMark {
    bool valid = false;
    uint64_t device = 0, inode = 0;
    uint64_t file_size = 0;
    uint64_t link_at = 0;
    uint32_t first_directory = 0;
  } append_mark_;

  // The blob this object's last join produced. Every blob the writer lays out is its own rewrite
  // (parsing and writing it again gives the same bytes), so while the caller hands that blob
  // back unchanged, the next join lays out only the new pages after it and links them in.
  // A blob as this object last saw it: its address, length and byte order, and its first and
  // last bytes, to tell it from another one that happens to take the same address and length.
  struct SeenBlob {
    const uint8_t* blob = nullptr;
    uint32_t length = 0;
    uint32_t swap = 0;
    uint64_t fingerprint = 0;
  };
  SeenBlob See(const uint8_t* blob, uint32_t length) const;
  bool StillSees(const SeenBlob& seen, const uint8_t* blob, uint32_t length) const;

  struct JoinMark {
    bool valid = false;
    SeenBlob seen;
    uint32_t last_directory = 0;
    uint16_t last_count = 0;
  } join_mark_;
  bool JoinMarkHolds(const uint8_t* blob, uint32_t length) const;
  void MarkJoin(const uint8_t* blob, uint32_t length, const tiff::Page& last);

  // The directories of the blob this object read pages of last, as far as it has walked its
  // chain, in chain order whether the offsets rise or step back: a caller that reads a document
  // page after page walks its chain once in all, not once per page. Every offset met is
  // remembered (the guard ends a chain that comes back), up to kMaxMarkedDirectories; past that
  // a page is found by walking the chain. The mark holds while the same blob (address, length,
  // order, first and last bytes) comes back, and each directory taken from it is checked
  // against the link that leads to it.
  static constexpr size_t kMaxMarkedDirectories = size_t{1} << 20;
  struct PageMark {
    bool valid = false;
    SeenBlob seen;
    std::vector<uint32_t> directories;  // of pages 0, 1, ...
    tiff::ChainGuard guard;             // holds exactly `directories`
    void Clear() {
      directories.clear();
      guard = tiff::ChainGuard{};
    }
  } page_mark_;
  // The offset of page `page`'s directory (-13019 when the chain ends first), as
  // tiff::FindDirectory finds it.
  uint32_t DirectoryOf(const tiff::Reader& reader, uint32_t page);

  // The caller's blob is about to change: neither mark may be trusted.
  void ForgetMarks() {
    join_mark_.valid = false;
    page_mark_.valid = false;
  }
  // The block at `block` (`size` usable bytes) is about to go: a mark on a blob inside it is
  // dropped; marks on other blobs (the document being joined or read while its pages' blobs and
  // values are freed) stay.
  void ForgetMarksIn(const uint8_t* block, size_t size);
};

}  // namespace kvx
