#include "CCITTG4.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace kvx {

namespace {

using g4::Code;
using g4::Mode;

// Reads a stream most significant bit first and never past its end: bits beyond the data read
// as zeros, and `Valid` tells whether a code of that length lay wholly inside the data.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) { Refill(); }

  uint32_t Peek(int n) const { return static_cast<uint32_t>(bits_ >> (64 - n)); }
  bool Valid(int n) const { return n <= count_; }
  // How many of the next bits that lie inside the data are ones.
  int LeadingOnes() const { return std::min(std::countl_one(bits_), count_); }
  // n may be 64: a whole window of ones at the stream's tail is a run of blank rows.
  void Consume(int n) {
    bits_ = n < 64 ? bits_ << n : 0;
    count_ -= n;
  }
  void Refill() {
    if (count_ > 56) return;
    if (pos_ + 8 <= size_) {
      // Bits below count_ are either zero or the stream's own next bits, so or-ing the next
      // eight bytes in at count_ is exact; only whole bytes are counted as taken.
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word = (word << 8) | data_[pos_ + i];
      bits_ |= word >> count_;
      pos_ += static_cast<size_t>((63 - count_) >> 3);
      count_ |= 56;
      return;
    }
    while (count_ <= 56 && pos_ < size_) {
      bits_ |= uint64_t{data_[pos_++]} << (56 - count_);
      count_ += 8;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// Packs codes most significant bit first into a block that grows as needed. The block is not
// cleared: every byte below `used` is written before it is read, and `Release` clears the tail
// it hands over past those.
class BitWriter {
 public:
  BitWriter() = default;
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;
  ~BitWriter() { std::free(out_); }

  // Room for `more` bytes past those used (and a word to spare); throws std::bad_alloc.
  void Reserve(size_t more) {
    if (capacity_ - used_ >= more + 16) return;
    const size_t grown = std::max(capacity_ * 2, used_ + more + 16);
    auto* p = static_cast<uint8_t*>(std::realloc(out_, grown));
    if (p == nullptr) throw std::bad_alloc();
    out_ = p;
    capacity_ = grown;
  }
  void Put(Code c) {
    acc_ = (acc_ << c.length) | c.value;
    pending_ += c.length;
    if (pending_ >= 32) {
      pending_ -= 32;
      uint32_t word = static_cast<uint32_t>(acc_ >> pending_);
      uint8_t* p = out_ + used_;
      p[0] = static_cast<uint8_t>(word >> 24);
      p[1] = static_cast<uint8_t>(word >> 16);
      p[2] = static_cast<uint8_t>(word >> 8);
      p[3] = static_cast<uint8_t>(word);
      used_ += 4;
    }
  }
  // Total bits written so far.
  uint64_t BitCount() const { return uint64_t{used_} * 8 + pending_; }
  // Flushes the partial word, zero-filled.
  void FlushWord() {
    if (pending_ == 0) return;
    uint32_t word = static_cast<uint32_t>(acc_ << (32 - pending_));
    uint8_t* p = out_ + used_;
    p[0] = static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 16);
    p[2] = static_cast<uint8_t>(word >> 8);
    p[3] = static_cast<uint8_t>(word);
    used_ += 4;
    pending_ = 0;
  }
  size_t used() const { return used_; }
  // Hands the block over as `size` bytes: the used ones, then zeros. Null when the block cannot
  // be had at that size; the writer keeps it then.
  uint8_t* Release(size_t size) {
    if (size > capacity_) {
      try {
        Reserve(size - used_);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    const size_t kept = std::min(used_, size);
    std::memset(out_ + kept, 0, size - kept);
    uint8_t* block = out_;
    // Giving back the unused end cannot really fail; if it did, the larger block serves.
    if (auto* shrunk = static_cast<uint8_t*>(std::realloc(out_, size > 0 ? size : 1))) {
      block = shrunk;
    }
    out_ = nullptr;
    capacity_ = used_ = 0;
    return block;
  }

 private:
  uint8_t* out_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  uint64_t acc_ = 0;
  int pending_ = 0;
};

template <size_t N>
void FillRunTable(std::vector<CCITTG4::RunEntry>& table, int bits, const g4::CodeRow (&rows)[N]) {
  for (const auto& row : rows) {
    Code c = g4::ToCode(row.bits);
    uint32_t first = c.value << (bits - c.length);
    uint32_t count = 1u << (bits - c.length);
    for (uint32_t i = 0; i < count; ++i) table[first + i] = {row.run, c.length};
  }
}

// Positions where a byte differs from the one before it (the one before the first pixel counts
// as 0), then the row's width four times as the end marks.
// The columns where a row's colour changes, left to right, the imaginary white (zero) pixel
// before the row counting as its left neighbour; four entries of `width` follow them.
size_t ChangingElements(const uint8_t* row, int32_t width, std::vector<int32_t>& out) {
  size_t n = 0;
  auto record = [&](int32_t at) {
    if (n + 5 > out.size()) out.resize(out.size() * 2);
    out[n++] = at;
  };
  if (width > 0 && row[0] != 0) record(0);
  // Sixteen neighbours compared at once (a byte compare and its sign mask, pixel j in bit j),
  // then eight, wholly inside the row; the rest one by one.
  int32_t i = 1;
#if defined(__SSE2__)
  using Lanes = char __attribute__((vector_size(16)));
  while (i + 16 <= width) {
    Lanes before, here;
    std::memcpy(&before, row + i - 1, sizeof before);
    std::memcpy(&here, row + i, sizeof here);
    const auto same = static_cast<Lanes>(before == here);
    const auto differ = ~static_cast<uint32_t>(__builtin_ia32_pmovmskb128(same)) & 0xFFFFu;
    if (differ == 0) {
      i += 16;
      continue;
    }
    const int32_t at = i + __builtin_ctz(differ);
    record(at);
    i = at + 1;
  }
#endif
  while (i + 8 <= width) {
    uint64_t before, here;
    std::memcpy(&before, row + i - 1, 8);
    std::memcpy(&here, row + i, 8);
    const uint64_t diff = before ^ here;
    if (diff == 0) {
      i += 8;
      continue;
    }
    const int32_t at = i + (__builtin_ctzll(diff) >> 3);  // little-endian: lowest byte comes first
    record(at);
    i = at + 1;
  }
  for (; i < width; ++i) {
    if (row[i] != row[i - 1]) record(i);
  }
  for (int k = 0; k < 4; ++k) out[n + k] = width;
  return n;
}

// Whether every pixel of the row is white (zero): words or-ed together, a block at a time, so
// that a row with ink stops early.
bool AllWhite(const uint8_t* row, int32_t width) {
  const size_t n = static_cast<size_t>(width);
  size_t i = 0;
  while (i + 256 <= n) {
    uint64_t any = 0;
    for (size_t j = 0; j < 256; j += 8) {
      uint64_t v;
      std::memcpy(&v, row + i + j, 8);
      any |= v;
    }
    if (any != 0) return false;
    i += 256;
  }
  uint8_t rest = 0;
  for (; i < n; ++i) rest |= row[i];
  return rest == 0;
}

}  // namespace

CCITTG4::CCITTG4() : white_(size_t{1} << kWhiteBits), black_(size_t{1} << kBlackBits) {
  FillRunTable(white_, kWhiteBits, g4::kWhiteTerminating);
  FillRunTable(white_, kWhiteBits, g4::kWhiteMakeup);
  FillRunTable(white_, kWhiteBits, g4::kExtendedMakeup);
  FillRunTable(black_, kBlackBits, g4::kBlackTerminating);
  FillRunTable(black_, kBlackBits, g4::kBlackMakeup);
  FillRunTable(black_, kBlackBits, g4::kExtendedMakeup);
  for (const auto& row : g4::kModeCodes) {
    Code c = g4::ToCode(row.bits);
    uint32_t first = c.value << (kModeBits - c.length);
    for (uint32_t i = 0; i < (1u << (kModeBits - c.length)); ++i) {
      modes_[first + i] = {row.mode, row.offset, c.length};
    }
  }
  for (const auto& row : g4::kWhiteTerminating) white_term_[row.run] = g4::ToCode(row.bits);
  for (const auto& row : g4::kBlackTerminating) black_term_[row.run] = g4::ToCode(row.bits);
  for (const auto& row : g4::kWhiteMakeup) white_makeup_[row.run / 64] = g4::ToCode(row.bits);
  for (const auto& row : g4::kBlackMakeup) black_makeup_[row.run / 64] = g4::ToCode(row.bits);
  for (const auto& row : g4::kExtendedMakeup) {
    white_makeup_[row.run / 64] = black_makeup_[row.run / 64] = g4::ToCode(row.bits);
  }
}

void CCITTG4::Release() { delete this; }

int32_t CCITTG4::Decode(const uint8_t* coded, uint32_t coded_size, uint8_t** result,
                        uint32_t rows, uint32_t width) {
  if (result == nullptr) return kG4DecodeSetupFailed;
  *result = nullptr;
  const uint64_t total = uint64_t{rows} * width;
  // A claimed size is refused before anything is allocated: beyond the decode limit, or more
  // rows than the stream has bits (every row takes at least one code).
  if (total > kMaxDecodePixels) return kG4DecodeSetupFailed;
  if (total > 0 && (coded == nullptr || uint64_t{rows} > uint64_t{coded_size} * 8)) {
    return kG4DecodeFailed;
  }
  auto* out = static_cast<uint8_t*>(std::calloc(total > 0 ? static_cast<size_t>(total) : 1, 1));
  if (out == nullptr) return kG4OutOfMemory;
  if (total == 0) {
    *result = out;
    return kG4Ok;
  }
  // A failed decode hands nothing out.
  const int32_t rc = DecodeRows(coded, coded_size, out, rows, width);
  if (rc != kG4Ok) {
    std::free(out);
    return rc;
  }
  *result = out;
  return kG4Ok;
}

int32_t CCITTG4::DecodeRows(const uint8_t* coded, uint32_t coded_size, uint8_t* out,
                            uint32_t rows, uint32_t width) const {
  // Each mode adds at most two changes; a sane row has at most width + 1 of them. The lists are
  // left uncleared: nothing past a row's end marks is ever read.
  const size_t capacity = size_t{width} * 2 + 16;
  std::unique_ptr<int32_t[]> ref(new (std::nothrow) int32_t[capacity]);
  std::unique_ptr<int32_t[]> cur(new (std::nothrow) int32_t[capacity]);
  if (ref == nullptr || cur == nullptr) return kG4DecodeSetupFailed;
  const int32_t w = static_cast<int32_t>(width);
  // The row above the first is white: no changes, only the end marks.
  for (int k = 0; k < 4; ++k) ref[k] = w;
  // The reference row's changes left of the width when they rise strictly (each a real colour
  // change), else -1: then, and only then, that many vertical-0 codes and one more rebuild the
  // reference row exactly.
  int64_t ref_changes = 0;

  BitReader in(coded, coded_size);
  auto read_run = [&](int colour, int64_t* run) -> bool {
    const std::vector<RunEntry>& table = colour == 0 ? white_ : black_;
    const int bits = colour == 0 ? kWhiteBits : kBlackBits;
    int64_t total_run = 0;
    for (;;) {
      in.Refill();
      const RunEntry e = table[in.Peek(bits)];
      if (e.length == 0 || !in.Valid(e.length)) return false;
      in.Consume(e.length);
      total_run += e.run;
      if (e.run < 64) break;
      if (total_run > int64_t{w} + 2560) return false;  // a run longer than the row is damage
    }
    *run = total_run;
    return true;
  };

  uint8_t* row_out = out;
  for (uint32_t r = 0; r < rows; ++r, row_out += w) {
    // Under a white row a vertical-0 code, a single one bit, is a whole white row: blank paper
    // is a run of them, taken at once, its rows being white already and the reference staying
    // white.
    if (ref[0] == w) {
      in.Refill();
      const uint32_t blank = std::min<uint32_t>(static_cast<uint32_t>(in.LeadingOnes()), rows - r);
      if (blank > 0) {
        in.Consume(static_cast<int>(blank));
        r += blank - 1;
        row_out += size_t{blank - 1} * width;
        continue;
      }
    } else if (ref_changes > 0 && ref_changes < 56) {
      // A row like the one above (the edges of a stamp, a ruled line's repeats) is a vertical-0
      // code per change and one for the row's end: its black runs are the reference's, filled
      // at once, and the reference stays.
      in.Refill();
      if (in.LeadingOnes() > ref_changes) {
        in.Consume(static_cast<int>(ref_changes + 1));
        for (int64_t e = 0; e < ref_changes; e += 2) {
          std::memset(row_out + ref[e], 0xFF, static_cast<size_t>(ref[e + 1] - ref[e]));
        }
        continue;
      }
    }
    int32_t a0 = -1;  // the imaginary white pixel before the row
    int colour = 0;
    size_t k = 0;  // first reference change right of a0
    size_t n = 0;
    while (a0 < w) {
      in.Refill();
      const ModeEntry m = modes_[in.Peek(kModeBits)];
      if (m.length == 0 || !in.Valid(m.length)) return kG4DecodeFailed;
      in.Consume(m.length);
      while (ref[k] <= a0) ++k;
      const size_t b1_index = (static_cast<int>(k & 1) == colour) ? k : k + 1;
      const int32_t b1 = ref[b1_index];
      const int32_t start = a0 < 0 ? 0 : a0;
      if (n + 6 > capacity) return kG4DecodeFailed;
      if (m.mode == Mode::kPass) {
        const int32_t b2 = ref[b1_index + 1];
        if (colour) std::memset(row_out + start, 0xFF, static_cast<size_t>(b2 - start));
        a0 = b2;
      } else if (m.mode == Mode::kHorizontal) {
        int64_t run1 = 0, run2 = 0;
        if (!read_run(colour, &run1) || !read_run(colour ^ 1, &run2)) return kG4DecodeFailed;
        const int32_t a1 = static_cast<int32_t>(std::min<int64_t>(start + run1, w));
        const int32_t a2 = static_cast<int32_t>(std::min<int64_t>(a1 + run2, w));
        std::memset(row_out + (colour ? start : a1), 0xFF,
                    static_cast<size_t>(colour ? a1 - start : a2 - a1));
        cur[n++] = a1;
        cur[n++] = a2;
        a0 = a2;
      } else {
        int32_t a1 = b1 + m.offset;
        if (a1 < start || (a0 >= 0 && a1 < a0)) return kG4DecodeFailed;
        if (a1 > w) a1 = w;  // fills stop at the width
        if (colour) std::memset(row_out + start, 0xFF, static_cast<size_t>(a1 - start));
        cur[n++] = a1;
        a0 = a1;
        colour ^= 1;
      }
      if (a0 >= w) break;
    }
    for (int e = 0; e < 4; ++e) cur[n + e] = w;
    ref_changes = 0;
    for (size_t e = 0; e < n && cur[e] < w; ++e) {
      if (e > 0 && cur[e] <= cur[e - 1]) {
        ref_changes = -1;
        break;
      }
      ++ref_changes;
    }
    std::swap(ref, cur);
  }
  return kG4Ok;
}

int32_t CCITTG4::Encode(const uint8_t* pixels, int32_t rows, int32_t width, uint8_t** result,
                        int32_t* result_size) {
  if (result == nullptr || result_size == nullptr) return kG4EncodeFailed;
  *result = nullptr;
  if (rows < 0 || width < 0 || (pixels == nullptr && int64_t{rows} * width > 0)) {
    return kG4EncodeFailed;
  }
  std::vector<int32_t> ref, cur;
  BitWriter out;
  try {
    ref.assign(static_cast<size_t>(width) + 8, 0);
    cur.assign(static_cast<size_t>(width) + 8, 0);
    out.Reserve(180000);
  } catch (const std::bad_alloc&) {
    return kG4OutOfMemory;
  } catch (...) {
    return kG4EncodeFailed;
  }
  auto put_run = [&](int colour, int32_t run) {
    const auto& makeup = colour == 0 ? white_makeup_ : black_makeup_;
    const auto& term = colour == 0 ? white_term_ : black_term_;
    while (run >= 2560 + 64) {
      out.Put(makeup[40]);
      run -= 2560;
    }
    if (run >= 64) {
      out.Put(makeup[run / 64]);
      run %= 64;
    }
    out.Put(term[run]);
  };
  const Code pass = g4::ToCode("0001");
  const Code horizontal = g4::ToCode("001");
  Code vertical[7];
  for (const auto& row : g4::kModeCodes) {
    if (row.mode != Mode::kPass && row.mode != Mode::kHorizontal) {
      vertical[row.offset + 3] = g4::ToCode(row.bits);
    }
  }
  try {
    for (int k = 0; k < 4; ++k) ref[k] = width;
    size_t ref_changes = 0;  // colour changes of the reference row
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* row = pixels + int64_t{r} * width;
      // A row equal to the one above (blank paper, a ruled line's repeats) codes as one vertical-0
      // code per change and one for the row's end, with no need to look at it further; the
      // reference row stays as it is.
      // Under a white row (no changes) it is enough to see this one white, which reads half.
      if (r > 0 && (ref_changes == 0 ? AllWhite(row, width)
                                     : std::memcmp(row, row - width, static_cast<size_t>(width)) == 0)) {
        size_t ones = ref_changes + 1;
        out.Reserve(ones / 8 + 16);
        for (; ones >= 24; ones -= 24) out.Put(Code{0xFFFFFF, 24});
        if (ones > 0) out.Put(Code{(1u << ones) - 1, static_cast<uint8_t>(ones)});
        continue;
      }
      ref_changes = ChangingElements(row, width, cur);
      // Worst case per row: a horizontal code and two runs for every two pixels, plus makeups.
      out.Reserve(static_cast<size_t>(width) * 4 + 64);
      int32_t a0 = -1;
      int colour = 0;
      size_t ai = 0, bk = 0;
      while (a0 < width) {
        while (cur[ai] <= a0) ++ai;
        while (ref[bk] <= a0) ++bk;
        const size_t b1_index = (static_cast<int>(bk & 1) == colour) ? bk : bk + 1;
        const int32_t a1 = cur[ai];
        const int32_t b1 = ref[b1_index];
        const int32_t b2 = ref[b1_index + 1];
        if (b2 < a1) {
          out.Put(pass);
          a0 = b2;
        } else if (a1 - b1 <= 3 && b1 - a1 <= 3) {
          out.Put(vertical[a1 - b1 + 3]);
          a0 = a1;
          colour ^= 1;
        } else {
          const int32_t a2 = cur[ai + 1];
          out.Put(horizontal);
          put_run(colour, a1 - (a0 < 0 ? 0 : a0));
          put_run(colour ^ 1, a2 - a1);
          a0 = a2;
        }
      }
      std::swap(ref, cur);
      if (ref.size() < cur.size()) ref.resize(cur.size());
    }
    const Code eol = g4::ToCode(g4::kEol);
    out.Put(eol);
    out.Put(eol);
  } catch (const std::bad_alloc&) {
    return kG4OutOfMemory;
  } catch (...) {
    return kG4EncodeFailed;
  }
  // Whole 32-bit words, always one more than the full words written: a block that ends on a
  // word boundary is followed by a zero word.
  const uint64_t size = (out.BitCount() / 32 + 1) * 4;
  out.FlushWord();
  if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return kG4OutOfMemory;
  uint8_t* buffer = out.Release(static_cast<size_t>(size));
  if (buffer == nullptr) return kG4OutOfMemory;
  *result = buffer;
  *result_size = static_cast<int32_t>(size);
  return kG4Ok;
}

}  // namespace kvx
