/*
 * Reads card track data and reader settings from the scanner, and writes settings and track bytes
 * back, each as a data item passed to the SI_ calls. Name parts go through Name(), which ignores
 * the result of the call; card fields go through TrackField(), which first requires a current
 * track from 0 to 2 and answers kErrorText on failure. Both copy the driver's text with Cut() and
 * then blank the driver's string with Wipe(), so that order has to stay.
 */
#include "ScannerProxy/MsrInterface.h"

#include <cstring>

#include "kvxcommon/ComErrors.h"
#include "ScannerProxy/ScannerCalls.h"

namespace kvxso {

using namespace KVXScannerLib;

namespace {

constexpr char kFile[] = "MsrInterface";

// Overwrites the characters of a BSTR the driver handed over before it is freed.
void Wipe(Bstr& text) {
  if (text.get() != nullptr) {
    // Writing through a volatile pointer keeps the compiler from dropping these stores as useless
    // just before the string is released.
    volatile char16_t* p = text.get();
    for (std::uint32_t i = 0; i < text.length(); ++i) p[i] = u'\0';
  }
  text = Bstr();
}

// Ends the text at the first NUL or after kTextChars characters, whichever comes first: "AB\0CD"
// becomes "AB". A BSTR carries its own length, so its view can run on past a NUL.
std::u16string Cut(const Bstr& text) {
  std::u16string_view view = text.view();
  if (const std::size_t nul = view.find(u'\0'); nul != std::u16string_view::npos) view = view.substr(0, nul);
  return std::u16string(view.substr(0, CMsrInterface::kTextChars));
}

}  // namespace

std::u16string CMsrInterface::Name(std::int32_t id) {
  Bstr text;
  (void)SI_GetDataString(static_cast<enSIDataEnum>(id), &text, 0);
  // With the result ignored, a failed call gives whatever text holds, which is empty if nothing
  // was stored.
  std::u16string out = Cut(text);
  Wipe(text);
  return out;
}

std::u16string CMsrInterface::TrackField(std::int32_t id) {
  const std::int32_t track = GetCurrentTrackId();
  // The track is read from the scanner on each call, so SetCurrentTrackId() decides which track
  // the field comes from. Values such as -1 or 3 end here, before any card data is requested.
  if (track < 0 || track > 2) {
    ErrorUtils::TraceErrorRaised(kFile, static_cast<std::uint32_t>(track));
    return kErrorText;
  }
  Bstr text;
  bool ok = false;
  // An exception leaves ok false, so it ends in the same branch as a refused call and the caller
  // sees kErrorText either way.
  try {
    ok = SI_GetDataString(static_cast<enSIDataEnum>(id), &text, 0);
  } catch (const ErrorUtils::ComError& e) {
    ErrorUtils::TraceComErrorRaised(kFile, static_cast<std::uint32_t>(e.Error()), e.ErrorMessage().c_str());
  } catch (...) {
    ErrorUtils::TraceUnknownError(kFile);
  }
  if (!ok) {
    ErrorUtils::TraceErrorRaised(kFile, static_cast<std::uint32_t>(id));
    // The string is blanked on failure too, since the call may have stored something before it
    // failed.
    Wipe(text);
    return kErrorText;
  }
  std::u16string out = Cut(text);
  Wipe(text);
  return out;
}

std::u16string CMsrInterface::GetName() { return Name(SI_MSR_NAME); }
std::u16string CMsrInterface::GetFirstName() { return Name(SI_MSR_FIRST_NAME); }
std::u16string CMsrInterface::GetMiddleInitial() { return Name(SI_MSR_MIDDLE_INITIAL); }
std::u16string CMsrInterface::GetSurname() { return Name(SI_MSR_SURNAME); }
std::u16string CMsrInterface::GetServiceCode() { return TrackField(SI_MSR_SERVICE_CODE); }
std::u16string CMsrInterface::GetExpirationDate() { return TrackField(SI_MSR_EXPIRATION_DATE); }
std::u16string CMsrInterface::GetDiscretionaryData() { return TrackField(SI_MSR_DISCRETIONARY_DATA); }
std::u16string CMsrInterface::GetAdditionalData() { return TrackField(SI_MSR_ADDITIONAL_DATA); }
std::u16string CMsrInterface::GetTrackData() { return TrackField(SI_MSR_TRACKDATA); }
std::u16string CMsrInterface::GetPrimaryAccountNumber() { return TrackField(SI_MSR_PRIMARY_ACCOUNT_NUM); }

std::int32_t CMsrInterface::GetCurrentTrackId() { return SI_GetDataLong(SI_MSR_CURRENT_TRACK_ID, 0); }
bool CMsrInterface::SetCurrentTrackId(std::int32_t track) {
  return SI_PutDataLong(SI_MSR_CURRENT_TRACK_ID, track, 0);
}
// Only the low 16 bits count: 1 and -1 give true, 0x10000 gives false.
bool CMsrInterface::GetParseData() { return (SI_GetDataLong(SI_MSR_PARSE_DATA, 0) & 0xFFFF) != 0; }
bool CMsrInterface::SetParseData(std::int32_t parse) { return SI_PutDataLong(SI_MSR_PARSE_DATA, parse, 0); }
std::int32_t CMsrInterface::GetTracksToRead() { return SI_GetDataLong(SI_MSR_TRACKS_TO_READ, 0); }
bool CMsrInterface::SetTracksToRead(std::int32_t tracks) {
  return SI_PutDataLong(SI_MSR_TRACKS_TO_READ, tracks, 0);
}
bool CMsrInterface::PutRawTrackData(std::int32_t track, const std::uint8_t* data, std::int32_t size) {
  // Without this check the cast would turn a size of -1 into 4294967295 bytes.
  if (size < 0) return false;
  return SI_PutDataBytes(SI_MSR_RAWTRACKDATA, data, static_cast<std::uint32_t>(size), 0, track);
}
bool CMsrInterface::PutTrackData(std::int32_t track, const std::uint8_t* data, std::int32_t size) {
  if (size < 0) return false;
  return SI_PutDataBytes(SI_MSR_TRACKDATA, data, static_cast<std::uint32_t>(size), 0, track);
}

}  // namespace kvxso
