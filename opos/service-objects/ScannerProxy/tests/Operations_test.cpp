// Every proxy operation through the proxy against the scripted scanner: what reaches the driver
// (ids, parameters, the records' bytes as recorded), the guard while not connected, and what the
// operation makes of the driver's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "kvxcommon/KVXScannerData.h"
#include "proxy_fixture.h"

namespace kvxso::testing {
namespace {

using namespace KVXScannerLib;

// Spells out the expected bytes of 32-bit record fields, lowest byte first, whatever the byte
// order of the host. For example, LE({3000}) gives B8 0B 00 00 and LE({-5}) gives FB FF FF FF.
// Several values are simply laid end to end, so n values give 4n bytes.
std::vector<std::uint8_t> LE(std::initializer_list<std::int32_t> values) {
  std::vector<std::uint8_t> out;
  for (std::int32_t v : values) {
    // The value goes through uint32_t before the shift so that a negative number contributes its
    // two's complement bits: -1 becomes FF FF FF FF. The outer cast keeps only the low eight bits
    // of each shifted value.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  }
  return out;
}

// What an operation does while the proxy is not connected. kNone still calls the driver. kLower
// and kCapital both call nothing and leave a trace, and differ only in whether the trace says
// "scanner" or "Scanner". In the table the capital form goes with the operations whose lambda has
// no result to discard.
enum class Guard { kNone, kLower, kCapital };

// One row serves two tests: connected, the call must be recorded under op and id with a and b;
// disconnected, guard decides what must happen. The op belongs to the key because a get and a put
// may share an id, as SetIqaActive and IsIqaActive do with SI_IQA_IS_ACTIVE.
struct OperationCase {
  // Used only in failure messages, to tell which row of the loop failed.
  const char* name;
  // Takes the proxy as an argument instead of capturing it, so the table can be built without a
  // fixture and run against whichever proxy is current.
  std::function<void(CSOScannerInterface&)> call;
  Op op;
  std::int32_t id;
  std::int32_t a;  // qualifier or lParam1
  std::int32_t b;  // lParam2
  Guard guard;
};

// Output buffers are locals of the lambdas, so these rows check what is sent and not what comes
// back. Texts and records do not show in a and b, which hold just the numeric parameters:
// SetPortSettings expects 2, its second argument. SetDone and ClearDone share one id and are told
// apart by a, 1 against 0. GetErrorDetails passes 0x13A cut to a byte, hence 0x3A. A new operation
// needs a row here to be covered by both loops.
std::vector<OperationCase> Operations() {
  std::vector<OperationCase> t = {
      // Connection configuration, pass-through, link status.
      {"ConfigureConnection", [](auto& p) { (void)p.ConfigureConnection(700, -1); }, Op::kCmd, SI_CONNECTION_CONFIGURE, 700, -1, Guard::kLower},
      {"SetPassThrough", [](auto& p) { (void)p.SetPassThrough(1); }, Op::kCmd, SI_SET_PASSTHROUGH, 1, 0, Guard::kLower},
      {"SetPortSettings", [](auto& p) { (void)p.SetPortSettings("57600,N,8,1", 2); }, Op::kCmd, SI_SET_PORTSETTINGS, 2, 0, Guard::kLower},
      {"SetCommPort", [](auto& p) { (void)p.SetCommPort("57600,N,8,1", 15); }, Op::kCmd, SI_SET_COMMPORT, 15, 0, Guard::kLower},
      {"GetPassThroughConfig", [](auto& p) { std::uint8_t c; (void)p.GetPassThroughConfig(&c); }, Op::kGet, SI_PASSTHROUGHCONFIG, 0, 0, Guard::kLower},
      {"IsFastImageTransferAvailable", [](auto& p) { (void)p.IsFastImageTransferAvailable(); }, Op::kGet, SI_FASTIMAGEXFERAVAIL, 0, 0, Guard::kLower},
      {"IsDeviceConnected", [](auto& p) { (void)p.IsDeviceConnected(); }, Op::kGet, SI_IS_DEVICE_CONNECTED, 0, 0, Guard::kLower},
      {"Initialize", [](auto& p) { (void)p.Initialize(); }, Op::kCmd, SI_INITIALIZE, 0, 0, Guard::kLower},
      // Control commands and identity.
      {"GetScannerInfo", [](auto& p) { (void)p.GetScannerInfo(); }, Op::kGet, SI_SCANNERINFO, 0, 0, Guard::kLower},
      {"InitCapabilities", [](auto& p) { p.InitCapabilities(); }, Op::kCmd, SI_INIT_CAPABILITIES, 0, 0, Guard::kCapital},
      {"RunSelfTest", [](auto& p) { (void)p.RunSelfTest(3); }, Op::kCmd, SI_RUN_SELFTEST, 3, 0, Guard::kLower},
      {"ModifyRecord", [](auto& p) { (void)p.ModifyRecord(7, "ABC"); }, Op::kCmd, SI_MODIFY_RECORD, 7, 0, Guard::kLower},
      {"ClearCommConnection", [](auto& p) { p.ClearCommConnection(); }, Op::kCmd, SI_CLEAR_COMM_CONN, 0, 0, Guard::kCapital},
      {"ResetCommConnection", [](auto& p) { p.ResetCommConnection(); }, Op::kCmd, SI_RESET_COMM_CONN, 0, 0, Guard::kCapital},
      {"ResetStatus", [](auto& p) { p.ResetStatus(); }, Op::kCmd, SI_RESET_STATUS, 0, 0, Guard::kCapital},
      {"AckPowerUp", [](auto& p) { p.AckPowerUp(); }, Op::kCmd, SI_ACK_POWERUP, 0, 0, Guard::kCapital},
      {"SetDone", [](auto& p) { p.SetDone(); }, Op::kCmd, SI_SET_DONE, 1, 0, Guard::kCapital},
      {"ClearDone", [](auto& p) { p.ClearDone(); }, Op::kCmd, SI_SET_DONE, 0, 0, Guard::kCapital},
      {"SetSoftVersionNumber", [](auto& p) { (void)p.SetSoftVersionNumber(); }, Op::kCmd, SI_SET_SOFT_VERSION_NUMBER, 0, 0, Guard::kLower},
      {"PurgeStatusData", [](auto& p) { p.PurgeStatusData(); }, Op::kCmd, SI_STATUS_PURGE_DATA, 0, 0, Guard::kCapital},
      {"GoReady", [](auto& p) { p.GoReady(); }, Op::kCmd, SI_GO_READY, 0, 0, Guard::kCapital},
      {"SetPassThruValue", [](auto& p) { (void)p.SetPassThruValue(110); }, Op::kPut, SI_PASS_THRU, 0, 0, Guard::kLower},
      // Status and capabilities.
      {"GetScannerStatus", [](auto& p) { (void)p.GetScannerStatus(); }, Op::kGet, SI_SCANNERSTATUS, 0, 0, Guard::kLower},
      {"IsScannerOn", [](auto& p) { (void)p.IsScannerOn(); }, Op::kGet, SI_IS_SCANNER_ON, 0, 0, Guard::kLower},
      {"IsStandby", [](auto& p) { (void)p.IsStandby(); }, Op::kGet, SI_IS_STANDBY, 0, 0, Guard::kLower},
      {"IsOverrideAllowed", [](auto& p) { (void)p.IsOverrideAllowed(); }, Op::kGet, SI_IS_OVERRIDEALLOWED, 0, 0, Guard::kLower},
      {"GetErrorDetails", [](auto& p) { std::int32_t v; (void)p.GetErrorDetails(static_cast<std::uint8_t>(0x13A), &v); }, Op::kGet, SI_ERROR_DETAILS, 0x3A, 0, Guard::kLower},
      {"GetDocumentCount", [](auto& p) { std::int32_t v; (void)p.GetDocumentCount(&v); }, Op::kGet, SI_DOCUMENT_COUNT, 0, 0, Guard::kLower},
      {"IsCapable", [](auto& p) { (void)p.IsCapable(12); }, Op::kGet, SI_IS_CAPABLE, 12, 0, Guard::kLower},
      {"GetCapabilityFlags", [](auto& p) { (void)p.GetCapabilityFlags(9); }, Op::kGet, SI_GET_CAP_FLAGS, 9, 0, Guard::kLower},
      {"GetCapabilities", [](auto& p) { std::string t; p.GetCapabilities(&t); }, Op::kGet, SI_GET_CAPABILITIES, 0, 0, Guard::kCapital},
      // Raw exchange.
      {"DirectCommand", [](auto& p) { std::uint8_t r[255]; (void)p.DirectCommand(0x41, nullptr, 0, r); }, Op::kCmd, SI_DIRECT_COMMAND, 0, 0, Guard::kLower},
      {"SendBytes", [](auto& p) { const std::uint8_t b[] = {1}; (void)p.SendBytes(b, 1); }, Op::kCmd, SI_SEND_BYTES, 0, 0, Guard::kLower},
      {"GetBytes", [](auto& p) { std::uint8_t b[8]; (void)p.GetBytes(b, 8); }, Op::kGet, SI_GET_BYTES, 8, 0, Guard::kLower},
      {"GetBytesEx", [](auto& p) { std::vector<std::uint8_t> b; std::int32_t n; (void)p.GetBytesEx(&b, &n); }, Op::kGet, SI_GET_BYTESEX, 0, 0, Guard::kLower},
      // Documents, endorsing, printing.
      {"MoveDocument", [](auto& p) { (void)p.MoveDocument(1, 0, 0, 0, 0, 0, 0); }, Op::kCmd, SI_MOVE_DOCUMENT, 0, 0, Guard::kLower},
      {"PrintBuffer", [](auto& p) { const std::uint8_t b[] = {'x'}; (void)p.PrintBuffer(b, 1); }, Op::kCmd, SI_PRINT_BUFFER, 0, 0, Guard::kLower},
      {"GetPrinterStatus", [](auto& p) { std::uint8_t s; (void)p.GetPrinterStatus(&s); }, Op::kGet, SI_PRINTER_STATUS, 0, 0, Guard::kLower},
      {"EndorserSetData", [](auto& p) { (void)p.EndorserSetData("PAID"); }, Op::kCmd, SI_ENDORSER_SET_DATA, 0, 0, Guard::kLower},
      {"EndorserResetInkLevel", [](auto& p) { (void)p.EndorserResetInkLevel(); }, Op::kCmd, SI_ENDORSER_RESET_INK_LEVEL, 0, 0, Guard::kLower},
      {"EndorserPurgeCartridge", [](auto& p) { (void)p.EndorserPurgeCartridge(2); }, Op::kCmd, SI_ENDORSER_PURGE_CARTRIDGE, 2, 0, Guard::kLower},
      {"GetEndorserDotCount", [](auto& p) { std::int32_t c; (void)p.GetEndorserDotCount(&c); }, Op::kGet, SI_ENDORSER_DOT_COUNT, 0, 0, Guard::kLower},
      {"SetVirtualEndorsement", [](auto& p) { stVirtualEndorsementOpts o{}; (void)p.SetVirtualEndorsement(o); }, Op::kPut, SI_VIRTUAL_ENDORSEMENT, 0, 0, Guard::kLower},
      // Terminal update, image store, FTP.
      {"GetVtcStatus", [](auto& p) { std::int32_t a, b; (void)p.GetVtcStatus(&a, &b); }, Op::kGet, SI_VTC_STATUS, 0, 0, Guard::kLower},
      {"VtcExitToRcp", [](auto& p) { (void)p.VtcExitToRcp(); }, Op::kCmd, SI_VTC_EXIT_TO_RCP, 0, 0, Guard::kLower},
      {"VtcAbortDownload", [](auto& p) { (void)p.VtcAbortDownload(); }, Op::kCmd, SI_VTC_ABORT_DWNLD, 0, 0, Guard::kLower},
      {"SetVtcParameters", [](auto& p) { (void)p.SetVtcParameters("a", "b", "c", "d"); }, Op::kPut, SI_VTC_PARMS, 0, 0, Guard::kLower},
      {"StoreImage", [](auto& p) { (void)p.StoreImage(); }, Op::kCmd, SI_STORE_IMAGE, 0, 0, Guard::kLower},
      {"ClearImageStore", [](auto& p) { (void)p.ClearImageStore(); }, Op::kCmd, SI_CLEAR_IMAGE_STORE, 0, 0, Guard::kLower},
      {"GetStoredImageStatus", [](auto& p) { std::int32_t s; (void)p.GetStoredImageStatus(4, &s); }, Op::kGet, SI_STORED_IMG_STATUS, 4, 0, Guard::kLower},
      {"GetFtpStatus", [](auto& p) { std::int32_t a, b; (void)p.GetFtpStatus(&a, &b); }, Op::kGet, SI_FTP_STATUS, 0, 0, Guard::kLower},
      {"FtpImages", [](auto& p) { (void)p.FtpImages(1, 0, 0); }, Op::kCmd, SI_FTP_IMAGES, 0, 0, Guard::kLower},
      // Code line, images, image quality.
      {"GetCodeline", [](auto& p) { char b[129]; (void)p.GetCodeline(b, 129); }, Op::kGet, SI_GETCODELINE, 129, 0, Guard::kLower},
      {"LoadMsrData", [](auto& p) { (void)p.LoadMsrData(); }, Op::kCmd, SI_LOAD_MSR_DATA, 0, 0, Guard::kLower},
      {"LoadOcrData", [](auto& p) { (void)p.LoadOcrData(); }, Op::kCmd, SI_LOAD_OCR_DATA, 0, 0, Guard::kLower},
      {"GetImageSize", [](auto& p) { std::vector<std::uint8_t> i; std::int32_t n = 0; (void)p.GetImageSize(&i, &n, 0x21, 0); }, Op::kGet, SI_GET_IMG_SIZE, 0, 0, Guard::kLower},
      {"GetImageBytes", [](auto& p) { std::vector<std::uint8_t> i; std::int32_t n = 0, f = 0; (void)p.GetImageBytes(&i, &n, 0x21, -1, 0, &f); }, Op::kGet, SI_GET_IMG, 0, 0, Guard::kLower},
      {"SetIqaActive", [](auto& p) { (void)p.SetIqaActive(1); }, Op::kPut, SI_IQA_IS_ACTIVE, 0, 0, Guard::kNone},
      {"IsIqaActive", [](auto& p) { (void)p.IsIqaActive(); }, Op::kGet, SI_IQA_IS_ACTIVE, 0, 0, Guard::kNone},
      {"GetIqaResult", [](auto& p) { (void)p.GetIqaResult(1); }, Op::kGet, SI_IQA_RESULTS, 1, 0, Guard::kNone},
      // Document data, diagnostics, configuration, JPEG.
      {"GetImageConcurrently", [](auto& p) { std::vector<std::uint8_t> i; std::int32_t n; (void)p.GetImageConcurrently(&i, &n, 0x44); }, Op::kGet, SI_GET_IMG_CONCURRENTLY, 0x44, 0, Guard::kLower},
      {"GetIRN", [](auto& p) { char t[26]; (void)p.GetIRN(t, 26); }, Op::kGet, SI_GET_IRN, 26, 0, Guard::kLower},
      {"GetDateTime", [](auto& p) { char t[128]; (void)p.GetDateTime(t, 128); }, Op::kGet, SI_GET_DATETIME, 128, 0, Guard::kLower},
      {"GetDocDimensions", [](auto& p) { std::int32_t h, w; p.GetDocDimensions(&h, &w); }, Op::kGet, SI_GET_DOC_DIMENSIONS, 0, 0, Guard::kCapital},
      {"GetDiagnostics", [](auto& p) { std::uint8_t r[16]; std::int32_t n; bool a; const std::uint8_t q[] = {1}; (void)p.GetDiagnostics(q, 1, r, 16, &n, &a); }, Op::kGet, SI_GETDIAGNOSTICS, 0, 0, Guard::kLower},
      {"GetConfig", [](auto& p) { char t[256]; std::int32_t n; (void)p.GetConfig(0xCF03, 0, t, &n, 0); }, Op::kGet, SI_CONFIG, 0, 0, Guard::kLower},
      {"SetConfig", [](auto& p) { (void)p.SetConfig(0x6F09, 0, "1", 1, 0, nullptr); }, Op::kPut, SI_CONFIG, 0, 0, Guard::kLower},
      {"GetJpegProperties", [](auto& p) { (void)p.GetJpegProperties(); }, Op::kGet, SI_JPEG_PROPERTIES, 0, 0, Guard::kLower},
      {"SetJpegProperties", [](auto& p) { (void)p.SetJpegProperties(); }, Op::kPut, SI_JPEG_PROPERTIES, 0, 0, Guard::kLower},
      {"GetFlowMode", [](auto& p) { (void)p.GetFlowMode(); }, Op::kGet, SI_FLOW_MODE, 0, 0, Guard::kNone},
      {"RunTestCode", [](auto& p) { (void)p.RunTestCode(); }, Op::kCmd, SI_RUN_TEST_CODE, 0, 0, Guard::kLower},
      // Card stripe and OCR zones: no guard.
      {"GetName", [](auto& p) { (void)p.m_Msr.GetName(); }, Op::kGet, SI_MSR_NAME, 0, 0, Guard::kNone},
      {"SetCurrentTrackId", [](auto& p) { (void)p.m_Msr.SetCurrentTrackId(1); }, Op::kPut, SI_MSR_CURRENT_TRACK_ID, 0, 0, Guard::kNone},
      {"SetParseData", [](auto& p) { (void)p.m_Msr.SetParseData(1); }, Op::kPut, SI_MSR_PARSE_DATA, 0, 0, Guard::kNone},
      {"SetTracksToRead", [](auto& p) { (void)p.m_Msr.SetTracksToRead(3); }, Op::kPut, SI_MSR_TRACKS_TO_READ, 0, 0, Guard::kNone},
      {"PutRawTrackData", [](auto& p) { const std::uint8_t b[] = {';'}; (void)p.m_Msr.PutRawTrackData(2, b, 1); }, Op::kPut, SI_MSR_RAWTRACKDATA, 2, 0, Guard::kNone},
      {"SetActive", [](auto& p) { (void)p.m_Ocr.SetActive(1); }, Op::kPut, SI_OCR_IS_ACTIVE, 0, 0, Guard::kNone},
      {"SetConfidenceLevel", [](auto& p) { (void)p.m_Ocr.SetConfidenceLevel(50); }, Op::kPut, SI_OCR_CONFIDENCE_LEVEL, 0, 0, Guard::kNone},
      {"GetRecoResults", [](auto& p) { (void)p.m_Ocr.GetRecoResults(); }, Op::kGet, SI_OCR_RECO_RESULTS, 0, 0, Guard::kNone},
      {"AddZone", [](auto& p) { (void)p.m_Ocr.AddZone(1, "Z", 0, 0, 1, 1, 0, 0); }, Op::kCmd, SI_OCR_ADD_ZONE, 0, 0, Guard::kNone},
      {"ClearZone", [](auto& p) { (void)p.m_Ocr.ClearZone(""); }, Op::kCmd, SI_OCR_CLEAR_ZONES, 0, 0, Guard::kNone},
      {"LocateEmptyZone", [](auto& p) { (void)p.m_Ocr.LocateEmptyZone(); }, Op::kCmd, SI_OCR_LOCATE_EMPTY_ZONE, 0, 0, Guard::kNone},
      {"IsZoneIdUnique", [](auto& p) { (void)p.m_Ocr.IsZoneIdUnique("Z"); }, Op::kGet, SI_OCR_IS_ZONEID_UNIQUE, 0, 0, Guard::kNone},
  };
  return t;
}

// Looks only at the first call recorded under the row's op and id, so an operation may make
// further calls without failing here. The tests on record bytes below are stricter and require
// exactly one.
TEST_F(ProxyTest, EveryOperationReachesTheDriverWithItsIdAndParameters) {
  ScriptedScanner& scanner = ConnectNewer();
  for (const OperationCase& c : Operations()) {
    // Drops the calls made by connecting and by the previous row. Without it ClearDone would find
    // SetDone's call first, which has the same op and id, and compare its 1 with the expected 0.
    scanner.ClearCalls();
    c.call(*proxy_);
    std::vector<RecordedCall> calls = scanner.calls(c.op, c.id);
    // Has to stop the test and not just report, because front() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty()) << c.name;
    EXPECT_EQ(calls.front().a, c.a) << c.name;
    EXPECT_EQ(calls.front().b, c.b) << c.name;
  }
}

// Connects first and then disconnects, so that the scripted scanner is still there to record any
// call that gets past a guard. The same table is used as above, with the guard column deciding
// which of two outcomes is required.
TEST_F(ProxyTest, WhileNotConnectedGuardedOperationsTraceAndCallNothingTheOthersStillCall) {
  ScriptedScanner& scanner = ConnectNewer();
  proxy_->Disconnect();
  // Disconnect can fail and leave the proxy connected, as a later test shows. The guards would
  // then never be exercised, so the state is confirmed before the loop.
  ASSERT_FALSE(proxy_->connected());
  for (const OperationCase& c : Operations()) {
    scanner.ClearCalls();
    // Created anew for each row, so the count of one trace below belongs to this operation alone.
    platform::win::ScopedTraceCapture capture;
    c.call(*proxy_);
    // Unguarded operations must still reach the driver with their own id. Nothing is required of
    // their traces, so the rest of the loop body is skipped.
    if (c.guard == Guard::kNone) {
      EXPECT_FALSE(scanner.calls(c.op, c.id).empty()) << c.name;
      continue;
    }
    // calls() without arguments returns the whole record, not just this row's id, so a guarded
    // operation that made some other driver call first would fail too.
    EXPECT_TRUE(scanner.calls().empty()) << c.name;
    const std::string message = c.guard == Guard::kCapital ? "Ignoring operation, Scanner is not connected."
                                                           : "Ignoring operation, scanner is not connected.";
    // Exactly one trace, so a guard that reports twice is caught. It must be an ASSERT because the
    // failure message of the next check reads lines()[0].
    ASSERT_EQ(capture.lines().size(), 1u) << c.name;
    EXPECT_TRUE(HasLine(capture.lines(), message + ": Assertion failed at line # of soscannerinterface, rc=0x0\n\n"))
        << c.name << ": " << capture.lines()[0];
  }
}

// ---- The records' bytes, as recorded by the driver ----

TEST_F(ProxyTest, RecordsCarryTheBytesOfTheirLayouts) {
  ScriptedScanner& scanner = ConnectNewer();
  // Like OperationCase, but compares the whole recorded buffer, so sizes, offsets and padding are
  // all fixed. Numbers written as single bytes and through LE() mean the same thing: 250 is FA 00
  // 00 00. The FtpImages row cuts 0x1FF to one byte, and its record then carries FF 00 00 00.
  struct Case {
    const char* name;
    std::function<void(CSOScannerInterface&)> call;
    Op op;
    std::int32_t id;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"MoveDocument", [](auto& p) { ASSERT_TRUE(p.MoveDocument(2, 1, 0, 1, 100, 250, 3)); }, Op::kCmd, SI_MOVE_DOCUMENT,
       {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x64, 0, 0, 0, 0xFA, 0, 0, 0, 3, 0, 0, 0}},
      {"GetImageBytes",
       [](auto& p) {
         std::vector<std::uint8_t> image;
         // The incoming size is part of the request: 5000 is 0x1388 and appears as 88 13 00 00 in
         // the third word, after 0x21 and the -1. A caller that leaves the size unset would
         // therefore send whatever it held.
         std::int32_t size = 5000, flag = 0;
         ASSERT_TRUE(p.GetImageBytes(&image, &size, 0x21, -1, 0, &flag));
       },
       Op::kGet, SI_GET_IMG,
       {0x21, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x88, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"GetImageSize from override",
       [](auto& p) {
         std::vector<std::uint8_t> image;
         std::int32_t size = 0;
         // The last argument, 1, arrives in the fourth of the five words. The record has the same
         // 20 bytes as the one for GetImageBytes.
         ASSERT_TRUE(p.GetImageSize(&image, &size, 0x21, 1));
       },
       Op::kGet, SI_GET_IMG_SIZE, LE({0x21, 0, 0, 1, 0})},
      {"FtpImages descriptor 0x1FF", [](auto& p) { ASSERT_TRUE(p.FtpImages(static_cast<std::uint8_t>(0x1FF), 1, 6)); },
       Op::kCmd, SI_FTP_IMAGES, LE({0xFF, 1, 6})},
      {"EndorserSetData", [](auto& p) { ASSERT_TRUE(p.EndorserSetData("PAID")); }, Op::kCmd, SI_ENDORSER_SET_DATA,
       {'P', 'A', 'I', 'D', 0}},
      {"SetJpegProperties defaults", [](auto& p) { ASSERT_TRUE(p.SetJpegProperties()); }, Op::kPut, SI_JPEG_PROPERTIES,
       [] {
         // Eight 32-bit values, 32 bytes, make up one side. The proxy sends two sides with equal
         // defaults, 64 bytes in all, although no property was set beforehand.
         std::vector<std::uint8_t> side = LE({100, 100, 1, 100, 0, 3000, 0, 0});
         std::vector<std::uint8_t> both = side;
         // Built from a separate vector because inserting a vector's own range into itself is not
         // allowed.
         both.insert(both.end(), side.begin(), side.end());
         return both;
       }()},
      {"AddZone x -5",
       [](auto& p) { ASSERT_TRUE(p.m_Ocr.AddZone(2, "AMOUNT", -5, 10, 300, 40, -1, 1)); }, Op::kCmd, SI_OCR_ADD_ZONE,
       [] {
         // Layout of the 128 bytes: the font word at 0, the identifier field of 100 bytes at 4,
         // and six words from 104, since 4 + 100 + 24 = 128. Starting from zeros means that any
         // stray bytes left in the padding of the sent record show up as a difference.
         std::vector<std::uint8_t> z(128, 0);
         const std::vector<std::uint8_t> font = LE({2});
         std::copy(font.begin(), font.end(), z.begin());
         // Copies the six letters without a terminator. The zero at offset 10 and the rest of the
         // field come from the fill above.
         std::memcpy(z.data() + 4, "AMOUNT", 6);
         const std::vector<std::uint8_t> rest = LE({-5, 10, 300, 40, -1, 1});
         // The negative x must survive as a signed 32-bit value, FB FF FF FF, and not be cut or
         // clamped to 0.
         std::copy(rest.begin(), rest.end(), z.begin() + 104);
         return z;
       }()},
      {"SetConfig without document", [](auto& p) { ASSERT_TRUE(p.SetConfig(0x6F09, 2, "AB", 2, 7, nullptr)); },
       Op::kPut, SI_CONFIG,
       [] {
         // Layout of the 296 bytes: three words at 0, the text field of 256 bytes at 12, one word
         // at 268, and six document words from 272, since 12 + 256 + 4 + 24 = 296. Without
         // document options the last 24 bytes must stay zero.
         std::vector<std::uint8_t> c(296, 0);
         // The third word is the 7 that was passed fifth, after the text and its length, so the
         // record does not follow the order of the arguments.
         const std::vector<std::uint8_t> head = LE({0x6F09, 2, 7});
         std::copy(head.begin(), head.end(), c.begin());
         c[12] = 'A';
         c[13] = 'B';
         // Setting the low byte is enough for the whole word, because 2 fits in one byte and the
         // other three are already zero.
         c[268] = 2;
         return c;
       }()},
      {"SetConfig with document",
       [](auto& p) {
         // Six different values, so that two exchanged fields cannot go unnoticed. The record does
         // not follow the order of the members: the sixth value comes before the fifth, giving 1,
         // 2, 3, 4, 6, 5.
         const ConfigDocumentOptions d{1, 2, 3, 4, 5, 6};
         ASSERT_TRUE(p.SetConfig(0x6F09, 0, "", 0, 0, &d));
       },
       Op::kPut, SI_CONFIG,
       [] {
         std::vector<std::uint8_t> c(296, 0);
         // Only the first word is set, since the other arguments are 0 and the text is empty. A
         // null document and an empty text are separate matters: here the text is empty and the
         // document block is filled.
         const std::vector<std::uint8_t> head = LE({0x6F09});
         std::copy(head.begin(), head.end(), c.begin());
         // image options, destination, franking, endorsing, MICR handling (6), preferred edge (5)
         const std::vector<std::uint8_t> doc = LE({1, 2, 3, 4, 6, 5});
         // Six words from offset 272 end exactly at 296, the end of the record.
         std::copy(doc.begin(), doc.end(), c.begin() + 272);
         return c;
       }()},
  };
  for (const Case& c : cases) {
    scanner.ClearCalls();
    // An ASSERT_TRUE inside a row's lambda returns from that lambda only, so the loop carries on
    // and the checks below still run for the same row.
    c.call(*proxy_);
    std::vector<RecordedCall> calls = scanner.calls(c.op, c.id);
    // One call and no more, so an operation that sent its record twice would fail. It also
    // protects the access to calls[0].
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].bytes, c.bytes) << c.name;
  }
}

// The command record is 1024 bytes: the command in the first word, the data from offset 4 and the
// data length in a word at 512. The reply comes back with its count in front, and that count
// includes the count byte itself.
TEST_F(ProxyTest, DirectCommandPacksTheRecordAndTakesTheCountedReply) {
  ScriptedScanner& scanner = ConnectNewer();
  // The count is 4, so four bytes are taken: 04 AA BB CC. DD and EE lie beyond the count and must
  // not reach the caller.
  scanner.state().direct_reply = {4, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  const std::uint8_t data[] = {1, 2, 3};
  std::uint8_t reply[255];
  // A fill value that does not occur in the reply makes every byte the proxy leaves alone
  // recognizable.
  std::memset(reply, 0x5A, sizeof reply);
  ASSERT_TRUE(proxy_->DirectCommand(0x41, data, 3, reply));
  const std::vector<std::uint8_t> sent = scanner.calls(Op::kCmd, SI_DIRECT_COMMAND)[0].bytes;
  ASSERT_EQ(sent.size(), 1024u);
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 7), (std::vector<std::uint8_t>{0x41, 0, 0, 0, 1, 2, 3}));
  // The unused part of the data area must be zeroed, so that nothing left over in memory goes out
  // to the device.
  EXPECT_TRUE(std::all_of(sent.begin() + 7, sent.begin() + 512, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin() + 512, sent.begin() + 516), LE({3}));
  // The fifth byte still holds the fill value, which shows that the copy stopped at the count and
  // not at the end of what the driver sent.
  EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 5), (std::vector<std::uint8_t>{4, 0xAA, 0xBB, 0xCC, 0x5A}));
  // A count of 0 copies nothing and succeeds; no reply buffer fails after the command ran.
  scanner.state().direct_reply = {0, 0x11};
  std::memset(reply, 0x5A, sizeof reply);
  ASSERT_TRUE(proxy_->DirectCommand(0x41, nullptr, 0, reply));
  EXPECT_EQ(reply[0], 0x5A);
  // FALSE here does not mean that nothing happened: the device has already carried out the
  // command, as the count of three calls below confirms. Repeating it after such a failure would
  // run it a second time.
  EXPECT_FALSE(proxy_->DirectCommand(0x41, nullptr, 0, nullptr));
  EXPECT_EQ(scanner.calls(Op::kCmd, SI_DIRECT_COMMAND).size(), 3u);
  // A returned record shorter than 1024 bytes is refused.
  scanner.state().command_reply_override[SI_DIRECT_COMMAND] = std::vector<std::uint8_t>(520, 9);
  std::memset(reply, 0x5A, sizeof reply);
  EXPECT_FALSE(proxy_->DirectCommand(0x41, nullptr, 0, reply));
  // The override holds 520 bytes of 9. Had the short record been used, its first byte would have
  // been taken as a count of 9 and written here.
  EXPECT_EQ(reply[0], 0x5A);
}

// ---- What the operations make of the driver's answers ----

TEST_F(ProxyTest, IdentityIsCopiedWithTerminatorsAndAShortReplyIsRefused) {
  ScriptedScanner& scanner = ConnectNewer();
  // A reference into the scripted state, so the changes below are what the next identity read
  // returns.
  stScannerInfo& info = scanner.state().info;
  std::memset(info.szModelName, 'M', 19);
  std::memset(info.szSerialNumber, 'S', 20);      // no terminator in its field
  std::memset(info.szSoftwareVersion, 'V', 99);
  info.lScannerType = 5;
  info.lSoftwareVersionNumber = 0x20198;
  ASSERT_TRUE(proxy_->GetScannerInfo());
  EXPECT_EQ(std::string(proxy_->identity().model), std::string(19, 'M'));
  // All 20 bytes of the field were filled, yet 19 characters come back: the last byte gives way to
  // the terminator. The model, with 19 characters in its field, loses nothing.
  EXPECT_EQ(std::string(proxy_->identity().serial), std::string(19, 'S'));
  EXPECT_EQ(std::string(proxy_->identity().software_version), std::string(99, 'V'));
  EXPECT_EQ(proxy_->identity().scanner_type, 5);
  EXPECT_EQ(proxy_->identity().software_version_number, 0x20198);
  // Shorter than the identity record, whose three texts alone take more than 100 bytes. The reply
  // is refused as a whole, not copied as far as it goes.
  scanner.state().reply_override[SI_SCANNERINFO] = std::vector<std::uint8_t>(100, 'X');
  EXPECT_FALSE(proxy_->GetScannerInfo());
  EXPECT_EQ(proxy_->identity().scanner_type, 5);  // the earlier identity stays
  // Initialize whose identity read fails returns FALSE.
  EXPECT_FALSE(proxy_->Initialize());
}

TEST_F(ProxyTest, StatusAndYesNoAnswers) {
  ScriptedScanner& scanner = ConnectNewer();
  scanner.state().status = {0x80, 3, 0x400, 2, 77, 1, 0};
  ASSERT_TRUE(proxy_->GetScannerStatus());
  EXPECT_EQ(proxy_->status().status, 0x80);
  EXPECT_EQ(proxy_->status().error_flags, 0x400);
  EXPECT_EQ(proxy_->status().free_memory, 0);  // the newer driver answers 0
  // Three words where the status record has seven. The status read before must remain complete and
  // not be mixed with the first three new values.
  scanner.state().reply_override[SI_SCANNERSTATUS] = LE({1, 2, 3});
  EXPECT_FALSE(proxy_->GetScannerStatus());
  EXPECT_EQ(proxy_->status().status, 0x80);
  // Yes means that the low 16 bits of the answer are not zero. So -1 and 1 are both yes, while
  // 0x10000, whose low half is 0, is no. Comparing the full 32 bits with zero would get the last
  // row wrong.
  struct Case {
    std::int32_t answer;
    bool yes;
  } cases[] = {{-1, true}, {1, true}, {0, false}, {0x10000, false}};
  for (const Case& c : cases) {
    scanner.state().capable[12] = c.answer;
    EXPECT_EQ(proxy_->IsCapable(12), c.yes) << c.answer;
  }
  // The flags are handed on as they are, sign included, and not reduced to yes or no like
  // IsCapable.
  scanner.state().cap_flags[9] = -2;
  EXPECT_EQ(proxy_->GetCapabilityFlags(9), -2);
  // Only the low byte reaches the caller: 0x101 becomes 1.
  scanner.state().printer_status = 0x101;
  std::uint8_t printer = 0;
  ASSERT_TRUE(proxy_->GetPrinterStatus(&printer));
  EXPECT_EQ(printer, 1);
  // The newer driver: serial-link commands acknowledged, no pass-through configuration, fast images.
  EXPECT_TRUE(proxy_->SetPassThrough(1));
  EXPECT_TRUE(proxy_->SetPortSettings(nullptr, 0));
  EXPECT_TRUE(proxy_->SetCommPort("9600,N,8,1", 15));
  // Starts at 9 so that the 0 below proves the proxy wrote the value and did not just return TRUE.
  std::uint8_t config = 9;
  EXPECT_TRUE(proxy_->GetPassThroughConfig(&config));
  EXPECT_EQ(config, 0);
  EXPECT_TRUE(proxy_->IsFastImageTransferAvailable());
  std::vector<RecordedCall> ports = scanner.calls(Op::kCmd, SI_SET_PORTSETTINGS);
  ASSERT_EQ(ports.size(), 1u);
  // A null settings text still travels as a string argument, marked as null, instead of being left
  // out or turned into another type.
  EXPECT_EQ(ports[0].vt, com::VT_BSTR);
  EXPECT_TRUE(ports[0].null_text);
  // Capabilities: the text, also when the scanner sent no terminator; the pointer is kept while
  // not connected.
  scanner.state().capabilities = "<Caps/>";
  std::string caps = "old";
  proxy_->GetCapabilities(&caps);
  EXPECT_EQ(caps, "<Caps/>");
  // Two bytes and no terminator. The end of the text must come from the length of the reply,
  // otherwise reading would run past it.
  scanner.state().reply_override[SI_GET_CAPABILITIES] = {'A', 'B'};
  proxy_->GetCapabilities(&caps);
  EXPECT_EQ(caps, "AB");
}

// The connected state follows the driver's answer, not the caller's wish. After a refused
// disconnect the operations must keep working, or the connection could no longer be used or
// closed.
TEST_F(ProxyTest, DisconnectThatFailsLeavesTheProxyConnected) {
  ScriptedScanner& scanner = ConnectNewer();
  // The last number limits the fault to one call, so later commands are answered normally again.
  scanner.InjectFault(Op::kCmd, SI_DISCONNECT, {Fault::Kind::kFailFlag, 0, 1});
  proxy_->Disconnect();
  EXPECT_TRUE(proxy_->connected());
  // Has no result to look at, so the recorded call below is the proof that the guard let it
  // through.
  proxy_->ResetStatus();
  EXPECT_EQ(scanner.calls(Op::kCmd, SI_RESET_STATUS).size(), 1u);
  ASSERT_TRUE(proxy_->ModifyRecord(7, nullptr));
  EXPECT_TRUE(scanner.calls(Op::kCmd, SI_MODIFY_RECORD)[0].null_text);
}

TEST_F(ProxyTest, RawBytesAskForTheCapacityAndCopyAtMostIt) {
  ScriptedScanner& scanner = ConnectNewer();
  // Sixteen bytes are waiting and ten are asked for, so six must remain for a later read, as
  // checked below.
  scanner.state().pending_bytes = {'S', '9', '0', '3', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::uint8_t buffer[10] = {};
  ASSERT_TRUE(proxy_->GetBytes(buffer, 10));
  EXPECT_EQ(scanner.calls(Op::kGet, SI_GET_BYTES)[0].a, 10);
  EXPECT_EQ(buffer[0], 'S');
  EXPECT_EQ(scanner.state().pending_bytes.size(), 6u);
  // A driver that answers more than asked: only the capacity is copied, with an rrc trace.
  scanner.state().reply_override[SI_GET_BYTES] = std::vector<std::uint8_t>(16, 7);
  // Two bytes larger than the capacity passed in, so that a copy going past ten bytes lands in
  // small[10] and is seen instead of damaging other memory.
  std::uint8_t small[12];
  std::memset(small, 0, sizeof small);
  platform::win::ScopedTraceCapture capture;
  ASSERT_TRUE(proxy_->GetBytes(small, 10));
  EXPECT_EQ(small[9], 7);
  EXPECT_EQ(small[10], 0);
  // The traced number is the length of the driver's answer, 16 bytes or 0x10, not the 10 bytes
  // copied. The read itself still succeeds.
  EXPECT_TRUE(HasLine(capture.lines(), "Assertion failed at line # of soscannerinterface, rrc=0x10\n\n"));
}

TEST_F(ProxyTest, ImagesReplaceTheCallersBufferOnlyWhenAnImageCame) {
  ScriptedScanner& scanner = ConnectNewer();
  scanner.state().image = std::vector<std::uint8_t>(4000, 0x42);
  // Stands for an image the caller already holds. Its size of 10 is kept in step in the size
  // variable, so both can be checked after the failed read.
  std::vector<std::uint8_t> image(10, 1);
  std::int32_t size = 10, flag = 1;
  // S_FALSE counts as a success code in COM, but the proxy must treat it as no image. A check that
  // only looks for failure codes would replace the caller's buffer here.
  scanner.InjectFault(Op::kGet, SI_GET_IMG, {Fault::Kind::kResult, com::S_FALSE, 1});
  EXPECT_FALSE(proxy_->GetImageBytes(&image, &size, 0, -1, 0, &flag));
  EXPECT_EQ(image.size(), 10u);
  EXPECT_EQ(size, 10);
  // The fault was used up by the first read, so the same call now brings the 4000 bytes and
  // replaces buffer and size together.
  ASSERT_TRUE(proxy_->GetImageBytes(&image, &size, 0, -1, 0, &flag));
  EXPECT_EQ(image.size(), 4000u);
  EXPECT_EQ(size, 4000);
  EXPECT_EQ(flag, 0);  // the newer driver leaves the value 0
  // A size answer that differs from the bytes: the bytes count, with an rrc trace.
  scanner.state().reply_override[SI_GET_IMG_SIZE] = std::vector<std::uint8_t>(4000, 1);
  // The scripted image has 4096 bytes while the reply carries 4000. The proxy must go by the bytes
  // it really holds, or a caller would read 96 bytes past the end of the buffer.
  scanner.state().image = std::vector<std::uint8_t>(4096, 1);
  platform::win::ScopedTraceCapture capture;
  ASSERT_TRUE(proxy_->GetImageSize(&image, &size, 0, 0));
  EXPECT_EQ(size, 4000);
  EXPECT_EQ(image.size(), 4000u);
  // 0xfa0 is 4000, the number of bytes received.
  EXPECT_TRUE(HasLine(capture.lines(), "Assertion failed at line # of soscannerinterface, rrc=0xfa0\n\n"));
  // The concurrent image: the caller's earlier image is let go even when the read fails.
  scanner.state().has_image = false;
  // Unlike GetImageBytes, which kept the earlier image on failure, this operation empties the
  // buffer and sets the size to 0. A caller who still needs the old image has to copy it first.
  EXPECT_FALSE(proxy_->GetImageConcurrently(&image, &size, 0));
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(size, 0);
}

// With the older driver TRUE from GetImageSize does not mean that image bytes arrived. The size
// may be the only thing delivered, and then the caller's buffer keeps its old content.
TEST_F(ProxyTest, OlderDriverEmptiesTheSizeReplyAndGivesNoJpegRecords) {
  ScriptedScanner& scanner = ConnectOlder();
  scanner.state().image = std::vector<std::uint8_t>(4096, 3);
  std::vector<std::uint8_t> image(5, 9);
  std::int32_t size = 5;
  ASSERT_TRUE(proxy_->GetImageSize(&image, &size, 0, 0));
  EXPECT_EQ(size, 4096);
  // Size and buffer now disagree, 4096 against 5 bytes. Callers must not use the size to index
  // into this buffer before an image has been fetched.
  EXPECT_EQ(image.size(), 5u);
  scanner.state().image.clear();
  ASSERT_TRUE(proxy_->GetImageSize(&image, &size, 0, 0));
  EXPECT_EQ(size, 4096);  // an answer of 0 leaves the size
  ASSERT_TRUE(proxy_->GetJpegProperties());
  // TRUE with 32 zero bytes per side: missing records are not an error, and the zeros must not be
  // mistaken for the defaults that SetJpegProperties sends.
  for (const stJpegProperties& side : proxy_->jpeg_properties()) {
    // begin() and end() come from two separate calls, which works only as long as RecordBytes
    // gives a view of side and not a new container each time.
    EXPECT_EQ(std::vector<std::uint8_t>(RecordBytes(side).begin(), RecordBytes(side).end()),
              std::vector<std::uint8_t>(32, 0));
  }
  std::int32_t flag = 0;
  ASSERT_TRUE(proxy_->GetImageBytes(&image, &size, 0, 2, 0, &flag));
  // The older driver sets the flag where the newer one leaves it at 0, so the value that comes
  // back depends on the driver.
  EXPECT_EQ(flag, 1);
}

TEST_F(ProxyTest, TextsAreCopiedBoundedWithATerminator) {
  ScriptedScanner& scanner = ConnectNewer();
  // The newer driver sends its code line in 256 bytes; the device passes 129.
  scanner.state().codeline = std::string(200, '1');
  // One byte longer than the capacity of 129 passed below. The extra byte keeps its Z only if the
  // terminator is written inside the capacity.
  char codeline[130];
  std::memset(codeline, 'Z', sizeof codeline);
  ASSERT_TRUE(proxy_->GetCodeline(codeline, 129));
  // The capacity includes the terminator: 129 bytes hold 128 characters, and the other 72 of the
  // 200 are dropped without an error.
  EXPECT_EQ(std::string(codeline), std::string(128, '1'));
  EXPECT_EQ(codeline[129], 'Z');
  scanner.state().irn = "IRN-000123";
  char irn[26];
  ASSERT_TRUE(proxy_->GetIRN(irn, 26));
  EXPECT_STREQ(irn, "IRN-000123");
  scanner.state().reply_override[SI_GET_DATETIME] = std::vector<std::uint8_t>(300, '7');
  char when[128];
  ASSERT_TRUE(proxy_->GetDateTime(when, 128));
  // The reply has 300 characters and no terminator at all, so the bound has to come from the
  // capacity: 127 characters plus the terminator.
  EXPECT_EQ(std::string(when), std::string(127, '7'));
  // Configuration texts: a full field, ABC, and a reply whose field has no terminator.
  scanner.state().config[0xCF03] = std::string(255, 'c');
  char text[256];
  std::int32_t bytes = 0;
  ASSERT_TRUE(proxy_->GetConfig(0xCF03, 0, text, &bytes, 0));
  EXPECT_EQ(std::string(text), std::string(255, 'c'));
  // The byte count leaves out the terminator: 255 for a text that fills the 256-byte field.
  EXPECT_EQ(bytes, 255);
  scanner.state().config[0xCF03] = "ABC";
  ASSERT_TRUE(proxy_->GetConfig(0xCF03, 0, text, &bytes, 0));
  // Read into the buffer that still holds 255 letters c, so a missing terminator after ABC would
  // show.
  EXPECT_STREQ(text, "ABC");
  // Every byte of the 296-byte record is q, so the text field has no end of its own. The result
  // must stop at 255 characters and not run on into the fields behind it.
  std::vector<std::uint8_t> bare(296, 'q');
  scanner.state().reply_override[SI_CONFIG] = bare;
  ASSERT_TRUE(proxy_->GetConfig(0xCF03, 0, text, &bytes, 0));
  EXPECT_EQ(std::string(text), std::string(255, 'q'));
  scanner.state().reply_override[SI_CONFIG] = std::vector<std::uint8_t>(200, 0);
  // 200 bytes are fewer than the record's 296, so the reply is refused, even though its start
  // could have been read.
  EXPECT_FALSE(proxy_->GetConfig(0xCF03, 0, text, &bytes, 0));
  // Texts longer than their fields are refused before anything is sent.
  scanner.ClearCalls();
  // The longest text that fits: 255 characters and the terminator fill the field. One character
  // more is refused below rather than cut, and the count of one put shows that nothing was sent
  // for it.
  EXPECT_TRUE(proxy_->SetConfig(0x6F09, 0, std::string(255, 'x').c_str(), 255, 0, nullptr));
  EXPECT_FALSE(proxy_->SetConfig(0x6F09, 0, std::string(256, 'x').c_str(), 256, 0, nullptr));
  EXPECT_EQ(scanner.calls(Op::kPut, SI_CONFIG).size(), 1u);
  const std::string t255(255, 't');
  ASSERT_TRUE(proxy_->SetVtcParameters(t255.c_str(), t255.c_str(), t255.c_str(), t255.c_str()));
  // Four fields of 256 bytes make 1024, so offsets 255 and 1023 are the terminators of the first
  // and the last text, both at full length.
  EXPECT_EQ(scanner.calls(Op::kPut, SI_VTC_PARMS)[0].bytes[255], 0);
  EXPECT_EQ(scanner.calls(Op::kPut, SI_VTC_PARMS)[0].bytes[1023], 0);
  // One text that is too long stops the whole record, even though the other three fit. No partly
  // filled parameters reach the terminal.
  EXPECT_FALSE(proxy_->SetVtcParameters("m", "a", std::string(256, 't').c_str(), "p"));
  EXPECT_EQ(scanner.calls(Op::kPut, SI_VTC_PARMS).size(), 1u);
}

// The opposite of GetBytes, which cuts a long answer to the capacity: here too small a buffer is a
// failure and writes nothing, neither the reply nor its length.
TEST_F(ProxyTest, DiagnosticsFailOnAReplyLongerThanTheCapacity) {
  ScriptedScanner& scanner = ConnectNewer();
  scanner.state().diagnostics_reply = {1, 2, 3, 4, 5, 6};
  const std::uint8_t request[] = {0x30, 0x01};
  std::uint8_t reply[8];
  std::memset(reply, 0xEE, sizeof reply);
  // Starting values that the proxy would not produce for this reply make untouched outputs visible
  // after the failure.
  std::int32_t length = -1;
  bool answer = true;
  EXPECT_FALSE(proxy_->GetDiagnostics(request, 2, reply, 4, &length, &answer));
  EXPECT_EQ(reply[0], 0xEE);
  EXPECT_EQ(length, -1);
  // The same request with room for eight bytes succeeds and reports the six that came. The other
  // two bytes of the buffer are not counted.
  ASSERT_TRUE(proxy_->GetDiagnostics(request, 2, reply, 8, &length, &answer));
  EXPECT_EQ(length, 6);
  EXPECT_EQ(reply[5], 6);
  EXPECT_FALSE(answer);  // the driver leaves the value as it came in, 0
  // This is the first, failed attempt: the request had already gone out by the time the reply was
  // found to be too long.
  EXPECT_EQ(scanner.calls(Op::kGet, SI_GETDIAGNOSTICS)[0].bytes, (std::vector<std::uint8_t>{0x30, 0x01}));
}

// Two kinds of FALSE leave the outputs in different states: a failed read sets them to 0, while
// the guard returns before touching them. A caller has to look at the result and not at the
// values.
TEST_F(ProxyTest, StatusRecordsZeroTheirOutsOnFailureAndKeepThemWhileNotConnected) {
  ScriptedScanner& scanner = ConnectNewer();
  std::int32_t count = 5, max = 6;
  EXPECT_FALSE(proxy_->GetFtpStatus(&count, &max));  // the newer driver has no FTP status
  EXPECT_EQ(count, 0);
  EXPECT_EQ(max, 0);
  EXPECT_TRUE(proxy_->VtcExitToRcp());
  proxy_->Disconnect();
  // Set again because the failed read above left zeros, and untouched zeros could not be told from
  // written ones.
  count = 5;
  max = 6;
  EXPECT_FALSE(proxy_->GetFtpStatus(&count, &max));
  EXPECT_EQ(count, 5);
  EXPECT_EQ(max, 6);
  (void)scanner;
}

TEST_F(ProxyTest, FlowModeIsAskedEvenWithoutAConnectionAndIsZeroOnFailure) {
  // A fresh proxy that has not been connected. GetFlowMode has no guard, so it does try to ask,
  // and must turn the failure into 0.
  proxy_ = std::make_unique<CSOScannerInterface>();
  EXPECT_EQ(proxy_->GetFlowMode(), 0);
  ScriptedScanner& scanner = ConnectNewer();
  scanner.state().flow_mode = DERODE_FM_AUTOENDORSE;
  EXPECT_EQ(proxy_->GetFlowMode(), DERODE_FM_AUTOENDORSE);
  std::int32_t h = 11, w = 22;
  scanner.state().dimensions = {1200, 2800};
  // With one of the two pointers null nothing is written, not even the height that could have been
  // delivered.
  proxy_->GetDocDimensions(&h, nullptr);
  EXPECT_EQ(h, 11);
  proxy_->GetDocDimensions(&h, &w);
  EXPECT_EQ(h, 1200);
  EXPECT_EQ(w, 2800);
  scanner.state().reply_override[SI_GET_DOC_DIMENSIONS] = {1, 0, 0, 0};
  proxy_->GetDocDimensions(&h, &w);
  // The short reply holds one word with the value 1. Had it been used for the height, h would now
  // be 1.
  EXPECT_EQ(h, 1200);
}

// ---- Card stripe ----

TEST_F(ProxyTest, CardFieldsFollowTheDriversCurrentTrack) {
  ScriptedScanner& scanner = ConnectNewer();
  scanner.state().swiped[0].pan = u"4111111111111111";
  // The two tracks carry different numbers, so a read that ignored the current track and took the
  // first one would be noticed.
  scanner.state().swiped[1].pan = u"5500000000000004";
  scanner.state().swiped[1].expiry = u"2512";
  scanner.state().swiped_name = u"PUBLIC/JANE Q";
  ASSERT_TRUE(proxy_->LoadMsrData());
  // Track number 2 through the device's index: driver index 1.
  ASSERT_TRUE(proxy_->m_Msr.SetCurrentTrackId(2 - 1));
  EXPECT_EQ(proxy_->m_Msr.GetPrimaryAccountNumber(), u"5500000000000004");
  EXPECT_EQ(proxy_->m_Msr.GetExpirationDate(), u"2512");
  EXPECT_EQ(proxy_->m_Msr.GetName(), u"PUBLIC/JANE Q");
  // Track number 0 (index -1), and an index above 2 from a faulty driver: no field read.
  for (std::int32_t index : {-1, 3}) {
    // Set directly in the scripted driver to imitate an index that the proxy did not choose. The
    // current track belongs to the driver, so the proxy has to check the range at each read.
    scanner.state().current_track = index;
    scanner.ClearCalls();
    EXPECT_EQ(proxy_->m_Msr.GetPrimaryAccountNumber(), u"[Error]") << index;
    EXPECT_EQ(proxy_->m_Msr.GetTrackData(), u"[Error]") << index;
    // The error text alone would not be enough: the field must not even be requested for an index
    // that names no track.
    EXPECT_TRUE(scanner.calls(Op::kGet, SI_MSR_PRIMARY_ACCOUNT_NUM).empty()) << index;
    EXPECT_TRUE(scanner.calls(Op::kGet, SI_MSR_TRACKDATA).empty()) << index;
  }
  // A failing name read gives "[Error]", again while the driver still fails.
  scanner.InjectFault(Op::kGet, SI_MSR_NAME, {Fault::Kind::kResult, com::S_FALSE});
  EXPECT_EQ(proxy_->m_Msr.GetName(), u"[Error]");
  // No call limit was given with the fault, so it stays active, and the second read shows that the
  // error text is not a one-time answer.
  EXPECT_EQ(proxy_->m_Msr.GetName(), u"[Error]");
  // The same rule as for the yes and no answers above: only the low 16 bits count, so 0x10000
  // means no.
  struct Parse {
    std::int32_t driver;
    bool parse;
  } parses[] = {{-1, true}, {1, true}, {0, false}, {0x10000, false}};
  for (const Parse& p : parses) {
    scanner.state().value_override[SI_MSR_PARSE_DATA] = p.driver;
    EXPECT_EQ(proxy_->m_Msr.GetParseData(), p.parse) << p.driver;
  }
}

TEST_F(ProxyTest, CardTextsAreCutToTheDriversFieldAndNeverTraced) {
  ScriptedScanner& scanner = ConnectNewer();
  scanner.state().swiped[0].track = std::u16string(200, u'9');
  ASSERT_TRUE(proxy_->LoadMsrData());
  scanner.state().current_track = 0;
  // The track is longer than the field, 200 characters, and is cut to kTextChars without an error.
  EXPECT_EQ(proxy_->m_Msr.GetTrackData().size(), CMsrInterface::kTextChars);
  const std::string keyed = ";4111111111111111=25121010000000000000?";
  // Failures are what gets traced, so the put is made to fail once. That is the moment when card
  // data could slip into a trace.
  scanner.InjectFault(Op::kPut, SI_MSR_TRACKDATA, {Fault::Kind::kResult, com::S_FALSE, 1});
  platform::win::ScopedTraceCapture capture;
  EXPECT_FALSE(proxy_->m_Msr.PutTrackData(1, reinterpret_cast<const std::uint8_t*>(keyed.data()),
                                          static_cast<std::int32_t>(keyed.size())));
  // Without a trace the loop below would pass without checking anything.
  ASSERT_FALSE(capture.lines().empty());
  // Looks for the first four digits only, so a shortened card number in a trace is found as well.
  for (const std::string& l : capture.lines()) EXPECT_EQ(l.find("4111"), std::string::npos) << l;
}

// ---- OCR zones ----

TEST_F(ProxyTest, ZonesAreAddedReplacedClearedAndBounded) {
  ScriptedScanner& scanner = ConnectNewer();
  ASSERT_TRUE(proxy_->m_Ocr.AddZone(0, "PAYEE", 1, 2, 3, 4, 0, 0));
  ASSERT_TRUE(proxy_->m_Ocr.AddZone(1, "PAYEE", 5, 6, 7, 8, 0, 0));  // same id: replaced
  // Font 1 comes from the second call, and slot 1 is still unused: the zone was overwritten in
  // place and not added a second time.
  EXPECT_EQ(scanner.state().zones[0].zone.OcrFont, 1);
  EXPECT_FALSE(scanner.state().zones[1].used);
  // PAYEE and Z1 to Z9 fill all ten places, so the next new identifier must be refused.
  for (int i = 1; i < 10; ++i) ASSERT_TRUE(proxy_->m_Ocr.AddZone(0, ("Z" + std::to_string(i)).c_str(), 0, 0, 1, 1, 0, 0));
  EXPECT_FALSE(proxy_->m_Ocr.AddZone(0, "ELEVENTH", 0, 0, 1, 1, 0, 0));
  EXPECT_EQ(proxy_->m_Ocr.ClearZone("NOSUCH"), COcrInterface::kZoneNotFound);
  // An empty identifier clears all zones and returns 0, whereas an unknown name gives
  // kZoneNotFound. Callers must not pass an empty text when they mean a single zone.
  EXPECT_EQ(proxy_->m_Ocr.ClearZone(""), 0);
  for (const Zone& z : scanner.state().zones) EXPECT_FALSE(z.used);
  // Identifiers must fit their 100-byte field with the terminator.
  scanner.ClearCalls();
  const std::string id99(99, 'i');
  ASSERT_TRUE(proxy_->m_Ocr.AddZone(0, id99.c_str(), 0, 0, 1, 1, 0, 0));
  // Skips the font word to reach the identifier. Reading it as a C string also checks the
  // terminator at the 100th byte of the field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(scanner.calls(Op::kCmd, SI_OCR_ADD_ZONE)[0].bytes.data() + 4)),
            id99);
  const std::string id100(100, 'i');
  // With the terminator this identifier would need 101 bytes. All three operations that take one
  // refuse it before calling the driver, and the one AddZone counted below is that of id99.
  EXPECT_FALSE(proxy_->m_Ocr.AddZone(0, id100.c_str(), 0, 0, 1, 1, 0, 0));
  EXPECT_FALSE(proxy_->m_Ocr.SetCurrentZone(id100.c_str()));
  EXPECT_FALSE(proxy_->m_Ocr.IsZoneIdUnique(id100.c_str()));
  EXPECT_EQ(scanner.calls(Op::kCmd, SI_OCR_ADD_ZONE).size(), 1u);
  EXPECT_TRUE(scanner.calls(Op::kCmd, SI_OCR_SET_CURRENT_ZONE).empty());
  EXPECT_TRUE(scanner.calls(Op::kGet, SI_OCR_IS_ZONEID_UNIQUE).empty());
}

TEST_F(ProxyTest, RecognitionResultsNumericAndUniqueness) {
  ScriptedScanner& scanner = ConnectNewer();
  ASSERT_TRUE(proxy_->m_Ocr.AddZone(0, "AMOUNT", 0, 0, 1, 1, 0, 0));
  scanner.state().zones[0].text = std::u16string(300, u'8');
  scanner.state().zones[0].confidence = {90, 80, 70};
  EXPECT_TRUE(proxy_->m_Ocr.IsZoneIdUnique("OTHER"));
  EXPECT_FALSE(proxy_->m_Ocr.IsZoneIdUnique("AMOUNT"));  // and it is current now
  // Of 300 recognized characters the driver's field leaves 255, and the rest is cut without an
  // error.
  EXPECT_EQ(proxy_->m_Ocr.GetRecoResults(), std::u16string(255, u'8'));
  ASSERT_TRUE(proxy_->m_Ocr.SetResultPosition(1));
  // Positions count from 0, so position 1 gives the second value, 80, and not 90.
  EXPECT_EQ(proxy_->m_Ocr.GetConfidenceResult(), 80);
  ASSERT_TRUE(proxy_->m_Ocr.SetNumeric(static_cast<signed char>(200)));
  // 200 does not fit a signed char and becomes 200 - 256 = -56. The sign must be kept when the
  // value is widened for the driver, not turned back into 200.
  EXPECT_EQ(scanner.calls(Op::kPut, SI_OCR_NUMERIC)[0].value, -56);
  scanner.InjectFault(Op::kGet, SI_OCR_RECO_RESULTS, {Fault::Kind::kResult, com::S_FALSE, 1});
  EXPECT_EQ(proxy_->m_Ocr.GetRecoResults(), u"[Error]");
}

}  // namespace
}  // namespace kvxso::testing
