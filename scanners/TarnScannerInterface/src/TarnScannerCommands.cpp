// The older family's commands: status, image store and image reads, code line, FTP push and
// status, and the download (VTC) commands.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ByteOrder.h"
#include "KVXImageUtils/KVXImageUtils.h"
#include "TarnScannerInterface/TarnScanner.h"
#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"

namespace tarn {

namespace {
constexpr const char* kUnit = "TarnScanner";
constexpr std::uint8_t kImageSelector = 0x31;
constexpr std::uint8_t kWhileMade = 0x32;
// The concurrent read learns no size in advance, so this limit is what bounds its growth.
constexpr std::uint32_t kMaxConcurrentImage = 64u << 20;

// Reply data byte i (the buffer holds m first, then the data).
std::uint8_t D(const std::uint8_t* reply, std::size_t i) { return reply[1 + i]; }
}  // namespace

Status TarnScanner::EndorseIfAsked(std::vector<std::uint8_t>& image, std::uint32_t image_options) {
  // Both the endorsement setting and the caller's option bit are needed; otherwise the image
  // passes through unchanged and the call succeeds.
  if (!endorsement.text_enable || (image_options & kPostProcessBit) == 0) return Status::Ok();
  const bool back_capable = capabilities_.IsCapable(14) != 0;
  if (Status s = ApplyVirtualEndorsement(image, endorsement, back_capable); !s.ok()) {
    return Fail(code::kEndorseFailed, "the endorsement failed");
  }
  return Status::Ok();
}

// Sends the command without Exchange, so a failed poll does not replace the code in last_result_.
// The object remembers the last status word and image count between calls.
StatusOr<StatusReport> TarnScanner::ReadStatus() {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  const std::int32_t r = comm_.exchange().IssueCommand(34, nullptr, 0, reply);
  if (r != code::kSuccess)
    return KVXScannerLib::KvxFailure(r, kUnit, "the status could not be read");
  StatusReport s;
  // The 1 skips the count byte, so the second number is the offset within the data: the status
  // word starts at data byte 3.
  s.status_word = Le32(reply + 1 + 3);
  s.error_flags = (s.status_word & 0x40) ? Le16(reply + 1 + 9) : 0;
  // With an unchanged status word the remembered count is repeated instead of the one in the
  // reply. The comparison must therefore come before last_status_word_ is updated below.
  s.image_count = s.status_word != last_status_word_ ? Le16(reply + 1 + 7) : image_count_;
  s.free_memory = static_cast<std::int32_t>(Le32(reply + 1 + 13));
  s.ftp_status = Le16(reply + 1 + 11);
  last_status_word_ = s.status_word;
  image_count_ = s.image_count;
  return s;
}

// The counter is decimal text in the first eight of the identity block's last ten bytes.
// "00000123" gives 123, and reading stops at the first character that is not a digit. Eight digits
// fit an int32; a block of nine bytes or fewer counts as 0, not as an error.
StatusOr<std::int32_t> TarnScanner::GetDocumentCount() {
  StatusOr<std::vector<std::uint8_t>> block = IdentityBlock();
  if (!block.ok()) return block.status();
  if (block->size() <= 9) return 0;
  const std::size_t start = block->size() - 10;
  std::int32_t count = 0;
  for (std::size_t i = start; i < start + 8 && i < block->size(); ++i) {
    const std::uint8_t c = (*block)[i];
    if (c < '0' || c > '9') break;
    count = count * 10 + (c - '0');
  }
  return count;
}

StatusOr<std::uint32_t> TarnScanner::GetImageSize() {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status s = Exchange(37, {kImageSelector}, reply); !s.ok()) return s;
  // Here the size follows one leading data byte, whereas the reply for a stored image starts with
  // the size.
  return Le32(reply + 1 + 1);
}

StatusOr<std::uint32_t> TarnScanner::GetStoredImageSize(std::int32_t index) {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  std::vector<std::uint8_t> d = {kImageSelector};
  Put16(d, static_cast<std::uint32_t>(index));
  if (Status s = Exchange(44, d, reply); !s.ok()) return s;
  return Le32(reply + 1);
}

// An index of -1 means the current image, any other value a stored one. The index picks both the
// size query and the read command, and the two have to match.
StatusOr<std::vector<std::uint8_t>> TarnScanner::GetImage(std::uint32_t image_options,
                                                          std::int32_t index, bool header_only) {
  StatusOr<std::uint32_t> size = index == -1 ? GetImageSize() : GetStoredImageSize(index);
  if (!size.ok()) return size.status();
  // The current image: command 38 (offset, length); a stored one: command 45 (index too).
  const std::uint8_t command = index == -1 ? 38 : 45;
  StatusOr<std::vector<std::uint8_t>> image = ReadChunks(
      command, *size,
      [index](std::uint32_t offset, std::uint8_t length) {
        // A request is the selector, then a two-byte index for stored images only, a four-byte
        // offset and the length: 6 bytes for the current image, 8 for a stored one.
        std::vector<std::uint8_t> d = {kImageSelector};
        if (index != -1) Put16(d, static_cast<std::uint32_t>(index));
        Put32(d, offset);
        d.push_back(length);
        return d;
      },
      code::kChunkFailed, header_only);
  // Only a complete current image is endorsed; stored images and bare headers are returned as
  // read.
  if (!image.ok() || index != -1 || header_only) return image;
  if (Status s = EndorseIfAsked(*image, image_options); !s.ok()) return s;
  return image;
}

// Collects the image without knowing its size, until the scanner flags the last chunk, and then
// converts the whole to TIFF. Endorsement comes last because it works on the converted image.
StatusOr<std::vector<std::uint8_t>> TarnScanner::GetImageConcurrently(std::uint32_t image_options) {
  std::vector<std::uint8_t> block;
  for (;;) {
    std::uint8_t reply[tarnx::kReplyBufferSize] = {};
    std::vector<std::uint8_t> d = {kWhileMade};
    // The bytes collected so far serve as the next offset.
    Put32(d, static_cast<std::uint32_t>(block.size()));
    d.push_back(static_cast<std::uint8_t>(max_read_chunk));
    if (!Exchange(38, d, reply).ok()) return Fail(code::kChunkFailed, "a chunk could not be read");
    const std::size_t m = reply[0];
    // Flags, count, then the bytes: a count beyond what the reply holds is not taken.
    const std::size_t count = m >= 2 ? D(reply, 1) : 0;
    // Two of the m bytes are flags and count, so with m = 12 a count of 10 is accepted and 11 is
    // refused.
    if (m < 2 || count > m - 2) return Fail(code::kChunkFailed, "a chunk does not hold its count");
    // Tested before the insert, so the block itself never exceeds the limit.
    if (block.size() + count > kMaxConcurrentImage) {
      return Fail(code::kGrowFailed, "the image grows beyond any check image");
    }
    block.insert(block.end(), reply + 3, reply + 3 + count);
    // Looked at only after the insert, because the flagged chunk can carry image bytes too.
    if (D(reply, 0) & 0x01) break;
  }
  kvx::IKvxTiff* tiff = GetTiff();
  if (tiff == nullptr) return Fail(code::kToTiffFailed, "no TIFF object");
  // The converter takes the addresses of pointer and length, so a plain heap buffer is passed
  // instead of the vector. At least one byte is requested because malloc(0) may return null, which
  // would look like a lack of memory.
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(block.size() > 0 ? block.size() : 1));
  if (buffer == nullptr) {
    tiff->Release();
    return Fail(code::kGrowFailed, "no memory for the image");
  }
  std::memcpy(buffer, block.data(), block.size());
  std::uint32_t length = static_cast<std::uint32_t>(block.size());
  bool converted = true;
  try {
    tiff->FastImageToTiff(&buffer, &length);
  } catch (...) {
    ErrorUtils::TraceUnknownError(kUnit);
    // A flag is kept instead of returning here, so that buffer and TIFF object are released on
    // both paths.
    converted = false;
  }
  // Copies by the pointer and length as they stand after the call, and before FreeBuffer ends the
  // buffer's life.
  if (converted) block.assign(buffer, buffer + length);
  tiff->FreeBuffer(&buffer);
  tiff->Release();
  if (!converted) return Fail(code::kToTiffFailed, "the image could not be made a TIFF");
  if (Status s = EndorseIfAsked(block, image_options); !s.ok()) return s;
  return block;
}

Status TarnScanner::StoreImage() { return Exchange(43, {kImageSelector}); }
Status TarnScanner::ClearImageStore() { return Exchange(39, {}); }

// buffer_size includes the terminator: 10 allows 9 characters. With 0 the command is still sent,
// and its failure is still reported before the empty text is returned.
StatusOr<std::string> TarnScanner::GetCodeline(std::size_t buffer_size) {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status s = Exchange(36, {0x34}, reply); !s.ok()) return s;
  const std::size_t m = reply[0];
  std::size_t l = m >= 2 ? D(reply, 1) : 0;
  // With m = 20 and an announced length of 25, the result is 18 characters.
  l = std::min(l, m >= 2 ? m - 2 : 0);  // never beyond the reply
  if (buffer_size == 0) return std::string();
  if (l >= buffer_size) l = buffer_size - 1;
  return std::string(reinterpret_cast<const char*>(reply + 3), l);
}

// The option pairs follow the descriptor in a fixed order. By batch with option 2 sends the
// descriptor, then 70 62 81 62 in hexadecimal; an option other than 1 or 2 adds nothing.
Status TarnScanner::FtpImages(std::uint8_t descriptor, bool by_batch, std::int32_t image_option) {
  std::vector<std::uint8_t> d;
  d.reserve(8);
  d.push_back(descriptor);
  if (by_batch) d.insert(d.end(), {0x70, 0x62});
  if (image_option == 1) d.insert(d.end(), {0x86, 0x62});
  if (image_option == 2) d.insert(d.end(), {0x81, 0x62});
  return Exchange(66, d);
}

StatusOr<TarnScanner::FtpStatusRead> TarnScanner::GetFtpStatus(FtpCounts previous) {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status s = Exchange(67, {}, reply); !s.ok()) return s;
  FtpStatusRead read;
  read.counts.count = Le16(reply + 1 + 20);
  read.counts.maximum = Le16(reply + 1 + 14);
  // The comparison is against the counts the caller passes in; nothing is remembered here, so the
  // caller has to keep the returned counts for its next call.
  read.changed = read.counts.count != previous.count || read.counts.maximum != previous.maximum;
  return read;
}

StatusOr<VtcStatus> TarnScanner::GetVtcStatus() {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status s = Exchange(82, {}, reply); !s.ok()) return s;
  return VtcStatus{Le16(reply + 1), Le16(reply + 1 + 2)};
}

Status TarnScanner::VtcAbortDownload() { return Exchange(84, {}); }
Status TarnScanner::VtcExitToBootCode() { return Exchange(86, {}); }

Status TarnScanner::SetVtcParameters(std::string_view model, std::string_view application,
                                     std::string_view terminal, std::string_view phone) {
  std::vector<std::uint8_t> d;
  for (std::string_view t : {model, application, terminal, phone}) {
    // The texts are told apart only by their nulls, so one inside a text would shift those after
    // it; the text is cut there. Empty texts still send their terminator and keep their place.
    t = t.substr(0, t.find('\0'));
    d.insert(d.end(), t.begin(), t.end());
    d.push_back(0);
  }
  // The four texts travel in one command: more is refused as a set-up value, before anything
  // is sent.
  if (d.size() > tarnx::kMaxCommandData) {
    return Fail(kConfigRefusedCode, "the download texts do not fit one command");
  }
  return Exchange(81, d);
}

StatusOr<bool> TarnScanner::IsPassThrough() {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (!Exchange(46, {}, reply).ok()) return Fail(code::kPassThroughFailed, "pass-through query");
  // Only 'n' as the first data byte gives true. An empty reply or another letter gives false
  // rather than an error.
  return reply[0] >= 1 && D(reply, 0) == 'n';
}

Status TarnScanner::SetPassThroughState(std::uint8_t state) {
  // The general code that Exchange recorded is replaced by the pass-through one, also in
  // last_result_.
  if (!Exchange(47, {state}).ok()) return Fail(code::kPassThroughFailed, "pass-through set");
  return Status::Ok();
}

Status TarnScanner::ModifyRecord(std::uint16_t id, std::string_view text) {
  std::vector<std::uint8_t> d;
  d.reserve(2 + 256);
  Put16(d, id);
  d.insert(d.end(), text.begin(), text.begin() + static_cast<long>(text.size() % 256));
  return Exchange(41, d);
}

StatusOr<std::string> TarnScanner::DocumentText(std::uint8_t record, std::size_t buffer_size) {
  std::uint8_t reply[tarnx::kReplyBufferSize] = {};
  if (Status s = Exchange(40, {record, 0x00}, reply); !s.ok()) return s;
  // Here the reply's count byte is the text length itself; unlike the code line, there are no
  // flags or second count before the text.
  std::size_t l = reply[0];
  if (buffer_size == 0) return std::string();
  if (l >= buffer_size) l = buffer_size - 1;
  return std::string(reinterpret_cast<const char*>(reply + 1), l);
}

StatusOr<std::string> TarnScanner::GetIrn(std::size_t n) { return DocumentText(0x21, n); }
StatusOr<std::string> TarnScanner::GetDateTime(std::size_t n) { return DocumentText(0x23, n); }

TarnScanner::DocDimensions TarnScanner::GetDocDimensions() {
  DocDimensions d;
  // 0x40000 is version 4.00.00 in the packed form; up to and including it nothing is sent and the
  // default dimensions are returned. The version must have been read before this test means
  // anything.
  if (software_version_ <= 0x40000) return d;
  for (std::uint8_t record : {std::uint8_t{0x91}, std::uint8_t{0x92}}) {
    std::uint8_t reply[tarnx::kReplyBufferSize] = {};
    // The two records are independent: if one fails or is shorter than four bytes, its dimension
    // keeps its default while the other can still be filled.
    if (!Exchange(40, {record, 0x00}, reply).ok() || reply[0] < 4) continue;
    (record == 0x91 ? d.width : d.height) = static_cast<std::int32_t>(Le32(reply + 1));
  }
  return d;
}

Status TarnScanner::MoveDocument(std::int32_t destination, bool franking, bool region_override,
                                 std::uint8_t frank_offset, std::uint8_t frank_length) {
  // This comes before the range check, so older firmware reports success for any destination.
  if (software_version_ <= 0x40000) return Status::Ok();  // this firmware moves on its own
  if (destination < 0 || destination > 3)
    return kj::base::Status(kj::base::StatusKind::kInvalidArgument, code::kTooLong, kUnit,
                            "no such pocket");
  std::vector<std::uint8_t> d;
  if (destination == 0 && franking) {
    // Franking applies to destination 0 only. The region bytes are added just for an override;
    // without one, the single byte 0x03 is sent.
    d = region_override ? std::vector<std::uint8_t>{0x03, 0x00, 0xA1, frank_offset, frank_length}
                        : std::vector<std::uint8_t>{0x03};
  } else {
    // Destination 0 without franking sends 2, destination 1 sends 1, and both 2 and 3 send 4.
    d = {static_cast<std::uint8_t>(destination == 0 ? 2 : destination == 1 ? 1 : 4)};
  }
  return Exchange(78, d);
}

}  // namespace tarn
