// Every member of IDAZIDUZ driven against the recording service object: which entry or property
// index it reaches, with which argument kinds, in which order, and what the application gets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "Recorder.h"

namespace KVXCO::testing {
namespace {

using V = pc::Variant;

// Picks the Application call that Drive makes for a row: Get, Put or Call. A put gives back only
// an HRESULT, so Drive has no value to compare for it.
enum class Kind { kGet, kPut, kMethod };

// One invocation by the application and all it should cause. The by-reference arguments in a row
// point at variables of the test, so those must outlive the row.
struct Row {
  const char* member;
  Kind kind;
  std::vector<V> args;              // a put's value last
  // Compared whole and in order. An empty list is a check of its own: the member must answer
  // without reaching the service object.
  std::vector<std::string> calls;   // what the service object receives, in order
  // The text Describe makes of the returned variant, type first. "I2:5" and "I4:5" therefore
  // differ, and a member that returns the right number in the wrong variant type fails.
  std::string result;               // what the application gets back ("" for a put)
};

class MemberTableTest : public OpenedFixture {
 protected:
  // Runs one row against the opened control object. TakeCalls empties the recorder's log as it
  // returns it, so each row sees just the calls it caused itself; a test that calls the
  // application outside Drive has to empty the log before the next comparison. The member name is
  // added to each failure because many rows share these lines.
  void Drive(const Row& row) {
    pc::HRESULT hr = pc::S_OK;
    std::string result;
    // The arguments go over as the row holds them. For a put that means index arguments first and
    // the new value last, in the same vector.
    switch (row.kind) {
      case Kind::kGet: result = Describe(app_->Get(row.member, row.args, &hr)); break;
      case Kind::kPut: hr = app_->Put(row.member, row.args); break;
      case Kind::kMethod: result = Describe(app_->Call(row.member, row.args, &hr)); break;
    }
    EXPECT_EQ(hr, pc::S_OK) << row.member;
    EXPECT_EQ(so_->TakeCalls(), row.calls) << row.member;
    if (row.kind != Kind::kPut) {
      EXPECT_EQ(result, row.result) << row.member;
    }
  }

};

// Builds the text the recorder logs for a number read; it reads nothing itself. Boolean and short
// properties use this entry too, since the narrowing to the member's own type happens in the
// control object.
std::string Get(std::int32_t index) { return "GetPropertyNumber(I4:" + std::to_string(index) + ")"; }
// The matching log text for a text read. Get(9) gives "GetPropertyNumber(I4:9)", GetText(19019)
// gives "GetPropertyString(I4:19019)".
std::string GetText(std::int32_t index) {
  return "GetPropertyString(I4:" + std::to_string(index) + ")";
}
// The value is logged as I4 whatever type the application passed, so a boolean true put to index 2
// is expected as "SetPropertyNumber(I4:2,I4:-1)".
std::string Set(std::int32_t index, std::int32_t value) {
  return "SetPropertyNumber(I4:" + std::to_string(index) + ",I4:" + std::to_string(value) + ")";
}
// Text is logged without quotes: SetText(19023, "Z1") gives "SetPropertyString(I4:19023,BSTR:Z1)".
std::string SetText(std::int32_t index, const std::string& text) {
  return "SetPropertyString(I4:" + std::to_string(index) + ",BSTR:" + text + ")";
}

// Properties served through one index, by their type: T text, L long, B boolean, S short.
struct Plain {
  const char* member;
  std::int32_t index;
  // Decides both the service object entry (text or number) and the variant type the application
  // gets. It can't be worked out from the index: 19009 is text while 19008 is a long.
  char type;
  // When false, PlainRows makes a read row and no put row.
  bool writable;
};
// Two names may share an index: OCRAActive and OCRActive both use 19018, and the OCRA and OCR
// forms of ConfidenceLevel and MicrDetect share 19016 and 19017. Each name still needs its own
// entry, because EveryMemberIsDriven compares names and not indexes.
constexpr Plain kPlain[] = {
    {"CheckHealthText", 1000001, 'T', false}, {"Claimed", 1, 'B', false},
    {"DataEventEnabled", 2, 'B', true},       {"DeviceEnabled", 3, 'B', true},
    {"ResultCodeExtended", 7, 'L', false},    {"ServiceObjectDescription", 1000004, 'T', false},
    {"DeviceDescription", 1000002, 'T', false}, {"DeviceName", 1000003, 'T', false},
    {"AccountNumber", 1006001, 'T', false},   {"Amount", 1006002, 'T', false},
    {"BankNumber", 1006003, 'T', false},      {"CapValidationDevice", 6501, 'B', false},
    {"CheckType", 6001, 'L', false},          {"CountryCode", 6002, 'L', false},
    {"EPC", 1006004, 'T', false},             {"RawData", 1006005, 'T', false},
    {"SerialNumber", 1006006, 'T', false},    {"TransitNumber", 1006007, 'T', false},
    {"AutoDisable", 10, 'B', true},           {"BinaryConversion", 11, 'L', true},
    {"CapPowerReporting", 501, 'L', false},   {"DataCount", 12, 'L', false},
    {"PowerNotify", 13, 'L', true},           {"PowerState", 14, 'L', false},
    {"CheckNumber", 1006009, 'T', false},     {"DateTime", 19009, 'T', true},
    {"FirmwareVersion", 19006, 'L', false},   {"FtpStatus", 19007, 'L', false},
    {"IRN", 19003, 'T', true},                {"ImageData", 19001, 'L', false},
    {"ImageOptions", 19014, 'L', true},       {"ImageSize", 19002, 'L', false},
    {"TranCode", 1006008, 'T', false},        {"KeyedAccountNumber", 19010, 'T', true},
    {"KeyedAmount", 19011, 'T', true},        {"KeyedBankNumber", 19012, 'T', true},
    {"KeyedSerialNumber", 19013, 'T', true},  {"OCRAActive", 19018, 'B', true},
    {"OCRAConfidenceLevel", 19016, 'S', true}, {"OCRAMicrDetect", 19017, 'B', true},
    {"OutputID", 5, 'L', false},              {"ScannerMemory", 19008, 'L', false},
    {"ScannerStatus", 19005, 'L', false},     {"StoredImageCount", 19004, 'L', false},
    {"OCRActive", 19018, 'B', true},          {"OCRConfidenceLevel", 19016, 'S', true},
    {"OCRMicrDetect", 19017, 'B', true},      {"DocumentCounter", 19024, 'L', false},
    {"ScannerSerialNumber", 19025, 'T', false}, {"FtpProgressMax", 19026, 'L', false},
    {"FtpProgressCount", 19027, 'L', false},  {"DocumentHeight", 19028, 'S', false},
    {"DocumentWidth", 19029, 'S', false},     {"DocumentDestination", 19030, 'L', true},
    {"FRANKingActive", 19031, 'B', true},     {"MICRReadErrorHandling", 19032, 'S', true},
    {"VtcUpdateStatus", 19033, 'L', false},   {"VtcVersion", 19034, 'L', false},
    {"RcpUpdateStatus", 19035, 'L', false},   {"FRANKingText", 19036, 'T', true},
    {"ParseMsrData", 19037, 'B', true},       {"MsrTracksToRead", 19043, 'L', true},
    {"MsrFullName", 19046, 'T', false},       {"MsrFirstName", 19047, 'T', false},
    {"MsrMiddleInitial", 19048, 'T', false},  {"MsrSurname", 19049, 'T', false},
    {"ScanningMode", 19050, 'L', true},       {"ConnectionType", 19051, 'L', true},
    {"ModelName", 19052, 'T', false},         {"PortCTargetDevice", 19053, 'L', true},
    {"EndorsingActive", 19057, 'B', true},    {"EndorsementText", 19058, 'T', true},
    {"EndorsementLeadingEdgeOffset", 19066, 'L', true},
    {"EndorsementTrailingEdgeOffset", 19065, 'L', true},
    {"ButtonEventsActive", 19059, 'B', true}, {"EndorserDotCount", 19060, 'L', false},
    {"IQAActive", 19061, 'B', true},          {"VirtualTextEndorsingActive", 19070, 'B', true},
    {"VirtualEndorsementText", 19071, 'T', true},
    {"VirtualEndorsementTextOrientation", 19072, 'L', true},
    {"VirtualEndorsementFont", 19073, 'T', true},
    {"VirtualEndorsementFontSize", 19074, 'L', true}, {"IsServiceActive", 19075, 'B', false},
};

// Expands kPlain into rows, the read before the puts. The expected reads rest on the recorder
// answering a number property with its own index and a text property with "T" and the index, so a
// member wired to the wrong index shows up in the result as well as in the call. Puts must be
// logged but not stored: OCRActive is read after OCRAActive has put false to the same index 19018,
// and true is still expected.
std::vector<Row> PlainRows() {
  std::vector<Row> rows;
  for (const Plain& p : kPlain) {
    const std::string i = std::to_string(p.index);
    switch (p.type) {
      case 'T':
        rows.push_back({p.member, Kind::kGet, {}, {GetText(p.index)}, "BSTR:T" + i});
        if (p.writable) rows.push_back({p.member, Kind::kPut, {V::Utf8("w")}, {SetText(p.index, "w")}, ""});
        break;
      case 'L':
        rows.push_back({p.member, Kind::kGet, {}, {Get(p.index)}, "I4:" + i});
        if (p.writable) rows.push_back({p.member, Kind::kPut, {V::I4(7)}, {Set(p.index, 7)}, ""});
        break;
      case 'B':
        // The recorder answers with the index, which is nonzero for each 'B' entry, and the
        // application must see true as -1, the automation value, not the number itself.
        rows.push_back({p.member, Kind::kGet, {}, {Get(p.index)}, "BOOL:-1"});
        if (p.writable) {
          // Both values are put because true must go out as -1, not 1, and false as 0.
          // EndorseFromTrailingEdge, which has rows of its own, sends 0 and 1 instead.
          rows.push_back({p.member, Kind::kPut, {V::Bool(true)}, {Set(p.index, -1)}, ""});
          rows.push_back({p.member, Kind::kPut, {V::Bool(false)}, {Set(p.index, 0)}, ""});
        }
        break;
      case 'S':
        // The cast repeats the narrowing to 16 bits. The indexes of the 'S' entries, such as
        // 19016, fit in a short, so here it leaves the number unchanged.
        rows.push_back({p.member, Kind::kGet, {}, {Get(p.index)},
                        "I2:" + std::to_string(static_cast<std::int16_t>(p.index))});
        // A negative value shows that the sign survives the widening: I2 -2 must arrive as I4 -2,
        // not as 65534.
        if (p.writable) rows.push_back({p.member, Kind::kPut, {V::I2(-2)}, {Set(p.index, -2)}, ""});
        break;
    }
  }
  return rows;
}

// Every entry of kPlain is read once; a writable one is also put once, or twice if it is boolean.
TEST_F(MemberTableTest, PropertiesOfOneIndex) {
  for (const Row& row : PlainRows()) Drive(row);
}

// Members that don't map to one index and one type: those that write a selector before the value,
// those with an entry of their own in the service object, and those the control object answers
// alone.
TEST_F(MemberTableTest, PropertiesOfTheirOwnShape) {
  // Wider than 16 bits on purpose. The OCRANumeric row expects the low half, 0x2345, which is
  // 9029. The recorder's default answer of 19015 would fit in a short and show no narrowing.
  so_->numbers[19015] = 0x12345;
  // Where a selector is needed it must be written before the value is read or put, since the value
  // index is shared: OCRAConfidenceResult sends the zone name to 19023, the position to 19022,
  // then reads 19020. A selector with no meaning, such as IQAResults 2 or JpegConstraint type 7,
  // gives an empty variant and sends nothing, not even the JPEG surface to 19077.
  const std::vector<Row> rows = {
      {"FreezeEvents", Kind::kGet, {}, {Get(4)}, "BOOL:-1"},
      {"FreezeEvents", Kind::kPut, {V::Bool(true)}, {Set(4, -1)}, ""},
      {"FreezeEvents", Kind::kPut, {V::Bool(false)}, {Set(4, 0)}, ""},
      {"ResultCode", Kind::kGet, {}, {Get(6)}, "I4:6"},
      {"State", Kind::kGet, {}, {Get(9)}, "I4:9"},
      {"ServiceObjectVersion", Kind::kGet, {}, {Get(8)}, "I4:1003000"},
      {"ControlObjectDescription", Kind::kGet, {}, {},
       "BSTR:OPOS MICR/Image Scanner Control Object, (C) KVX"},
      {"ControlObjectVersion", Kind::kGet, {}, {}, "I4:1006822"},
      {"OpenResult", Kind::kGet, {}, {}, "I4:0"},
      {"OCRAConfidenceResult", Kind::kGet, {V::Utf8("Z1"), V::I2(3)},
       {SetText(19023, "Z1"), Set(19022, 3), Get(19020)}, "I2:19020"},
      {"OCRConfidenceResult", Kind::kGet, {V::Utf8("Z2"), V::I4(-4)},
       {SetText(19023, "Z2"), Set(19022, -4), Get(19020)}, "I2:19020"},
      // The value's low 16 bits.
      {"OCRANumeric", Kind::kGet, {V::I2(2)}, {Set(19021, 2), Get(19015)}, "I2:9029"},
      {"OCRANumeric", Kind::kPut, {V::I2(2), V::I2(7)}, {Set(19021, 2), Set(19015, 7)}, ""},
      {"OCRARecognitionResult", Kind::kGet, {V::Utf8("Z1")},
       {SetText(19023, "Z1"), GetText(19019)}, "BSTR:T19019"},
      {"OCRRecognitionResult", Kind::kGet, {V::Utf8("Z3")},
       {SetText(19023, "Z3"), GetText(19019)}, "BSTR:T19019"},
      {"vConfig", Kind::kGet, {V::I4(ConfigItem_Commport), V::I4(2), V::I4(3)},
       {"GetVConfig(I4:61185,I4:2,I4:3,VARIANT&:EMPTY)"}, "I4:77"},
      {"vConfig", Kind::kPut, {V::I4(ConfigItem_Ocr), V::I4(2), V::I4(3), V::Utf8("v")},
       {"SetVConfig(I4:52995,I4:2,I4:3,BSTR:v)"}, ""},
      {"PortCData", Kind::kGet, {}, {"PortCData(VARIANT&:EMPTY)"}, "BSTR:PC"},
      {"MsrPrimaryAccountNumber", Kind::kGet, {V::I4(2)}, {Set(19038, 2), GetText(19039)},
       "BSTR:T19039"},
      {"MsrTrackData", Kind::kGet, {V::I4(1)}, {Set(19038, 1), GetText(19040)}, "BSTR:T19040"},
      {"MsrAdditionalData", Kind::kGet, {V::I4(0)}, {Set(19038, 0), GetText(19041)},
       "BSTR:T19041"},
      {"MsrDiscretionaryData", Kind::kGet, {V::I4(2)}, {Set(19038, 2), GetText(19042)},
       "BSTR:T19042"},
      {"MsrExpirationDate", Kind::kGet, {V::I4(2)}, {Set(19038, 2), GetText(19044)},
       "BSTR:T19044"},
      {"MsrServiceCode", Kind::kGet, {V::I4(2)}, {Set(19038, 2), GetText(19045)}, "BSTR:T19045"},
      {"IQAResults", Kind::kGet, {V::I4(ImageSurface_Front)}, {Get(19062)}, "I4:19062"},
      {"IQAResults", Kind::kGet, {V::I4(ImageSurface_Back)}, {Get(19063)}, "I4:19063"},
      {"IQAResults", Kind::kGet, {V::I4(2)}, {}, "EMPTY"},
      {"HandleWarningAsError", Kind::kGet, {V::I4(10001)},
       {"GetHandleWarningAsError(I4:10001,BOOL&)"}, "BOOL:-1"},
      {"HandleWarningAsError", Kind::kPut, {V::I4(10001), V::Bool(true)},
       {"SetHandleWarningAsError(I4:10001,BOOL:-1)"}, ""},
      {"JpegQuality", Kind::kGet, {V::I4(JpegSurface_Back)}, {Set(19077, 1), Get(19076)},
       "I4:19076"},
      {"JpegConstraint", Kind::kGet, {V::I4(JpegSurface_Back), V::I4(JpegConstraintType_QualityMin)},
       {Set(19077, 1), Get(19080)}, "I4:19080"},
      {"JpegConstraint", Kind::kGet, {V::I4(JpegSurface_Front), V::I4(JpegConstraintType_Quality)},
       {Set(19077, 0), Get(19079)}, "I4:19079"},
      {"JpegConstraint", Kind::kGet, {V::I4(0), V::I4(JpegConstraintType_Enabled)},
       {Set(19077, 0), Get(19078)}, "I4:19078"},
      {"JpegConstraint", Kind::kGet, {V::I4(0), V::I4(JpegConstraintType_QualityMax)},
       {Set(19077, 0), Get(19081)}, "I4:19081"},
      {"JpegConstraint", Kind::kGet, {V::I4(0), V::I4(JpegConstraintType_SizeMin)},
       {Set(19077, 0), Get(19082)}, "I4:19082"},
      {"JpegConstraint", Kind::kGet, {V::I4(0), V::I4(JpegConstraintType_SizeMax)},
       {Set(19077, 0), Get(19083)}, "I4:19083"},
      {"JpegConstraint", Kind::kGet, {V::I4(0), V::I4(JpegConstraintType_Result)},
       {Set(19077, 0), Get(19084)}, "I4:19084"},
      {"JpegConstraint", Kind::kGet, {V::I4(0), V::I4(7)}, {}, "EMPTY"},
      {"JpegConstraint", Kind::kPut, {V::I4(1), V::I4(JpegConstraintType_SizeMax), V::I4(8000)},
       {Set(19077, 1), Set(19083, 8000)}, ""},
      // Kept inverted: 19067 holds 19067 here, so the edge reads false.
      {"EndorseFromTrailingEdge", Kind::kGet, {}, {Get(19067)}, "BOOL:0"},
      {"EndorseFromTrailingEdge", Kind::kPut, {V::Bool(true)}, {Set(19067, 0)}, ""},
      {"EndorseFromTrailingEdge", Kind::kPut, {V::Bool(false)}, {Set(19067, 1)}, ""},
  };
  for (const Row& row : rows) Drive(row);
  // Set only after the loop, because the read row in the table counts on the recorder's nonzero
  // default for this index.
  so_->numbers[19067] = 0;
  // The other half of the inversion: a held 0 must read as true, -1, where the table's nonzero
  // 19067 read as false.
  Drive({"EndorseFromTrailingEdge", Kind::kGet, {}, {Get(19067)}, "BOOL:-1"});
}

// OCRANumeric reads the value itself, not -1 for any nonzero value.
TEST_F(MemberTableTest, OCRANumericReadsTheValue) {
  // A boolean conversion would turn 5, -3 and 0x10001 all into -1. The last one also shows that
  // the high half is dropped: 0x10001 must read as 1.
  for (std::int32_t held : {5, 0, -3, 0x10001}) {
    so_->numbers[19015] = held;
    Drive({"OCRANumeric", Kind::kGet, {V::I2(2)}, {Set(19021, 2), Get(19015)},
           "I2:" + std::to_string(static_cast<std::int16_t>(held))});
  }
}

TEST_F(MemberTableTest, Methods) {
  // Targets of the by-reference arguments below. They start with distinct values so that the
  // logged calls show what was passed in: data appears as "I4&:3" and n as "I4&:4".
  std::int32_t data = 3, n = 4;
  pc::Bstr text(u"in"), config;
  // buffer holds text and read stays empty, so ScannerPrint is logged with "VARIANT&:BSTR:abc" and
  // PortCRead with "VARIANT&:EMPTY".
  V buffer = V::Utf8("abc"), read;
  std::int32_t zone[5] = {};
  // A code returned by the service object is a normal result: ClearInput must give 111 with an
  // HRESULT of S_OK. FailedInvocations covers the other case, where the invocation itself fails.
  so_->codes["ClearInput"] = opos::OPOS_E_FAILURE;
  // Left-out optional arguments must still reach the service object: FtpImageUpload with one
  // argument is sent on with false and 0, GetImage with false. Argument types are also changed to
  // those of the service object's entry, so FRANKRegionOverride turns I4 20 into I2 20 and
  // OCRAZoneAdd turns its shorts into longs. SOProcessID makes no call and gives the id of the
  // process the test runs in.
  const std::vector<Row> rows = {
      {"CheckHealth", Kind::kMethod, {V::I4(1)}, {"CheckHealth(I4:1)"}, "I4:0"},
      {"ClaimDevice", Kind::kMethod, {V::I4(1000)}, {"ClaimDevice(I4:1000)"}, "I4:0"},
      {"ClearInput", Kind::kMethod, {}, {"ClearInput()"}, "I4:111"},
      {"ClearOutput", Kind::kMethod, {}, {"ClearOutput()"}, "I4:0"},
      {"DirectIO", Kind::kMethod, {V::I4(5), V::ByRefI4(&data), V::ByRefBstr(&text)},
       {"DirectIO(I4:5,I4&:3,BSTR&:in)"}, "I4:0"},
      {"BeginInsertion", Kind::kMethod, {V::I4(100)}, {"BeginInsertion(I4:100)"}, "I4:0"},
      {"BeginRemoval", Kind::kMethod, {V::I4(-1)}, {"BeginRemoval(I4:-1)"}, "I4:0"},
      {"EndInsertion", Kind::kMethod, {}, {"EndInsertion()"}, "I4:0"},
      {"EndRemoval", Kind::kMethod, {}, {"EndRemoval()"}, "I4:0"},
      {"DeleteStoredImage", Kind::kMethod, {V::I4(0), V::Utf8("FIRST")},
       {"DeleteStoredImage(I4:0,BSTR:FIRST)"}, "I4:0"},
      {"FtpImageUpload", Kind::kMethod, {V::I4(3)}, {"FtpImageUpload(I4:3,BOOL:0,I2:0)"}, "I4:0"},
      {"FtpImageUpload", Kind::kMethod, {V::I4(3), V::Bool(true), V::I4(2)},
       {"FtpImageUpload(I4:3,BOOL:-1,I2:2)"}, "I4:0"},
      {"GetConfiguration", Kind::kMethod,
       {V::I4(ConfigItem_Commport), V::I4(1), V::ByRefBstr(&config), V::ByRefI4(&n)},
       {"GetConfiguration(I4:61185,I4:1,BSTR&:,I4&:4)"}, "I4:0"},
      {"GetImage", Kind::kMethod, {V::I4(0)}, {"GetImage(I4:0,BOOL:0)"}, "I4:0"},
      {"GetImage", Kind::kMethod, {V::I4(500), V::Bool(true)}, {"GetImage(I4:500,BOOL:-1)"}, "I4:0"},
      {"GetStoredImage", Kind::kMethod, {V::I4(0), V::Utf8("NEXT")},
       {"GetStoredImage(I4:0,BSTR:NEXT,BOOL:0)"}, "I4:0"},
      {"OCRAZoneAdd", Kind::kMethod,
       {V::Utf8("Z"), V::I2(-1), V::I2(2), V::I2(3), V::I2(4), V::I2(0), V::Bool(true)},
       {"OCRAZoneAdd(BSTR:Z,I4:-1,I4:2,I4:3,I4:4,I4:0,BOOL:-1)"}, "I4:0"},
      {"OCRAZoneClear", Kind::kMethod, {V::Utf8("Z")}, {"OCRAZoneClear(BSTR:Z)"}, "I4:0"},
      {"ScannerPrint", Kind::kMethod, {V::ByRefVariant(&buffer), V::I4(3)},
       {"ScannerPrint(VARIANT&:BSTR:abc,I4:3)"}, "I4:0"},
      {"SetConfiguration", Kind::kMethod,
       {V::I4(ConfigItem_Commport), V::I4(1), V::Utf8("COM2"), V::I4(4)},
       {"SetConfiguration(I4:61185,I4:1,BSTR:COM2,I4:4)"}, "I4:0"},
      {"SaveImage", Kind::kMethod, {V::I4(0)}, {"SaveImage(I4:0)"}, "I4:0"},
      {"OCRZoneAdd", Kind::kMethod,
       {V::I2(2), V::Utf8("Z"), V::I4(-1), V::I2(2), V::I2(3), V::I2(4), V::I2(90), V::Bool(false)},
       {"OCRZoneAdd(I4:2,BSTR:Z,I4:-1,I4:2,I4:3,I4:4,I4:90,BOOL:0)"}, "I4:0"},
      {"OCRZoneClear", Kind::kMethod, {V::Utf8("")}, {"OCRZoneClear(BSTR:)"}, "I4:0"},
      {"PortCRead", Kind::kMethod, {V::ByRefVariant(&read), V::I4(5)},
       {"PortCRead(VARIANT&:EMPTY,I2:5)"}, "I4:0"},
      {"PortCWrite", Kind::kMethod, {V::Bytes(std::vector<std::uint8_t>{1, 2, 3}), V::I4(3)},
       {"PortCWrite(ARRAY[3],I4:3)"}, "I4:0"},
      {"FRANKRegionOverride", Kind::kMethod, {V::I2(10), V::I4(20)},
       {"FRANKRegionOverride(I2:10,I2:20)"}, "I4:0"},
      {"PortCWriteRead", Kind::kMethod, {V::Utf8("x"), V::I4(100), V::I4(8)},
       {"PortCWriteRead(BSTR:x,I4:100,I4:8)"}, "I4:0"},
      // The service object takes terminal model first, then terminal id.
      {"VtcUpdate", Kind::kMethod, {V::Utf8("TID"), V::Utf8("TMODEL"), V::Utf8("APP"), V::Utf8("555")},
       {"VtcUpdate(BSTR:TMODEL,BSTR:TID,BSTR:APP,BSTR:555)"}, "I4:0"},
      {"VtcUpdateAbort", Kind::kMethod, {}, {"VtcUpdateAbort()"}, "I4:0"},
      {"RcpUpdate", Kind::kMethod, {V::Utf8("S0")}, {"RcpUpdate(BSTR:S0)"}, "I4:0"},
      {"RcpUpdateAbort", Kind::kMethod, {}, {"RcpUpdateAbort()"}, "I4:0"},
      {"GenerateIRN", Kind::kMethod, {}, {"GenerateIRN()"}, "I4:0"},
      {"CanDo", Kind::kMethod, {V::I4(DeviceCapability_IMAGER)}, {"CanDo(I4:3)"}, "BOOL:-1"},
      {"PurgeEndorserCartridge", Kind::kMethod, {V::I4(EndorserPurgeLevel_Heavy)},
       {"PurgeEndorserCartridge(I4:1)"}, "I4:0"},
      {"ResetEndorserInkLevel", Kind::kMethod, {}, {"ResetEndorserInkLevel()"}, "I4:0"},
      {"SuspendDoubleFeedDetection", Kind::kMethod, {}, {"SuspendDoubleFeedDetection()"}, "EMPTY"},
      {"SetVirtualEndorsementZone", Kind::kMethod,
       {V::I4(VEndorsement_Edge_Trailing), V::I4(2), V::I4(3), V::I4(4), V::I4(5)},
       {"SetVirtualEndorsementZone(I4:1,I4:2,I4:3,I4:4,I4:5)"}, "BOOL:0"},
      {"GetVirtualEndorsementZone", Kind::kMethod,
       {V::ByRefI4(&zone[0]), V::ByRefI4(&zone[1]), V::ByRefI4(&zone[2]), V::ByRefI4(&zone[3]),
        V::ByRefI4(&zone[4])},
       {"GetVirtualEndorsementZone(I4&:0,I4&:0,I4&:0,I4&:0,I4&:0)"}, "BOOL:0"},
      {"CanDoEx", Kind::kMethod, {V::I4(DeviceCapability_MICR)}, {"CanDoEx(I4:4)"}, "I4:9"},
      {"SOProcessID", Kind::kMethod, {}, {}, "I4:" + std::to_string(::getpid())},
      {"ReleaseDevice", Kind::kMethod, {}, {"ReleaseDevice()"}, "I4:0"},
  };
  // The rows run in the order written, with ClaimDevice near the start and ReleaseDevice last.
  for (const Row& row : rows) Drive(row);
  // What the service object wrote through the references reaches the application.
  EXPECT_EQ(data, 99);
  // The call was logged with zeros, so these values were written after logging. Checking the first
  // and the last of the five shows that the references arrive in order: 10 belongs to the first,
  // 14 to the fifth.
  EXPECT_EQ(zone[0], 10);
  EXPECT_EQ(zone[4], 14);
}

// The table covers every member but Open, Close and the callbacks (tested on their own).
TEST_F(MemberTableTest, EveryMemberIsDriven) {
  // Members with rows of their own are listed by hand here. A name in this set is only a claim
  // that the member is driven, so a new member needs its row as well as its name.
  std::set<std::string> driven = {"FreezeEvents", "ResultCode", "State", "ControlObjectDescription",
                                  "ControlObjectVersion", "OpenResult", "OCRAConfidenceResult",
                                  "OCRConfidenceResult", "OCRANumeric", "OCRARecognitionResult",
                                  "OCRRecognitionResult", "vConfig", "PortCData",
                                  "MsrPrimaryAccountNumber", "MsrTrackData", "MsrAdditionalData",
                                  "MsrDiscretionaryData", "MsrExpirationDate", "MsrServiceCode",
                                  "IQAResults", "HandleWarningAsError", "JpegQuality",
                                  "JpegConstraint", "EndorseFromTrailingEdge", "Open", "Close",
                                  "SOData", "SODirectIO", "SOError", "SOOutputComplete",
                                  "SOStatusUpdate", "SOProcessID", "ServiceObjectVersion"};
  // The names of the one-index properties come from the table itself, so adding an entry to kPlain
  // is enough for those.
  for (const Plain& p : kPlain) driven.insert(p.member);
  for (const char* m : {"CheckHealth", "ClaimDevice", "ClearInput", "ClearOutput", "DirectIO",
                        "ReleaseDevice", "BeginInsertion", "BeginRemoval", "EndInsertion",
                        "EndRemoval", "DeleteStoredImage", "FtpImageUpload", "GetConfiguration",
                        "GetImage", "GetStoredImage", "OCRAZoneAdd", "OCRAZoneClear",
                        "ScannerPrint", "SetConfiguration", "SaveImage", "OCRZoneAdd",
                        "OCRZoneClear", "PortCRead", "PortCWrite", "FRANKRegionOverride",
                        "PortCWriteRead", "VtcUpdate", "VtcUpdateAbort", "RcpUpdate",
                        "RcpUpdateAbort", "GenerateIRN", "CanDo", "PurgeEndorserCartridge",
                        "ResetEndorserInkLevel", "SuspendDoubleFeedDetection",
                        "SetVirtualEndorsementZone", "GetVirtualEndorsementZone", "CanDoEx"}) {
    driven.insert(m);
  }
  std::set<std::string> table;
  for (const Member& m : MemberTable()) table.insert(std::string(m.name));
  // The sets must be equal, which catches both a member of the control object that no list names
  // and a listed name that the control object doesn't have.
  EXPECT_EQ(table, driven);
}

// Failed invocations: methods give 104 and the failing HRESULT; the OCR and card-stripe chains
// stop at the failing step, the JPEG ones go on.
TEST_F(MemberTableTest, FailedInvocations) {
  // These are entries of the service object, not members of the control object. Failing
  // SetPropertyString therefore affects every text put and every chain that starts by sending a
  // zone name.
  so_->failing = {"ClearInput", "SetPropertyString"};
  pc::HRESULT hr = pc::S_OK;
  // The application learns of the failure twice: 104 as the method's result and the failing
  // HRESULT beside it.
  EXPECT_EQ(app_->Call("ClearInput", {}, &hr).integer(), opos::OPOS_E_NOSERVICE);
  EXPECT_EQ(hr, pc::E_NOTIMPL);
  // Drops what ClearInput logged, so that the comparison below sees the OCR chain alone.
  so_->TakeCalls();
  (void)app_->Get("OCRARecognitionResult", {V::Utf8("Z1")}, &hr);
  EXPECT_EQ(hr, pc::E_NOTIMPL);
  // The failing call is itself logged, and the read of 19019 must not follow. With the zone name
  // refused, that read would not be known to concern Z1.
  EXPECT_EQ(so_->TakeCalls(), std::vector<std::string>{SetText(19023, "Z1")});
  // A put has no result to hold a code, so the failure shows in its HRESULT alone.
  EXPECT_EQ(app_->Put("KeyedAmount", {V::Utf8("1.00")}), pc::E_NOTIMPL);
  so_->TakeCalls();

  // The assignment replaces the earlier set, so text puts work again and only number puts fail.
  so_->failing = {"SetPropertyNumber"};
  (void)app_->Get("MsrTrackData", {V::I4(2)}, &hr);
  EXPECT_EQ(hr, pc::E_NOTIMPL);
  // The track selector was refused, so the track text at 19040 is not read.
  EXPECT_EQ(so_->TakeCalls(), std::vector<std::string>{Set(19038, 2)});
  // The JPEG chain differs: the surface put to 19077 fails, yet 19076 is still read, and the
  // application gets that value with S_OK. The log is the only place where the failed step can be
  // seen.
  EXPECT_EQ(Describe(app_->Get("JpegQuality", {V::I4(1)}, &hr)), "I4:19076");
  EXPECT_EQ(hr, pc::S_OK);
  EXPECT_EQ(so_->TakeCalls(), (std::vector<std::string>{Set(19077, 1), Get(19076)}));

  // The two capability queries turn a failed invocation into false or 0 with S_OK.
  // SuspendDoubleFeedDetection returns no value, so its failure comes back as the HRESULT.
  so_->failing = {"CanDo", "CanDoEx", "SuspendDoubleFeedDetection"};
  EXPECT_EQ(Describe(app_->Call("CanDo", {V::I4(3)}, &hr)), "BOOL:0");
  EXPECT_EQ(hr, pc::S_OK);
  EXPECT_EQ(Describe(app_->Call("CanDoEx", {V::I4(3)}, &hr)), "I4:0");
  EXPECT_EQ(hr, pc::S_OK);
  (void)app_->Call("SuspendDoubleFeedDetection", {}, &hr);
  EXPECT_EQ(hr, pc::E_NOTIMPL);
  // The fixture is torn down after this with no entry set to fail.
  so_->failing.clear();
}

// While closed nothing reaches a service object: methods 101, reads 0, false or "[Error]".
TEST_F(RecorderFixture, ClosedMembersCallNothing) {
  auto co = NewControl();
  Application app(co.get());
  // Like Row but without a list of calls. The results tell the two sources apart: an opened
  // ImageSize reads 19002 from the recorder, a closed one reads 0.
  const struct {
    const char* member;
    Kind kind;
    std::vector<V> args;
    std::string result;
  } kCases[] = {
      {"ClaimDevice", Kind::kMethod, {V::I4(0)}, "I4:101"},
      {"ReleaseDevice", Kind::kMethod, {}, "I4:101"},
      {"CheckHealth", Kind::kMethod, {V::I4(1)}, "I4:101"},
      {"Close", Kind::kMethod, {}, "I4:101"},
      {"CanDo", Kind::kMethod, {V::I4(1)}, "BOOL:0"},
      {"CanDoEx", Kind::kMethod, {V::I4(1)}, "I4:0"},
      {"ResultCode", Kind::kGet, {}, "I4:101"},
      {"State", Kind::kGet, {}, "I4:1"},
      {"Claimed", Kind::kGet, {}, "BOOL:0"},
      {"ImageSize", Kind::kGet, {}, "I4:0"},
      {"DocumentHeight", Kind::kGet, {}, "I2:0"},
      {"AccountNumber", Kind::kGet, {}, "BSTR:[Error]"},
      {"MsrTrackData", Kind::kGet, {V::I4(2)}, "BSTR:[Error]"},
      {"EndorseFromTrailingEdge", Kind::kGet, {}, "BOOL:-1"},
      {"HandleWarningAsError", Kind::kGet, {V::I4(10001)}, "BOOL:0"},
      {"ControlObjectVersion", Kind::kGet, {}, "I4:1006822"},
  };
  for (const auto& c : kCases) {
    // Starts as a failure so that S_OK can only come from the call having set it.
    pc::HRESULT hr = pc::E_FAIL;
    // The cases hold only reads and methods, so whatever is not a read goes through Call. A put
    // case would need a branch of its own.
    const V v = c.kind == Kind::kGet ? app.Get(c.member, c.args, &hr) : app.Call(c.member, c.args, &hr);
    EXPECT_EQ(hr, pc::S_OK) << c.member;
    EXPECT_EQ(Describe(v), c.result) << c.member;
  }
  // Puts on a closed control object are accepted with S_OK, since they have no result that could
  // carry 101.
  EXPECT_EQ(app.Put("DeviceEnabled", {V::Bool(true)}), pc::S_OK);
  EXPECT_EQ(app.Put("FreezeEvents", {V::Bool(true)}), pc::S_OK);
}

}  // namespace
}  // namespace KVXCO::testing
