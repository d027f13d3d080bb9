// What the files of the device's parts share: the parts themselves, the scanner's status bits and
// codes, the steps of a document and the error tables.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DeviceCommands.h"
#include "DeviceProperties.h"
#include "DocumentFlow.h"
#include "FirmwareUpdater.h"
#include "ImageTransfer.h"
#include "KVXSO/DAZIDUZ.h"
#include "KVXSO/DocumentRecord.h"
#include "ScannerConnection.h"
#include "SignalSet.h"
#include "platform/com/bstr.h"

namespace KVXSO {
namespace worker {

// Status word bits.
inline constexpr std::int32_t kSelfTestFailed = 0x20;
inline constexpr std::int32_t kDocumentError = 0x40;
// Image option: post-process the image (the virtual endorsement) on its way out.
inline constexpr std::int32_t kPostProcess = 0x1000000;
// Endorsement settings the application changed and the scanner has not had yet.
inline constexpr std::int32_t kPendingText = 1, kPendingVirtual = 2;
inline constexpr std::size_t kEndorsementLine = 255;  // characters the endorser takes
inline constexpr std::int32_t kEndorsementText = 19058, kVirtualEndorsementText = 19071,
                              kVirtualEndorsementFont = 19073;
inline constexpr std::int32_t kPoweredUp = 0x80;
// How long a connected scanner may take to power up.
inline constexpr std::chrono::seconds kPowerUpLimit{10};
inline constexpr std::int32_t kRemovalReady = 0x800;
inline constexpr std::int32_t kCodeLineReady = 0x1000;
inline constexpr std::int32_t kImagesFetchable = 0x2000;
inline constexpr std::int32_t kStageReady = 0x4000;
inline constexpr std::int32_t kImageReady = 0x8000;
inline constexpr std::int32_t kOcrReady = 0x20000;
inline constexpr std::int32_t kCardSwiped = 0x40000;
inline constexpr std::int32_t kDocumentInTrack = 0x1000000;
inline constexpr std::int32_t kDocumentFinished = 0x2000000;
// Error flags.
inline constexpr std::int32_t kFeedFailedFlag = 0x400;
// Error flag of a failed FTP push (detail 60).
inline constexpr std::int32_t kFtpFailedFlag = 0x200;
inline constexpr std::int32_t kDoubleFeedDetail = 15;
// The error-detail module of the feed-failed flag, and how many reads of it a document gets.
inline constexpr std::uint8_t kFeedFailedDetailModule = 58;
inline constexpr int kFeedDetailReads = 3;
// Pending document steps.
inline constexpr std::int32_t kStepCodeLine = 0x1, kStepStage = 0x2, kStepImageThread = 0x4,
                              kStepImage = 0x8, kStepRequestedImage = 0x10, kStepOcr = 0x20;

inline constexpr std::int32_t kDoubleFeedWarning = 10001;
inline constexpr std::int32_t kCommunicationLost = 20013;
inline constexpr std::int32_t kDocumentFeedFailed = 20054;
// How long a document left in the track may take to leave it after the eject.
inline constexpr std::chrono::seconds kTrackClearLimit{3};
inline constexpr std::int32_t kConnectionFailed = 20002;
// The driver's no-reply code: the scanner is on the bus and gave no answer.
inline constexpr std::int32_t kNoReply = 20001;
inline constexpr std::int32_t kStop = -99;
inline constexpr std::int32_t kConfigItemOcr = 52995;
inline constexpr std::int32_t kDocumentCounter = 19024;
// The fixed-document model: its images are read without the code line's bit and it never feeds
// ahead. A configuration write of the capture mode with this byte count selects it.
inline constexpr std::int32_t kFixedDocumentModel = 116;
inline constexpr std::uint32_t kEventWaitMs = 250;
// Texts the worker fills from the scanner.
inline constexpr std::int32_t kFirmwareVersionText = 19006, kScannerSerialNumberText = 19025,
                              kModelNameText = 19052, kCheckHealthText = 1000001;

// The scanner's error flags in the order their events are raised, with their extended codes
// (0x200 and 0x400 read a detail first).
struct FlagEvent {
  std::int32_t flag, extended;
};
inline constexpr FlagEvent kFlagEvents[] = {
    {0x10, 20025}, {0x20, 20026}, {0x40, 20027}, {0x80, 20028}, {0x100, 20029},
    {0x200, 20030}, {0x400, 20054}, {0x1, 20023},
};

// Driver return codes and the extended codes the error event carries for them.
struct CodeMapping {
  std::int32_t driver, extended;
};
inline constexpr CodeMapping kDriverCodes[] = {
    {209, 20015}, {223, 20015}, {211, 20019}, {220, 20018}, {221, 20016},
};
// Driver codes that mean the link to the scanner is gone (20000: the driver found the scanner
// left the bus, or could not write to it at all).
inline constexpr std::int32_t kLinkLostCodes[] = {20000, 20001, 20011, 20013,
                                                  20017, 20032, 20033};

inline std::u16string Wide(std::string_view ansi) {
  return std::u16string(platform::com::Bstr::FromAnsi(ansi).view());
}

inline std::int32_t MapDriverCode(std::int32_t code) {
  for (const CodeMapping& m : kDriverCodes) {
    if (m.driver == code) return m.extended;
  }
  return code;
}

// The code line and its fields: the eight of the parser, then the country from the transit
// field and the check type from the serial field and the country.
void SetCodeLine(DocumentRecord& d, const std::string& line);

}  // namespace worker

}  // namespace KVXSO
