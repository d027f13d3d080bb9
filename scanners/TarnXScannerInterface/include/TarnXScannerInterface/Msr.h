// The magnetic-stripe store: raw track bits from the scanner, decoded (start sentinel searched in
// both reading directions, odd parity per character, longitudinal redundancy check), kept per
// track and, when asked, split into the card fields: primary account number, expiration date,
// service code, additional and discretionary data, and from track 1 the holder's name.
//
// One store per scanner object (both drivers). Texts are UTF-16, at most 127 characters each
// (the original's 128-character buffers with their terminator). Before the first Reset every
// text reads "[Error]"; the per-track items read "[Error]" while the current track is negative.
// The track formats are set at construction and again by each Reset.
//
// Card data is secret: nothing here traces it, only lengths.
//
// Thread safety: none; the scanner object's thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnx {

class ScannerComm;

// One track's format and its raw and decoded bytes.
struct TrackDecoder {
  std::uint8_t bits_per_char = 0;  // data bits + one parity bit
  std::uint8_t char_offset = 0;    // added to a data value to give its ASCII code
  std::uint8_t start_sentinel = 0;
  std::uint8_t end_sentinel = 0;
  std::uint8_t start_pattern = 0;  // the start sentinel's bits in reading order
  std::array<std::uint8_t, 128> raw{};
  std::size_t raw_length = 0;
  std::array<std::uint8_t, 128> decoded{};
  std::size_t decoded_length = 0;

  // Decodes raw into decoded: forward, then backward; false when neither works.
  bool Decode();

 private:
  bool DecodeDirection(bool backward);
};

class MsrStore {
 public:
  static constexpr std::size_t kMaxRaw = 128;
  static constexpr std::size_t kMaxText = 127;
  static constexpr std::uint8_t kReadCommand = 89;

  MsrStore();

  // The status purge: track formats set anew (undoing a track-3 fallback), data and texts empty.
  void Reset();

  // Decodes and publishes one track's raw bits (track 0..2). False for more than 128 bytes
  // (nothing changes) or when neither direction decodes (the track text becomes empty).
  bool StoreRaw(int track, const std::uint8_t* bytes, std::size_t length);
  // Publishes a track's text as given (ASCII/ANSI bytes), without decoding.
  void StoreText(int track, const char* text, std::size_t length);
  // Reads the tracks selected by tracks-to-read from the scanner (command 89) and stores each
  // answer that carries data.
  void ReadFromScanner(ScannerComm& comm);

  // Per-track items of the current track ("[Error]" while it is negative).
  std::u16string PrimaryAccountNumber() const { return Field(kPan); }
  std::u16string ExpirationDate() const { return Field(kExpiry); }
  std::u16string ServiceCode() const { return Field(kService); }
  std::u16string TrackData() const { return Field(kTrackData); }
  std::u16string AdditionalData() const { return Field(kAdditional); }
  std::u16string DiscretionaryData() const { return Field(kDiscretionary); }
  const std::u16string& Name() const { return name_; }
  const std::u16string& FirstName() const { return first_name_; }
  const std::u16string& MiddleInitial() const { return middle_initial_; }
  const std::u16string& Surname() const { return surname_; }

  std::int32_t current_track() const { return current_track_; }
  // Accepted for n <= 2, negative values included; larger values are ignored.
  void SetCurrentTrack(std::int32_t n) {
    if (n <= 2) current_track_ = n;
  }
  bool parse_flag() const { return parse_; }
  void SetParseFlag(bool on) { parse_ = on; }
  std::int32_t tracks_to_read() const { return tracks_to_read_; }
  void SetTracksToRead(std::int32_t mask) { tracks_to_read_ = mask; }

  const TrackDecoder& decoder(int track) const { return decoders_[track]; }

 private:
  enum FieldIndex { kPan, kExpiry, kService, kTrackData, kAdditional, kDiscretionary, kFields };
  using TrackFields = std::array<std::u16string, kFields>;

  std::u16string Field(FieldIndex f) const;
  void Publish(int track);
  void Parse(int track);
  void SetFormats();

  std::int32_t current_track_ = 0;
  std::array<TrackFields, 3> tracks_;
  std::u16string name_, first_name_, middle_initial_, surname_;
  std::array<TrackDecoder, 3> decoders_;
  bool parse_ = false;
  std::int32_t tracks_to_read_ = 0;
  std::u16string error_text_ = u"[Error]";
};

}  // namespace tarnx
