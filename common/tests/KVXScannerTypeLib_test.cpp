// KVXScannerLib as a script host reads it: every type, member, value and field, compared with the
// library's published contents written out below (names, ids, DISPIDs, parameters, help strings,
// values, offsets and sizes).
#include "kvxcommon/KVXScannerTypeLib.h"
#include "kvxcommon/KVXScannerLib.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kvxcommon/testing/ScannerTypeLibLines.h"
#include "platform/com/testing/type_walk.h"

namespace KVXScannerLib {
namespace {

namespace pc = platform::com;
using namespace testing;

TEST(KVXScannerTypeLibTest, TheLibraryHoldsTheWholeVocabulary) {
  Lines want = {
      "library KVXScannerLib {431A8BDB-ADD5-42A2-82E4-728C83E7ADA1} 1.0 lcid=409 "
      "\"KVXScanner 1.0 Type Library\"",
      "dispinterface _IKVXScannerEvents {040E4FD2-0746-405C-9594-8C01D3F67B79} : IDispatch "
      "\"_IKVXScannerEvents Interface\"",
      "_IKVXScannerEvents.OnScannerDisconnected 1 method () \"ScannerDisconnectedEvent\"",
      "_IKVXScannerEvents.OnLaunchButtonPressed 2 method () \"LaunchButtonPressedEvent\"",
      "_IKVXScannerEvents.OnPingConnection 3 method () \"PingConnectionEvent\"",
      "coclass KVXScanner {363265C8-B804-48A8-9977-E825B799AB79} \"KVXScanner Class\"",
      "KVXScanner has IKVXScanner default",
      "KVXScanner has _IKVXScannerEvents default source",
      "interface IEventSink {47BB3742-1E6A-4A7A-B91D-1EC2E3E040F0} : IDispatch \"IEventSink Interface\"",
      "IEventSink.ListenTo 1 method ([in] IUnknown* pIEventSrc) \"method ListenTo\"",
      "IEventSink.StopListening 2 method () \"method StopListening\"",
      "IEventSink.OnScannerDisconnected 3 method () \"method OnScannerDisconnected\"",
      "IEventSink.OnLaunchButtonPressed 4 method () \"method OnLaunchButtonPressed\"",
      "IEventSink.OnPingConnection 5 method () \"method OnPingConnection\"",
      "coclass EventSink {4A33F188-6292-44E6-A8F7-76C4CF6EE635} \"EventSink Class\"",
      "EventSink has IEventSink default",
      "interface IEventSrc {D2A3E767-EA59-4186-B866-9C870B24FE52} : IDispatch \"IEventSrc Interface\"",
      "IEventSrc.OnEvtScannerDisconnected 1 method () \"method OnEvtScannerDisconnected\"",
      "IEventSrc.OnEvtLaunchButtonPressed 2 method () \"method OnEvtLaunchButtonPressed\"",
      "IEventSrc.OnEvtPingConnection 3 method () \"method OnEvtPingConnection\"",
      "IEventSrc.IsConnected 4 propget ([out, retval] VARIANT_BOOL* pVal) \"property IsConnected\"",
      "dispinterface _IEventSrcEvents {69A9FED1-F85B-41C7-9A1F-4445F5876C7F} : IDispatch "
      "\"_IEventSrcEvents Interface\"",
      "coclass EventSrc {589B5747-1DB9-4152-8FE8-00809CFAECE4} \"EventSrc Class\"",
      "EventSrc has IEventSrc default",
      "EventSrc has _IKVXScannerEvents default source",
      "EventSrc has _IEventSrcEvents source",
  };
  for (std::string& line : ExpectedScannerVocabulary()) want.push_back(std::move(line));
  Enum(want, "tagPrinterStatusCodes", "enPrinterStatusCodes",
       {{1, "DERODE_PRINTER_PAPER_OUT"}, {2, "DERODE_PRINTER_HEAD_OPEN"},
        {4, "DERODE_PRINTER_VOLTAGE"}, {8, "DERODE_PRINTER_CUTTER"},
        {22, "DERODE_PRINTER_HEAD_HOT"}, {50, "DERODE_PRINTER_HEAD_WAIT"}});
  Enum(want, "tagSIFlowModeEnum", "enSIFlowModeEnum",
       {{1, "DERODE_FM_NONE"}, {2, "DERODE_FM_AUTOFRANK"}, {3, "DERODE_FM_HOLD"},
        {5, "DERODE_FM_AUTOENDORSE"}, {6, "DERODE_FM_AUTOENDANDHOLD"}, {7, "DERODE_FM_AUTOEND_TE"},
        {8, "DERODE_FM_HOLD_AUTO_RELEASE"}, {9, "DERODE_FM_AUTOENDANDHOLD_AUTO_RELEASE"}});
  Record(want, "tagOcrZone", "stOcrZone", 128, 4,
         {{"OcrFont", 0, "int", 4}, {"ZoneID", 4, "char[100]", 100}, {"x", 104, "int", 4},
          {"y", 108, "int", 4}, {"w", 112, "int", 4}, {"h", 116, "int", 4},
          {"Orientation", 120, "int", 4}, {"StoreInTiff", 124, "long", 4}});
  Record(want, "tagScannerInfo", "stScannerInfo", 148, 4,
         {{"szModelName", 0, "char[20]", 20}, {"szSerialNumber", 20, "char[20]", 20},
          {"szSoftwareVersion", 40, "char[100]", 100}, {"lScannerType", 140, "long", 4},
          {"lSoftwareVersionNumber", 144, "long", 4}});
  Record(want, "tagScannerStatus", "stScannerStatus", 28, 4,
         SevenLongs({"lStatus", "lDocumentCount", "lErrorFlags", "lImageCount", "lFreeMemory",
                     "lFtpStatus", "lExtendedStatus"}));
  Record(want, "tagConnectionParams", "stConnectionParams", 68, 4,
         {{"szPortName", 0, "char[20]", 20}, {"szCommSettings", 20, "char[20]", 20},
          {"szDeviceControl", 40, "char[20]", 20}, {"lReadTimeout", 60, "long", 4},
          {"lDeviceIndex", 64, "long", 4}});
  Record(want, "tagCommandMsg", "stCommandMsg", 1024, 4,
         {{"lCmd", 0, "long", 4}, {"btCmdMsg", 4, "byte[508]", 508}, {"lCmdMsgLen", 512, "long", 4},
          {"btResponseMsg", 516, "byte[508]", 508}});
  Record(want, "tagVTCStatus", "stVTCStatus", 8, 4, {{"lStatus", 0, "long", 4}, {"lErrorCode", 4, "long", 4}});
  Record(want, "tagVTCParams", "stVTCParams", 1024, 1,
         {{"szTerminalModel", 0, "char[256]", 256}, {"szApplicationId", 256, "char[256]", 256},
          {"szTerminalId", 512, "char[256]", 256}, {"szModemPhoneNum", 768, "char[256]", 256}});
  Record(want, "tagFTPStatus", "stFTPStatus", 8, 4, {{"lCount", 0, "long", 4}, {"lMax", 4, "long", 4}});
  Record(want, "tagFTPOptions", "stFTPOptions", 12, 4,
         {{"lSessionDescriptor", 0, "long", 4}, {"bByBatch", 4, "long", 4}, {"lImgOption", 8, "long", 4}});
  Record(want, "tagMoveDocOptions", "stMoveDocOptions", 28, 4,
         SevenLongs({"lDocumentDestination", "bEndorsingActive", "bFrankingActive",
                     "bFrankRegionOverride", "lFrankOffset", "lFrankLength", "lEndorsementEdge"}));
  Record(want, "tagImgRetrievalOptions", "stImgRetrievalOptions", 20, 4,
         {{"dwImgOptions", 0, "ulong", 4}, {"lImgIndex", 4, "long", 4}, {"dwImageSize", 8, "ulong", 4},
          {"bFromOverride", 12, "long", 4}, {"bHeaderOnly", 16, "long", 4}});
  Record(want, "tagImgDimensions", "stImgDimensions", 8, 4, {{"lHeight", 0, "long", 4}, {"lWidth", 4, "long", 4}});
  Record(want, "tagConfigOpts", "stConfigOpts", 296, 4,
         {{"lConfigItem", 0, "long", 4}, {"lConfigDirective", 4, "long", 4},
          {"lConfigOptions", 8, "long", 4}, {"achConfig", 12, "char[256]", 256},
          {"dwConfigBytes", 268, "ulong", 4}, {"lImageOptions", 272, "long", 4},
          {"lDocumentDestination", 276, "long", 4}, {"bFrankingActive", 280, "long", 4},
          {"bEndorsingActive", 284, "long", 4}, {"lMICRReadErrorHandling", 288, "long", 4},
          {"lEndorsementPreferredEdge", 292, "long", 4}});
  Record(want, "tagPOINT", "", 8, 4, {{"x", 0, "long", 4}, {"y", 4, "long", 4}});
  Record(want, "tagSIZE", "", 8, 4, {{"cx", 0, "long", 4}, {"cy", 4, "long", 4}});
  Record(want, "tagstVirtualEndorsementOpts", "stVirtualEndorsementOpts", 1312, 4,
         {{"bTextEnable", 0, "long", 4}, {"ptZoneOrigin", 4, "tagPOINT", 8},
          {"sizeZone", 12, "tagSIZE", 8}, {"szText", 20, "char[1024]", 1024},
          {"szFontName", 1044, "char[256]", 256}, {"lFontSize", 1300, "long", 4},
          {"iTextOrientation", 1304, "int", 4}, {"iReferenceEdge", 1308, "int", 4}});
  Record(want, "tagJpegProperties", "stJpegProperties", 32, 4,
         {{"JpegQuality", 0, "uint", 4}, {"JpegConstraint_Quality", 4, "uint", 4},
          {"JpegConstraint_QualityMin", 8, "uint", 4}, {"JpegConstraint_QualityMax", 12, "uint", 4},
          {"JpegConstraint_SizeMin", 16, "ulong", 4}, {"JpegConstraint_SizeMax", 20, "ulong", 4},
          {"JpegConstraint_Result", 24, "ulong", 4}, {"JpegConstraint_Enabled", 28, "long", 4}});

  pc::ComPtr<pc::ITypeLib> lib = pc::MakeTypeLib(KVXScannerTypeLibrary());
  ASSERT_TRUE(lib);
  pc::testing::ExpectSameLines(pc::testing::WalkTypeLib(lib.get()), want);

  // A client that looks SIData up by name in the description gets 5, for get and put alike.
  pc::ComPtr<pc::ITypeInfo> scanner;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IKVXScanner, scanner.put()), pc::S_OK);
  const std::u16string name[] = {u"sidata"};
  pc::DISPID id = 0;
  ASSERT_EQ(scanner->GetIDsOfNames(name, &id), pc::S_OK);
  EXPECT_EQ(id, 5);
}

}  // namespace
}  // namespace KVXScannerLib
