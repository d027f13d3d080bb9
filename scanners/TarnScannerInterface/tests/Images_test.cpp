// Status, image store and image reads, code line, FTP and download commands against the
// simulated scanner.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "tiff_pages.h"

namespace tarn::test {
namespace {

using sim::serialscanner::Fault;

// The bytes run 1 to 255, then 0, and repeat every 256. A full chunk of 253 bytes is no multiple
// of that, so a dropped, doubled or swapped chunk shows up in a comparison.
std::vector<std::uint8_t> Counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t{1});
  return v;
}

// The chunk lengths the scanner was asked for with `command`.
std::vector<int> ChunkLengths(const std::vector<sim::serialscanner::Frame>& frames,
                              std::uint8_t command) {
  // The requested length is the last data byte of these read commands. All frames since the
  // simulator started are searched, so a second read with the same command adds to the list.
  std::vector<int> out;
  for (const auto& f : frames) {
    if (f.command == command && !f.data.empty()) out.push_back(f.data.back());
  }
  return out;
}

class ImageTest : public SimScannerTest {
 protected:
  // The version is set before connecting and initializing because the scanner object picks its
  // commands by the firmware version it has read.
  void SetUp() override {
    sim_.SetVersion(5, 2, 1);
    Connect();
    ASSERT_TRUE(scanner_.Initialize().ok());
  }
  // Puts `image` in the scanner's store as its first stored image.
  void Store(const std::vector<std::uint8_t>& image) {
    // The image goes in through the scanner's own store command, so it gets index 0 only while the
    // store is empty.
    sim_.SetCurrentImage(image);
    ASSERT_TRUE(scanner_.StoreImage().ok());
  }
};

TEST_F(ImageTest, StoredAndCurrentImagesAreReadInChunks) {
  const std::vector<std::uint8_t> image = Counting(600);
  Store(image);
  StatusOr<std::uint32_t> size = scanner_.GetStoredImageSize(0);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, 600u);
  StatusOr<std::vector<std::uint8_t>> stored = scanner_.GetImage(0, 0, false);
  ASSERT_TRUE(stored.ok()) << stored.status().ToString();
  EXPECT_EQ(*stored, image);
  // 600 bytes are asked for as 253 + 253 + 94: the last request is cut to what remains.
  EXPECT_EQ(ChunkLengths(sim_.frames(), 45), (std::vector<int>{253, 253, 94}));

  sim_.SetCurrentImage(Counting(300));
  // A smaller limit applies from the next read on. Current images are fetched with command 38 and
  // stored ones with 45, so the two lists of lengths don't mix.
  scanner_.max_read_chunk = 100;
  StatusOr<std::vector<std::uint8_t>> current = scanner_.GetImage(0, -1, false);
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(*current, Counting(300));
  EXPECT_EQ(ChunkLengths(sim_.frames(), 38), (std::vector<int>{100, 100, 100}));

  ASSERT_TRUE(scanner_.ClearImageStore().ok());
  EXPECT_TRUE(sim_.stored_images().empty());
  EXPECT_FALSE(scanner_.GetImage(0, 0, false).ok());
}

TEST_F(ImageTest, AHeaderOnlyReadStopsWhereTheImageDataStarts) {
  const std::vector<std::uint8_t> tiff = CheckTiff(240, 120, Noise);
  // More than two full chunks, so a read of the whole file would need at least three requests and
  // can be told apart from a header-only read.
  ASSERT_GT(tiff.size(), 2u * 253u);
  Store(tiff);
  StatusOr<std::vector<std::uint8_t>> header = scanner_.GetImage(0, 0, true);
  ASSERT_TRUE(header.ok()) << header.status().ToString();
  // The strip starts where the header ends.
  kvx::IKvxTiff* t = GetTiff();
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint8_t* value = nullptr;
  // Tag 273 is StripOffsets. The library allocates the value it returns, so it goes back through
  // FreeBuffer before the object is released.
  t->GetMultiTiffTagValue(tiff.data(), static_cast<std::uint32_t>(tiff.size()), 0, 273, &type,
                          &count, &value, 1);
  std::uint32_t strip = 0;
  std::memcpy(&strip, value, 4);
  t->FreeBuffer(&value);
  t->Release();
  ASSERT_LT(strip, 2u * 253u);
  EXPECT_EQ(header->size(), strip);
  EXPECT_TRUE(std::equal(header->begin(), header->end(), tiff.begin()));
  // The header ends before byte 506, so two requests cover it and the third one that the whole
  // file needs is never sent.
  EXPECT_EQ(ChunkLengths(sim_.frames(), 45).size(), 2u);
}

TEST_F(ImageTest, AHeaderOnlyReadNeverGrowsPastTheAnnouncedSize) {
  std::vector<std::uint8_t> tiff = CheckTiff(240, 120, Noise);
  // StripOffsets pointing far beyond the image: the read keeps to the size the scanner gave.
  kvx::IKvxTiff* t = GetTiff();
  std::uint8_t* buffer = static_cast<std::uint8_t*>(std::malloc(tiff.size()));
  std::memcpy(buffer, tiff.data(), tiff.size());
  std::uint32_t length = static_cast<std::uint32_t>(tiff.size());
  std::uint16_t type = kvx::kTiffLong;
  const std::uint32_t far = 0x7FFFFF00;
  // The call takes the addresses of both the buffer and its length and may change either, so the
  // vector is rebuilt from the two values afterwards and not from the old size.
  t->SetMultiTiffTagValue(&buffer, &length, 0, 273, &type, 1, &far, 1);
  tiff.assign(buffer, buffer + length);
  t->FreeBuffer(&buffer);
  t->Release();
  Store(tiff);
  StatusOr<std::vector<std::uint8_t>> header = scanner_.GetImage(0, 0, true);
  ASSERT_TRUE(header.ok()) << header.status().ToString();
  // An offset of 0x7FFFFF00 can't mark the end of the header inside this file, so the read ends at
  // the announced size and returns the complete image.
  EXPECT_EQ(*header, tiff);
}

// An empty chunk has a code of its own and fails the read on its first occurrence. Silent and
// garbled replies must come three times, because an exchange makes three attempts before it gives
// up.
TEST_F(ImageTest, ChunkFaultsGiveTheirCodes) {
  Store(Counting(600));
  struct Case {
    Fault fault;
    int count;
    std::int32_t code;
  } cases[] = {
      {Fault::kLongChunk, 3, code::kChunkFailed},  // the third is longer than what remains
      {Fault::kEmptyChunk, 1, code::kEmptyChunk},
      {Fault::kSilent, 3, code::kChunkFailed},
      {Fault::kGarbled, 3, code::kChunkFailed},
  };
  for (const Case& c : cases) {
    sim_.InjectFault(c.fault, c.count, 45);
    StatusOr<std::vector<std::uint8_t>> image = scanner_.GetImage(0, 0, false);
    EXPECT_EQ(image.status().code(), c.code) << static_cast<int>(c.fault);
    EXPECT_EQ(scanner_.last_result(), c.code);
  }
  // The scanner is fine again afterwards.
  EXPECT_TRUE(scanner_.GetImage(0, 0, false).ok());
}

TEST_F(ImageTest, AGarbledOrCutReplyDuringARead_IsRetried) {
  const std::vector<std::uint8_t> image = Counting(600);
  Store(image);
  for (Fault f : {Fault::kGarbled, Fault::kCutShort, Fault::kSilent}) {
    // Two bad replies of one chunk: the third attempt of the exchange brings it.
    sim_.InjectFault(f, 2, 45);
    // The repeated request must bring the same chunk again. If the read position moved on with a
    // failed attempt, the counting pattern would be out of step.
    StatusOr<std::vector<std::uint8_t>> read = scanner_.GetImage(0, 0, false);
    ASSERT_TRUE(read.ok()) << static_cast<int>(f) << " " << read.status().ToString();
    EXPECT_EQ(*read, image);
  }
}

TEST_F(ImageTest, AScannerThatChangesSpeedMidReadIsFoundAgain) {
  const std::vector<std::uint8_t> image = Counting(600);
  Store(image);
  // Two attempts per exchange instead of three, so that the lost connection is noticed sooner.
  scanner_.comm().set_retry_count(2);
  sim_.ChangeSpeedAfter(2, 57600);  // after the size and the first chunk
  EXPECT_EQ(scanner_.GetImage(0, 0, false).status().code(), code::kChunkFailed);
  EXPECT_FALSE(scanner_.IsDeviceConnected());
  EXPECT_FALSE(scanner_.IsDeviceConnected());  // stays down until connected again
  // Connecting again searches the speeds and finds the new one.
  StatusOr<std::string> out = scanner_.ConnectDirect(Port(), "9600,N,8,1", kPortTimeoutMs);
  ASSERT_TRUE(out.ok()) << out.status().ToString();
  EXPECT_EQ(*out, "57600,N,8,1");
  EXPECT_TRUE(scanner_.IsDeviceConnected());
  StatusOr<std::vector<std::uint8_t>> again = scanner_.GetImage(0, 0, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, image);

  // The same during an image read while it is being made.
  sim_.SetFastImage(Counting(900));
  // The connection now runs at 57600, so going back to 9600 is a real change of speed for this
  // read.
  sim_.ChangeSpeedAfter(2, 9600);
  EXPECT_EQ(scanner_.GetImageConcurrently(0).status().code(), code::kChunkFailed);
  EXPECT_FALSE(scanner_.IsDeviceConnected());
}

TEST_F(ImageTest, APulledCableDuringADownloadIsReported) {
  Store(Counting(600));
  // With the cable gone no attempt can succeed, so fewer of them only shorten the test.
  scanner_.comm().set_retry_count(2);
  sim_.PullCableAfter(2);
  EXPECT_EQ(scanner_.GetImage(0, 0, false).status().code(), code::kChunkFailed);
  EXPECT_FALSE(scanner_.IsDeviceConnected());
  // Once the connection is lost, later commands must fail as well, not return values from an
  // earlier exchange.
  EXPECT_FALSE(scanner_.GetVtcStatus().ok());
  EXPECT_FALSE(scanner_.SetVtcParameters("T", "A", "I", "5").ok());
  // The port is gone: connecting again fails at the open.
  EXPECT_EQ(scanner_.ConnectDirect(Port(), "9600,N,8,1", kPortTimeoutMs).status().code(),
            code::kOpenFailed);
}

TEST_F(ImageTest, DownloadCommandsSurviveABadReplyAndReportAPersistentOne) {
  sim_.SetVtcStatus(2, 0);
  // One garbled reply is absorbed by the retry. The two cases below inject three bad replies, one
  // for each attempt, so the failure reaches the caller with the code that belongs to that
  // command.
  sim_.InjectFault(Fault::kGarbled, 1, 82);
  StatusOr<VtcStatus> v = scanner_.GetVtcStatus();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->status, 2);
  sim_.InjectFault(Fault::kCutShort, 3, 81);
  EXPECT_EQ(scanner_.SetVtcParameters("T", "A", "I", "5").code(), 20017);
  sim_.InjectFault(Fault::kSilent, 3, 84);
  EXPECT_EQ(scanner_.VtcAbortDownload().code(), 20001);
}

TEST_F(ImageTest, AFastImageBecomesATiffThatLibtiffReads) {
  const std::vector<std::uint8_t> tiff = LibtiffG4(400, 180, {Noise});
  // The fast image buffer: the TIFF, then its trailer (length, extra directory with one
  // Software entry, and the trailer's offset in the last four bytes).
  std::vector<std::uint8_t> fast = tiff;
  const auto x = static_cast<std::uint32_t>(fast.size());
  // Appends the value low byte first, the byte order of the TIFF trailer built here.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) fast.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(x);
  // The two leading words take 8 bytes, so the directory starts 8 bytes into the trailer.
  put32(8);
  // One entry: tag 0x0131 (Software), type 2 (ASCII), 4 characters. "SIM" with its terminator fits
  // in the four value bytes, so the text stands in the entry itself and needs no offset.
  fast.insert(fast.end(), {1, 0, 0x31, 0x01, 2, 0, 4, 0, 0, 0, 'S', 'I', 'M', 0});
  // No further directory follows this one.
  put32(0);
  put32(x);
  sim_.SetFastImage(fast);
  StatusOr<std::vector<std::uint8_t>> image = scanner_.GetImageConcurrently(0);
  ASSERT_TRUE(image.ok()) << image.status().ToString();
  std::string info;
  EXPECT_EQ(RunTiffTool("tiffinfo", *image, &info), 0) << info;
  EXPECT_NE(info.find("Image Width: 400 Image Length: 180"), std::string::npos) << info;
  EXPECT_NE(info.find("SIM"), std::string::npos) << info;
  // Merging the Software entry must not disturb the strip data, so the pixels have to match those
  // of the plain TIFF.
  EXPECT_EQ(ReadPage(*image, 0).black, ReadPage(tiff, 0).black);

  // Not a fast image: 20038.
  sim_.SetFastImage({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(scanner_.GetImageConcurrently(0).status().code(), code::kToTiffFailed);
}

TEST_F(ImageTest, StatusReport) {
  // Word 0x41 has the error bit 0x40 set, which is why the flags 0x1234 are fetched.
  sim_.SetStatus(0x41, 7, 0x1234, 3, 99999);
  StatusOr<StatusReport> s = scanner_.ReadStatus();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->status_word, 0x41u);
  EXPECT_EQ(s->error_flags, 0x1234);
  EXPECT_EQ(s->image_count, 7);
  EXPECT_EQ(s->ftp_status, 3);
  EXPECT_EQ(s->free_memory, 99999);
  // Same word: the image count is not taken again; no error bit: no flags.
  sim_.SetStatus(0x41, 9, 0x1234, 3, 99999);
  // The simulator now holds 9 images, but the count is refreshed only when the status word differs
  // from the last one read, so 7 is still reported.
  EXPECT_EQ(scanner_.ReadStatus()->image_count, 7);
  // Without bit 0x40 the flags come back as 0 although the simulator still holds 0x1234. The
  // changed word also brings the new count of 9.
  sim_.SetStatus(0x01, 9, 0x1234, 3, 99999);
  s = scanner_.ReadStatus();
  EXPECT_EQ(s->image_count, 9);
  EXPECT_EQ(s->error_flags, 0);
}

TEST_F(ImageTest, CodelineIsCutToTheBuffer) {
  sim_.SetCodeline(std::string(40, '1'));
  StatusOr<std::string> line = scanner_.GetCodeline(32);
  ASSERT_TRUE(line.ok());
  // The size counts the terminating null, so a buffer of 32 leaves room for 31 characters.
  EXPECT_EQ(*line, std::string(31, '1'));
  sim_.SetCodeline("T123456789T 1234567890U");
  EXPECT_EQ(*scanner_.GetCodeline(256), "T123456789T 1234567890U");
}

TEST_F(ImageTest, FtpPushAndStatus) {
  ASSERT_TRUE(scanner_.FtpImages(0x41, true, 2).ok());
  // The first argument leads the data as a single byte. Words follow, low byte first: 0x6270 and
  // 0x6281 for (true, 2), but only 0x6286 for (false, 1) below.
  EXPECT_EQ(sim_.frames().back().data, (std::vector<std::uint8_t>{0x41, 0x70, 0x62, 0x81, 0x62}));
  ASSERT_TRUE(scanner_.FtpImages(0x05, false, 1).ok());
  EXPECT_EQ(sim_.frames().back().data, (std::vector<std::uint8_t>{0x05, 0x86, 0x62}));

  sim_.SetFtpStatus(4, 50);
  // The caller passes in the counts it saw last, and a change is judged against those. Zeros
  // differ from 4 of 50, so the first call reports one.
  StatusOr<TarnScanner::FtpStatusRead> first = scanner_.GetFtpStatus({0, 0});
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(first->counts.count, 4);
  EXPECT_EQ(first->counts.maximum, 50);
  // Nothing changed: still an answer, not a failure.
  StatusOr<TarnScanner::FtpStatusRead> again = scanner_.GetFtpStatus(first->counts);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(again->counts.count, 4);
}

TEST_F(ImageTest, DownloadCommands) {
  sim_.SetVtcStatus(3, 17);
  StatusOr<VtcStatus> v = scanner_.GetVtcStatus();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->status, 3);
  EXPECT_EQ(v->error_code, 17);
  ASSERT_TRUE(scanner_.SetVtcParameters("T1", "APP", "TID", "5551234").ok());
  EXPECT_EQ(sim_.frames().back().command, 81);
  // The literal is split because "\0" followed by the digits 555 would be read as a longer octal
  // escape. The length is given since the text holds nulls: 3 + 4 + 4 + 8 = 19.
  const std::string expected("T1\0APP\0TID\0" "5551234\0", 19);
  EXPECT_EQ(sim_.frames().back().data, std::vector<std::uint8_t>(expected.begin(), expected.end()));
  ASSERT_TRUE(scanner_.VtcAbortDownload().ok());
  EXPECT_EQ(sim_.frames().back().command, 84);

  // 249 bytes with the terminators fit one command; one more is refused before anything is sent.
  const std::string a(100, 'a'), b(100, 'b'), c(40, 'c');
  // Each string takes one more byte for its terminator: 101 + 101 + 41 + 6 = 249.
  ASSERT_TRUE(scanner_.SetVtcParameters(a, b, c, "12345").ok());
  EXPECT_EQ(sim_.frames().back().data.size(), 249u);
  const std::size_t sent = sim_.frames().size();
  EXPECT_EQ(scanner_.SetVtcParameters(a, b, c, "123456").code(), kConfigRefusedCode);
  EXPECT_EQ(sim_.frames().size(), sent);

  // Leaving for the boot code: the scanner's loader answers from then on, not its firmware.
  ASSERT_TRUE(scanner_.VtcExitToBootCode().ok());
  EXPECT_EQ(sim_.frames().back().command, 86);
  EXPECT_TRUE(sim_.in_loader());
}

TEST_F(ImageTest, DocumentCountFromTheIdentityBlock) {
  StatusOr<std::int32_t> n = scanner_.GetDocumentCount();
  ASSERT_TRUE(n.ok());
  // Nothing in this test sets the count: 42 is what the simulator's identity block holds from the
  // start.
  EXPECT_EQ(*n, 42);
}

// On 4.0.0 the move reports success without sending a frame, so callers need no version check of
// their own. From 4.0.1 on the command goes out.
TEST_F(ImageTest, MoveDocumentIsGatedByFirmware) {
  for (int patch : {0, 1}) {
    sim_.SetVersion(4, 0, patch);
    // Initializing again makes the scanner object read the version just set. Otherwise it would go
    // on deciding by 5.2.1.
    ASSERT_TRUE(scanner_.Initialize().ok());
    const std::size_t before = sim_.frames().size();
    ASSERT_TRUE(scanner_.MoveDocument(0, true, true, 5, 9).ok());
    if (patch == 0) {
      EXPECT_EQ(sim_.frames().size(), before);
    } else {
      EXPECT_EQ(sim_.frames().back().command, 78);
      // Position 0 is sent as 3. With both switches on, four more bytes follow, the last two being
      // the arguments 5 and 9. The call with position 2 and both off sends the position byte
      // alone.
      EXPECT_EQ(sim_.frames().back().data, (std::vector<std::uint8_t>{3, 0, 0xA1, 5, 9}));
    }
  }
  // The loop ended on 4.0.1, where moves are really sent, so this failure comes from the position
  // 4 and not from the firmware gate.
  EXPECT_FALSE(scanner_.MoveDocument(4, false, false, 0, 0).ok());
  ASSERT_TRUE(scanner_.MoveDocument(2, false, false, 0, 0).ok());
  EXPECT_EQ(sim_.frames().back().data, (std::vector<std::uint8_t>{4}));
}

TEST_F(ImageTest, DocumentRecordsAndSmallCommands) {
  sim_.SetDocumentRecord(0x21, {'I', 'R', 'N', '0', '0', '1', '2', '3'});
  sim_.SetDocumentRecord(0x23, {'2', '0', '2', '6', '-', '1', '2'});
  sim_.SetDocumentRecord(0x91, {0x40, 0x06, 0, 0});
  sim_.SetDocumentRecord(0x92, {0xB0, 0x02, 0, 0});
  EXPECT_EQ(*scanner_.GetIrn(256), "IRN00123");
  // As with the code line, the size includes the terminator, so 4 leaves three characters.
  EXPECT_EQ(*scanner_.GetIrn(4), "IRN");
  EXPECT_EQ(*scanner_.GetDateTime(256), "2026-12");
  EXPECT_EQ(sim_.frames().back().data, (std::vector<std::uint8_t>{0x23, 0x00}));
  TarnScanner::DocDimensions d = scanner_.GetDocDimensions();
  // Dimension records are read low byte first: 0x40, 0x06 is 0x0640 = 1600, and 0xB0, 0x02 is
  // 0x02B0 = 688.
  EXPECT_EQ(d.width, 1600);
  EXPECT_EQ(d.height, 688);

  ASSERT_TRUE(scanner_.ModifyRecord(0x1234, "ABC").ok());
  EXPECT_EQ(sim_.frames().back().command, 41);
  // The record number goes out low byte first and the text follows without a terminator.
  EXPECT_EQ(sim_.frames().back().data, (std::vector<std::uint8_t>{0x34, 0x12, 'A', 'B', 'C'}));
  sim_.SetStatus(0x100, 0, 0, 0, 0);  // in standby
  // Standby has to be set first: GoReady sends nothing when it is already clear, and the last
  // frame would still be the record command.
  ASSERT_TRUE(scanner_.GoReady().ok());
  EXPECT_EQ(sim_.frames().back().command, 21);
  EXPECT_EQ(sim_.frames().back().data, (std::vector<std::uint8_t>{2}));

  // Firmware 4.00.00 has no dimension records: nothing is asked.
  sim_.SetVersion(4, 0, 0);
  // The version is cached, so it must be read again before the firmware check can see 4.0.0.
  ASSERT_TRUE(scanner_.ReadSoftwareVersion().ok());
  const std::size_t frames = sim_.frames().size();
  d = scanner_.GetDocDimensions();
  EXPECT_EQ(d.width, 0);
  EXPECT_EQ(sim_.frames().size(), frames);
}

TEST_F(ImageTest, PassThroughQueryAndSet) {
  ASSERT_TRUE(scanner_.SetPassThroughState(1).ok());
  StatusOr<bool> on = scanner_.IsPassThrough();
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(*on);
  sim_.InjectFault(Fault::kSilent, 3, 46);
  // Three silent replies use up all attempts. The failure comes back as an error, so it can't be
  // mistaken for a pass-through state that is off.
  EXPECT_EQ(scanner_.IsPassThrough().status().code(), code::kPassThroughFailed);
}

}  // namespace
}  // namespace tarn::test
