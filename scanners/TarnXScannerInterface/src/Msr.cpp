#include "TarnXScannerInterface/Msr.h"

#include <cstring>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"
#include "TarnXScannerInterface/ScannerComm.h"
#include "platform/win/code_page.h"

namespace tarnx {

namespace {

constexpr const char* kUnit = "Msr";

// Bits of the raw data in reading order: forward from the first byte's most significant bit,
// backward from the last byte's least significant bit (the exact reverse stream).
class BitReader {
 public:
  BitReader(const std::uint8_t* bytes, std::size_t length, bool backward)
      : bytes_(bytes), bits_(length * 8), backward_(backward) {}
  // False at the end.
  bool Next(int* bit) {
    if (pos_ >= bits_) return false;
    const std::size_t i = backward_ ? bits_ - 1 - pos_ : pos_;
    *bit = (bytes_[i / 8] >> (7 - i % 8)) & 1;
    ++pos_;
    return true;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t bits_;
  bool backward_;
  std::size_t pos_ = 0;
};

struct Format {
  std::uint8_t bits, offset, start, end, pattern;
};
constexpr Format kFormats[3] = {
    {7, 0x20, '%', '?', 81},  // track 1
    {5, 0x30, ';', '?', 26},  // track 2
    {7, 0x20, '%', '?', 81},  // track 3
};

void Apply(TrackDecoder& d, const Format& f) {
  d.bits_per_char = f.bits;
  d.char_offset = f.offset;
  d.start_sentinel = f.start;
  d.end_sentinel = f.end;
  d.start_pattern = f.pattern;
}

// Appends while there is room for the 127 characters a field can hold.
void Put(std::u16string& field, char16_t c) {
  if (field.size() < MsrStore::kMaxText) field.push_back(c);
}

}  // namespace

bool TrackDecoder::DecodeDirection(bool backward) {
  decoded_length = 0;
  if (bits_per_char < 2 || bits_per_char > 8) return false;
  BitReader in(raw.data(), raw_length, backward);
  const unsigned mask = (1u << bits_per_char) - 1;
  const unsigned data_mask = (1u << (bits_per_char - 1)) - 1;
  unsigned reg = 0;
  int bit = 0;
  // Start sentinel.
  do {
    if (!in.Next(&bit)) return false;
    reg = ((reg << 1) | static_cast<unsigned>(bit)) & mask;
  } while (reg != start_pattern);
  decoded[decoded_length++] = start_sentinel;
  unsigned check = (static_cast<unsigned>(start_sentinel) - char_offset) & data_mask;
  bool at_check_char = false;
  for (;;) {
    unsigned value = 0;
    int ones = 0;
    for (int i = 0; i < bits_per_char; ++i) {
      if (!in.Next(&bit)) return false;
      value |= static_cast<unsigned>(bit) << i;
      ones += bit;
    }
    if (ones % 2 == 0) return false;  // odd parity
    const unsigned data = value & data_mask;
    check ^= data;
    if (at_check_char) return check == 0;
    // The decoded text holds 128 characters; a longer track fails rather than overruns.
    if (decoded_length >= decoded.size()) return false;
    const auto c = static_cast<std::uint8_t>(data + char_offset);
    decoded[decoded_length++] = c;
    if (c == end_sentinel) at_check_char = true;
  }
}

bool TrackDecoder::Decode() {
  if (DecodeDirection(false)) return true;
  decoded.fill(0);
  if (DecodeDirection(true)) return true;
  decoded.fill(0);
  decoded_length = 0;
  return false;
}

// The track formats are there from the start: a card swiped before the first status purge
// (the older family purges only when the application asks) is decoded like any other.
MsrStore::MsrStore() {
  SetFormats();
  for (TrackFields& t : tracks_) t.fill(error_text_);
  name_ = first_name_ = middle_initial_ = surname_ = error_text_;
}

void MsrStore::SetFormats() {
  for (int t = 0; t < 3; ++t) Apply(decoders_[t], kFormats[t]);
}

void MsrStore::Reset() {
  SetFormats();
  for (TrackDecoder& d : decoders_) {
    d.raw.fill(0);
    d.raw_length = 0;
    d.decoded.fill(0);
    d.decoded_length = 0;
  }
  for (TrackFields& t : tracks_) {
    for (std::u16string& f : t) f.clear();
  }
  name_.clear();
  first_name_.clear();
  middle_initial_.clear();
  surname_.clear();
}

bool MsrStore::StoreRaw(int track, const std::uint8_t* bytes, std::size_t length) {
  if (track < 0 || track > 2) return false;
  if (length > kMaxRaw || (length > 0 && bytes == nullptr)) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(length));
    return false;
  }
  TrackDecoder& d = decoders_[track];
  if (length > 0) std::memcpy(d.raw.data(), bytes, length);
  d.raw_length = length;
  bool ok = d.Decode();
  if (!ok && track == 2) {
    // A track 3 recorded in the track-2 format; the format stays until the next reset.
    Apply(d, Format{decoders_[1].bits_per_char, decoders_[1].char_offset,
                    decoders_[1].start_sentinel, decoders_[1].end_sentinel,
                    decoders_[1].start_pattern});
    ok = d.Decode();
  }
  Publish(track);
  return ok;
}

void MsrStore::StoreText(int track, const char* text, std::size_t length) {
  if (track < 0 || track > 2) return;
  TrackDecoder& d = decoders_[track];
  length = std::min(length, d.decoded.size());
  if (length > 0 && text != nullptr) std::memcpy(d.decoded.data(), text, length);
  d.decoded_length = text != nullptr ? length : 0;
  Publish(track);
}

void MsrStore::Publish(int track) {
  const TrackDecoder& d = decoders_[track];
  std::u16string& text = tracks_[track][kTrackData];
  text.clear();
  for (std::size_t i = 0; i < d.decoded_length; ++i) {
    Put(text, static_cast<char16_t>(platform::win::AnsiCharToUnicode(d.decoded[i])));
  }
  if (parse_) Parse(track);
}

void MsrStore::Parse(int track) {
  const std::u16string text = tracks_[track][kTrackData];
  if (text.empty()) return;  // a failed decode leaves the parsed fields as they were
  TrackFields& t = tracks_[track];
  for (int f = 0; f < kFields; ++f) {
    if (f != kTrackData) t[f].clear();
  }
  std::size_t i = 0;
  const std::size_t n = text.size();

  if (track == 2) {
    // ';' or '%' starts the account number; the first '=' or '^' starts the additional data.
    while (i < n && text[i] != u';' && text[i] != u'%') ++i;
    if (i++ >= n) return;
    for (; i < n && text[i] != u'?' && text[i] != u'=' && text[i] != u'^'; ++i) Put(t[kPan], text[i]);
    if (i >= n || text[i] == u'?') return;
    for (++i; i < n && text[i] != u'?'; ++i) {
      if (text[i] != u'=' && text[i] != u'^') Put(t[kAdditional], text[i]);
    }
    return;
  }

  const char16_t separator = track == 0 ? u'^' : u'=';
  if (track == 0) {
    name_.clear();
    first_name_.clear();
    middle_initial_.clear();
    surname_.clear();
    while (i < n && text[i] != u'%') ++i;
    if (i >= n) return;
    i += 2;  // the sentinel and the format code
  } else {
    while (i < n && text[i] != u';') ++i;
    if (i >= n) return;
    ++i;
  }
  for (; i < n && text[i] != u'?' && text[i] != separator; ++i) Put(t[kPan], text[i]);
  if (i >= n || text[i] == u'?') return;
  ++i;

  if (track == 0) {
    // The name up to the second '^': surname '/' first name ' ' middle initial.
    int part = 0;  // 0 surname, 1 first name, 2 middle initial
    for (; i < n && text[i] != u'?' && text[i] != u'^'; ++i) {
      const char16_t c = text[i];
      Put(name_, c);
      if (part == 0 && c == u'/') {
        part = 1;
      } else if (part == 1 && c == u' ') {
        part = 2;
      } else {
        Put(part == 0 ? surname_ : part == 1 ? first_name_ : middle_initial_, c);
      }
    }
    if (i >= n || text[i] == u'?') return;
    ++i;
  }

  // Seven characters: expiration date (4) and service code (3); the rest is discretionary.
  int taken = 0;
  for (; i < n && text[i] != u'?'; ++i) {
    const char16_t c = text[i];
    if (c == u'^' || c == u'=') continue;  // further separators are dropped
    if (taken < 7) {
      Put(t[kAdditional], c);
      Put(taken < 4 ? t[kExpiry] : t[kService], c);
      ++taken;
    } else {
      Put(t[kDiscretionary], c);
    }
  }
}

std::u16string MsrStore::Field(FieldIndex f) const {
  if (current_track_ < 0) return error_text_;
  return tracks_[static_cast<std::size_t>(current_track_)][f];
}

void MsrStore::ReadFromScanner(ScannerComm& comm) {
  for (int track = 0; track < 3; ++track) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << track);
    if (!(tracks_to_read_ & bit)) continue;
    const std::uint8_t request[2] = {bit, 17};
    std::uint8_t reply[kReplyBufferSize] = {};
    if (comm.IssueCommand(kReadCommand, request, sizeof request, reply, ReplyTrace::kHeaderOnly) !=
        KVXScannerLib::KVXResult::kSuccess) {
      continue;
    }
    // reply[0] is the reply's data length m and reply[1..m] its data; the track's length is
    // reply[3] and its bits start at reply[4]. A length the reply does not hold is not read.
    const std::size_t m = reply[0];
    const std::size_t length = reply[3];
    if (length == 0 || m < 3 || length > m - 3) continue;
    (void)StoreRaw(track, reply + 4, length);
  }
}

}  // namespace tarnx
