// What the newer driver holds of the current document: the heap blocks of the code-line step
// (the MICR waveform, the recognition image) and of the two side records (raw scan and the
// stages built from it for each image request).
//
// Blocks come from the C run-time allocator, because the image library reallocates the buffers
// it is handed and takes some over (CreateTiffImage); a HeapBlock frees its block unless it was
// handed on with Release. The per-document reset empties every record, the disconnect frees the
// blocks and leaves the fetched markers (the next reset clears them).
//
// Thread safety: none; the scanner object's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace tarnx {

class HeapBlock {
 public:
  HeapBlock() = default;
  ~HeapBlock() { Free(); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  HeapBlock(HeapBlock&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  HeapBlock& operator=(HeapBlock&& o) noexcept {
    if (this != &o) {
      Free();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

  void Free() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }
  // Takes over a malloc'd block (freeing the one held).
  void Adopt(std::uint8_t* data, std::size_t size) {
    if (data != data_) std::free(data_);
    data_ = data;
    size_ = data ? size : 0;
  }
  // Hands the block on (to a call that takes it over); nothing is held afterwards.
  std::uint8_t* Release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }
  // Grows or shrinks the block to `size` bytes (contents kept as realloc keeps them). False,
  // with the block as it was, when the memory cannot be had or the size is 0.
  bool Resize(std::size_t size) {
    if (size == 0) return false;
    void* p = std::realloc(data_, size);
    if (p == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
    return true;
  }
  // The image library's (pointer, size) pair, for its operations that reallocate in place; the
  // size is written back by Sync.
  std::uint8_t** slot() { return &data_; }
  void set_size(std::size_t size) { size_ = data_ ? size : 0; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// One stage's image: rows of bytes_per_row bytes, bytes_per_pixel bytes a pixel.
struct ImageRecord {
  HeapBlock data;
  std::int32_t bytes_per_row = 0;
  std::int32_t rows = 0;
  std::int32_t bytes_per_pixel = 0;

  void Clear() {
    data.Free();
    bytes_per_row = rows = bytes_per_pixel = 0;
  }
};

// One side of the document (0 front, 1 back) and the stages of its pipeline.
struct SideImages {
  bool fetched = false;
  std::uint8_t side = 0;
  ImageRecord raw, stamped, coloured, resized, compressed, output;
  // The grey levels of the raw scan of a colour imager (one byte a pixel), made by the first
  // request of the document that converts the unstamped scan to grey and read by the later ones.
  ImageRecord grey;
  // A stage that leaves the raw scan as it is (no text stamped; a straight copy of the colour;
  // a straight copy of the resolution that the later stages only read) is the raw record
  // itself: the next stage reads the raw scan instead of a copy of it.
  bool stamped_is_raw = false, coloured_is_raw = false, resized_is_raw = false;
  // The grey conversion of the unstamped scan is the grey record itself.
  bool coloured_is_grey = false;

  const ImageRecord& Stamped() const { return stamped_is_raw ? raw : stamped; }
  const ImageRecord& Coloured() const { return coloured_is_raw ? raw : coloured_is_grey ? grey : coloured; }
  const ImageRecord& Resized() const { return resized_is_raw ? raw : resized; }

  // The stages rebuilt for each request; the raw scan stays.
  void ClearStages() {
    stamped_is_raw = coloured_is_raw = resized_is_raw = coloured_is_grey = false;
    stamped.Clear();
    coloured.Clear();
    resized.Clear();
    compressed.Clear();
    output.Clear();
  }
  void Clear() {
    fetched = false;
    raw.Clear();
    grey.Clear();
    ClearStages();
  }
};

// The grey image of the front that the recognition engine reads (one byte a pixel).
struct RecognitionImage {
  static constexpr std::int32_t kFormat = 6;
  HeapBlock data;
  std::int32_t width = 0;
  std::int32_t height = 0;

  void Clear() {
    data.Free();
    width = height = 0;
  }
};

// The per-document heap records of the data path.
struct DocumentRecords {
  bool waveform_fetched = false;  // also: the code line of the document is known
  HeapBlock waveform;             // agent stream 2
  bool recognition_fetched = false;
  RecognitionImage recognition;
  SideImages front, back;

  DocumentRecords() { back.side = 1; }

  // The per-document reset: markers cleared, blocks freed, sizes 0.
  void Reset() {
    waveform_fetched = false;
    waveform.Free();
    recognition_fetched = false;
    recognition.Clear();
    front.Clear();
    back.Clear();
  }
  // The disconnect: the raw and output blocks of both sides, the waveform and the recognition
  // image are freed; the markers stay.
  void FreeBlocks() {
    for (SideImages* s : {&front, &back}) {
      s->raw.data.Free();
      s->grey.data.Free();
      s->output.data.Free();
    }
    waveform.Free();
    recognition.data.Free();
  }
};

}  // namespace tarnx
