// The card-stripe part of the driver proxy: reads the tracks, the fields parsed from them and the
// cardholder's names from the driver's stripe store, and sets the track to read, parsing and the
// tracks to read. Every call goes straight to the driver (no connected check).
//
// Card data is never kept here: each getter hands the caller its own copy and wipes the text the
// driver handed over, so no account number, track, expiry or name stays in the proxy after a
// read. A current track index outside 0..2 is refused like a negative one, without a call.
// Texts are cut to the driver's 127 characters.
#pragma once

#include <cstdint>
#include <string>

namespace kvxso {

class CMsrInterface {
 public:
  static constexpr std::size_t kTextChars = 127;
  static constexpr char16_t kErrorText[] = u"[Error]";

  std::u16string GetName();
  std::u16string GetFirstName();
  std::u16string GetMiddleInitial();
  std::u16string GetSurname();
  std::u16string GetServiceCode();
  std::u16string GetExpirationDate();
  std::u16string GetDiscretionaryData();
  std::u16string GetAdditionalData();
  std::u16string GetTrackData();
  std::u16string GetPrimaryAccountNumber();

  [[nodiscard]] std::int32_t GetCurrentTrackId();
  [[nodiscard]] bool SetCurrentTrackId(std::int32_t track);
  [[nodiscard]] bool GetParseData();
  [[nodiscard]] bool SetParseData(std::int32_t parse);
  [[nodiscard]] std::int32_t GetTracksToRead();
  [[nodiscard]] bool SetTracksToRead(std::int32_t tracks);
  [[nodiscard]] bool PutRawTrackData(std::int32_t track, const std::uint8_t* data, std::int32_t size);
  [[nodiscard]] bool PutTrackData(std::int32_t track, const std::uint8_t* data, std::int32_t size);

 private:
  std::u16string Name(std::int32_t id);
  std::u16string TrackField(std::int32_t id);
};

}  // namespace kvxso
