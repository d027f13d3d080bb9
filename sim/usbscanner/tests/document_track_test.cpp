// What the simulated scanner's track holds through a document's faults: the flags a document
// brings at its stage and their end with the next document, paper a removal leaves in the track
// (taken out by the move command), and a jammed document that the move cannot take out. Driven
// on the USB level with the simulator's own framing, as the agent drives it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/win/clock.h"
#include "sim/usbscanner/check_documents.h"
#include "sim/usbscanner/frames.h"
#include "sim/usbscanner/sim_scanner.h"

namespace {

namespace usb = platform::devices::usb;
namespace su = sim::usbscanner;

constexpr std::uint32_t kErrorBit = 0x40;
constexpr std::uint8_t kMoveDocument = 0x4E, kStatus = 0x22, kErrorDetail = 0x48;

class TrackTest : public ::testing::Test {
 protected:
  TrackTest() : over_(clock_) {
    scanner_ = std::make_shared<su::SimScanner>(su::Identity{});
    scanner_->set_timing(su::Timing::Instant());
    bus_.Plug(scanner_);
    dev_ = bus_.Open("usb:sim-1");
  }

  su::PipeReply Exchange(std::uint8_t command, const std::vector<std::uint8_t>& data) {
    su::PipeReply none;
    if (!dev_) return none;
    std::size_t n = 0;
    const auto frame = *su::CommandFrame(command, ++id_, data);
    if (dev_->BulkWrite(0x01, frame, 200, &n) != usb::UsbResult::kOk) return none;
    std::vector<std::uint8_t> in(64);
    std::size_t got = 0;
    if (dev_->BulkRead(0x81, in, 200, &got) != usb::UsbResult::kOk) return none;
    in.resize(got);
    auto parsed = su::ParseReply(in);
    return parsed ? parsed->first : none;
  }
  // The status record the agent polls (local sub-command 3): each read moves the document on.
  void PollRecord() { (void)Exchange(su::kLocalCommand, {3}); }
  // The firmware's status word and error flags (command 0x22).
  std::uint32_t Word() {
    const su::PipeReply r = Exchange(kStatus, {});
    if (r.data.size() < 11) return 0xFFFFFFFF;
    return static_cast<std::uint32_t>(r.data[3] | r.data[4] << 8 | r.data[5] << 16 |
                                      r.data[6] << 24);
  }
  std::uint16_t Flags() {
    const su::PipeReply r = Exchange(kStatus, {});
    return r.data.size() < 11 ? 0xFFFF : static_cast<std::uint16_t>(r.data[9] | r.data[10] << 8);
  }
  bool InTrack() { return (Word() & su::kWordInTrack) == su::kWordInTrack; }
  // Polls until the current document shows phase `p` (of the `n`-th document begun).
  void PollTo(std::size_t n, std::size_t p) {
    for (int i = 0; i < 50 && !(scanner_->documents_begun() == n && scanner_->phase() == p); ++i) {
      PollRecord();
    }
    ASSERT_EQ(scanner_->documents_begun(), n);
    ASSERT_EQ(scanner_->phase(), p);
  }
  void Replug() {
    bus_.Unplug("usb:sim-1");
    bus_.Plug(scanner_);
    dev_ = bus_.Open("usb:sim-1");
    ASSERT_TRUE(dev_);
  }

  // A document of four phases without gates, each shown for one read: taken in, its streams,
  // code line and image ready, out of the track with done.
  static su::SimDocument Document() {
    su::SimDocument d;
    for (int i = 0; i < 4; ++i) {
      su::Phase p;
      p.s = 1u << (28 - i);
      p.shows = su::kWordInTrack;
      d.phases.push_back(p);
    }
    d.phases[2].raises = su::kWordCodeLineReady | su::kWordImageReady;
    d.phases[3].raises = su::kWordDone;
    d.phases[3].shows = su::kWordImagesFetchable;
    return d;
  }

  platform::win::SimulatedClock clock_;
  platform::win::ScopedClockOverride over_;
  su::SimUsbBus bus_;
  std::shared_ptr<su::SimScanner> scanner_;
  std::unique_ptr<usb::UsbDevice> dev_;
  std::uint8_t id_ = 0;
};

// A fault comes at its stage, shows with the error bit until the document's end, and goes when
// the next document is fed; the detail query answers its detail meanwhile.
TEST_F(TrackTest, ADocumentsFaultShowsFromItsStageUntilTheNextDocument) {
  su::SimDocument faulty = Document();
  faulty.faults.push_back({2, 0x400, 58, 15});
  scanner_->QueueDocument(faulty);
  PollTo(1, 1);
  EXPECT_EQ(Flags(), 0);
  EXPECT_EQ(Word() & kErrorBit, 0u);
  PollTo(1, 2);
  EXPECT_EQ(Flags(), 0x400);
  EXPECT_NE(Word() & kErrorBit, 0u);
  EXPECT_EQ(Exchange(kErrorDetail, {58}).data, (std::vector<std::uint8_t>{15, 0}));
  PollTo(1, 3);  // out of the track, done, the flags still the document's
  EXPECT_EQ(Word() & (su::kWordDone | kErrorBit), su::kWordDone | kErrorBit);
  EXPECT_FALSE(InTrack());
  scanner_->QueueDocument(Document());
  PollTo(2, 0);
  EXPECT_EQ(Flags(), 0);
  EXPECT_EQ(Exchange(kErrorDetail, {58}).data, (std::vector<std::uint8_t>{0, 0}));
}

// A removal at each stage before the document is out leaves its paper in the track: back on the
// bus the track shows it, the next document waits behind it, and the move command takes it out.
// A removal once the document is out leaves nothing.
TEST_F(TrackTest, ARemovalLeavesThePaperInTheTrackUntilTheMoveTakesItOut) {
  for (std::size_t stage : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(stage);
    const std::size_t begun = scanner_->documents_begun();
    scanner_->QueueDocument(Document());
    PollTo(begun + 1, stage);
    ASSERT_NO_FATAL_FAILURE(Replug());
    scanner_->QueueDocument(Document());
    for (int i = 0; i < 5; ++i) PollRecord();
    if (stage == 3) {
      EXPECT_FALSE(scanner_->document_in_track());
      EXPECT_EQ(scanner_->documents_begun(), begun + 2);  // the next one was fed
    } else {
      EXPECT_TRUE(scanner_->document_in_track());
      EXPECT_TRUE(InTrack());
      EXPECT_EQ(scanner_->documents_begun(), begun + 1);  // held behind the paper
      EXPECT_EQ(Exchange(kMoveDocument, {1}).reply_code, 0x10);
      EXPECT_FALSE(scanner_->document_in_track());
      EXPECT_FALSE(InTrack());
      PollTo(begun + 2, 0);
    }
    PollTo(begun + 2, 3);
    ASSERT_NO_FATAL_FAILURE(Replug());  // the last document's done phase: nothing left in the track
    ASSERT_FALSE(scanner_->document_in_track());
  }
}

// A removal placed at a phase happens at the next command once that phase has begun, with the
// document there: its paper stays in the track.
TEST_F(TrackTest, ARemovalPlacedAtAPhaseLeavesAtThatPhase) {
  su::SimDocument leaving = Document();
  leaving.removed_at_phase = 1;
  scanner_->QueueDocument(leaving);
  PollTo(1, 1);
  EXPECT_FALSE(scanner_->removed());
  EXPECT_EQ(Exchange(kStatus, {}).reply_code, 0);  // no answer: gone
  EXPECT_TRUE(scanner_->removed());
  EXPECT_TRUE(scanner_->document_in_track());
  bus_.Plug(scanner_);
  dev_ = bus_.Open("usb:sim-1");
  EXPECT_TRUE(InTrack());
}

// A removal as the move of paper left in the track starts: the move is never answered, the
// paper stays, and back on the bus the next move takes it out. Other commands before it are
// answered as usual.
TEST_F(TrackTest, ARemovalAtTheMoveLeavesThePaperWhereItWas) {
  su::SimDocument leaving = Document();
  leaving.removed_at_phase = 1;
  scanner_->QueueDocument(leaving);
  PollTo(1, 1);
  ASSERT_NO_FATAL_FAILURE(Replug());
  ASSERT_TRUE(scanner_->document_in_track());
  su::Faults faults;
  faults.remove_on_command = kMoveDocument;
  scanner_->set_faults(faults);
  EXPECT_TRUE(InTrack());  // a status read: answered
  EXPECT_EQ(Exchange(kMoveDocument, {1}).reply_code, 0);  // no answer: gone
  EXPECT_TRUE(scanner_->removed());
  EXPECT_TRUE(scanner_->document_in_track());
  EXPECT_EQ(Exchange(kStatus, {}).reply_code, 0);  // written to the dead handle
  EXPECT_EQ(scanner_->away_commands(), std::vector<std::uint8_t>{kStatus});
  bus_.Plug(scanner_);
  dev_ = bus_.Open("usb:sim-1");
  EXPECT_TRUE(InTrack());
  EXPECT_EQ(Exchange(kMoveDocument, {1}).reply_code, 0x10);  // once only
  EXPECT_FALSE(scanner_->document_in_track());
}

// A jammed document does not move: the move is refused and the paper stays until the person
// clears the track.
TEST_F(TrackTest, AJammedDocumentRefusesTheMoveUntilTheTrackIsCleared) {
  su::SimDocument jamming = Document();
  jamming.jam = su::Jam{};
  jamming.jam->at_phase = 1;
  scanner_->QueueDocument(jamming);
  scanner_->QueueDocument(Document());
  PollTo(1, 1);
  EXPECT_TRUE(scanner_->jammed());
  EXPECT_TRUE(InTrack());
  EXPECT_EQ(Exchange(kMoveDocument, {1}).reply_code, 0xD3);
  EXPECT_TRUE(InTrack());
  ASSERT_NO_FATAL_FAILURE(Replug());  // a removal does not free it either
  EXPECT_TRUE(InTrack());
  scanner_->ClearJam();
  EXPECT_FALSE(InTrack());
  PollTo(2, 0);
}

// An abort ends the host's reading of a stream: what the scanner had for it and the host did not
// take is gone, not handed to the next reader of the endpoint. A calibration pulse's lines that a
// slow reader left behind would otherwise come first in the next document's stream.
TEST_F(TrackTest, AnAbortDropsWhatTheHostDidNotTake) {
  constexpr std::uint8_t kFrontData = 0x82, kBackData = 0x84;
  std::vector<std::uint8_t> pulse(3 * 65536, 12);
  scanner_->set_calibration(20, {0, pulse});
  scanner_->set_calibration(29, {1, pulse});
  ASSERT_EQ(dev_->SetAlternateSetting(1), usb::UsbResult::kOk);
  std::vector<std::uint8_t> buffer(65536);
  std::vector<usb::IsoPacket> packets;
  auto read = [&](std::uint8_t endpoint) {
    std::size_t n = 0;
    if (dev_->IsoRead(endpoint, buffer, 0, &packets) != usb::UsbResult::kOk) return n;
    for (const usb::IsoPacket& p : packets) n += p.length;
    return n;
  };
  // Both pulses put their lines on their endpoints; the host reads one transfer of each.
  (void)Exchange(su::kLocalCommand, {4, 20, 1});
  (void)Exchange(su::kLocalCommand, {4, 29, 1});
  EXPECT_EQ(read(kFrontData), buffer.size());
  EXPECT_EQ(read(kBackData), buffer.size());
  // The front's reader stops: the rest of its pulse is dropped, the back's stays for its reader.
  dev_->Abort(kFrontData);
  EXPECT_EQ(read(kFrontData), 0u);
  EXPECT_EQ(read(kBackData), buffer.size());
  // A new pulse is read whole from its start.
  (void)Exchange(su::kLocalCommand, {4, 20, 0});
  (void)Exchange(su::kLocalCommand, {4, 20, 1});
  std::size_t total = 0;
  for (std::size_t n = read(kFrontData); n > 0; n = read(kFrontData)) total += n;
  EXPECT_EQ(total, pulse.size());
}

// The stages of the model's own timeline, by their phases: the MICR stream's phase, the phase
// that raises image ready, the last one.
TEST(DocumentStages, EachStageIsThePhaseThatBringsIt) {
  for (int model : {4, 5, 7}) {
    SCOPED_TRACE(model);
    const su::ModelGeometry g = su::GeometryOf(model);
    const su::SimDocument d = su::TimelineFor(g, su::MakeCheck(g, 20, 3));
    const std::size_t micr = su::PhaseOf(g, d, su::DocumentStage::kCodeLine);
    const std::size_t image = su::PhaseOf(g, d, su::DocumentStage::kImage);
    const std::size_t eject = su::PhaseOf(g, d, su::DocumentStage::kEject);
    EXPECT_EQ(su::PhaseOf(g, d, su::DocumentStage::kFeed), 0u);
    EXPECT_GT(micr, 0u);
    EXPECT_LT(micr, image);
    EXPECT_LT(image, eject);
    EXPECT_EQ(eject, d.phases.size() - 1);
    bool streams_micr = false;
    for (const su::StreamChunk& c : d.phases[micr].data) streams_micr |= c.endpoint == g.micr_endpoint;
    EXPECT_TRUE(streams_micr);
    EXPECT_NE(d.phases[image].raises & su::kWordImageReady, 0u);
    EXPECT_NE(d.phases[eject].raises & su::kWordDone, 0u);
  }
}

}  // namespace
