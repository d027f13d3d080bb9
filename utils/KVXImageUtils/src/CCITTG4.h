// CCITTG4: the ICCITTG4 object, a Group 4 (T.6) codec between one-byte-per-pixel images and
// fill-order-1 streams without EOLs, closed by an end-of-facsimile block and zero-padded to a
// multiple of 4 bytes.
//
// The look-up tables are built once when the object is made; line buffers are per call. One
// object is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "G4Tables.h"

namespace kvx {

class CCITTG4 final : public ICCITTG4 {
 public:
  CCITTG4();
  CCITTG4(const CCITTG4&) = delete;
  CCITTG4& operator=(const CCITTG4&) = delete;

  int32_t Decode(const uint8_t* coded, uint32_t coded_size, uint8_t** result, uint32_t rows,
                 uint32_t width) override;
  int32_t Encode(const uint8_t* pixels, int32_t rows, int32_t width, uint8_t** result,
                 int32_t* result_size) override;
  void Release() override;

  // Decoder look-up entries: the code's length in bits (0: no code has these bits) and its run.
  struct RunEntry {
    uint16_t run;
    uint8_t length;
  };
  struct ModeEntry {
    g4::Mode mode;
    int8_t offset;
    uint8_t length;
  };
  static constexpr int kWhiteBits = 12;
  static constexpr int kBlackBits = 13;
  static constexpr int kModeBits = 7;

 private:
  ~CCITTG4() = default;
  // Decodes into a cleared buffer of rows x width bytes; a result code.
  int32_t DecodeRows(const uint8_t* coded, uint32_t coded_size, uint8_t* out, uint32_t rows,
                     uint32_t width) const;

  std::vector<RunEntry> white_;  // indexed by the next 12 bits
  std::vector<RunEntry> black_;  // indexed by the next 13 bits
  std::array<ModeEntry, 1 << kModeBits> modes_{};
  // Encoder codes by run: terminating 0..63 and makeup by multiples of 64 up to 2560.
  std::array<g4::Code, 64> white_term_{}, black_term_{};
  std::array<g4::Code, 41> white_makeup_{}, black_makeup_{};
};

}  // namespace kvx
