// For tests: the lines (platform/com/testing/type_walk.h) that the second scanner family's type
// libraries are expected to show, written out from the libraries' published contents; shared by
// the tests of every library that holds a copy of IKVXScanner and its enumerations.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace KVXScannerLib::testing {

using Lines = std::vector<std::string>;

struct Value {
  int value;
  const char* name;
};
struct Field {
  const char* name;
  int offset;
  const char* type;
  int size;
};

inline void Enum(Lines& out, const std::string& tag, const std::string& alias, const std::vector<Value>& values) {
  out.push_back("enum " + tag + " \"\"");
  out.push_back("alias " + alias + " = " + tag);
  for (const Value& v : values) out.push_back(tag + "." + v.name + " = " + std::to_string(v.value));
}

inline void Record(Lines& out, const std::string& tag, const std::string& alias, int size, int align,
            const std::vector<Field>& fields) {
  out.push_back("record " + tag + " size=" + std::to_string(size) + " align=" + std::to_string(align));
  if (!alias.empty()) out.push_back("alias " + alias + " = " + tag);
  for (const Field& f : fields) {
    out.push_back(tag + "." + f.name + " @" + std::to_string(f.offset) + " " + f.type + " " +
                  std::to_string(f.size));
  }
}

// Seven longs at 0, 4, ..., 24.
inline std::vector<Field> SevenLongs(std::vector<const char*> names) {
  std::vector<Field> f;
  for (std::size_t i = 0; i < names.size(); ++i) f.push_back({names[i], static_cast<int>(4 * i), "long", 4});
  return f;
}

// The command and data enumerations and IKVXScanner, as every library that copies them holds
// them; shared with the driver libraries' tests through this function's lines.
inline Lines ExpectedScannerVocabulary() {
  Lines out;
  const char* cmds[] = {
      "SI_INITIALIZE", "SI_CONNECTION_CONFIGURE", "SI_CONNECT_VIA_AGENT", "SI_CONNECT_RCP_DIRECT",
      "SI_CONNECT_DIRECT", "SI_SET_PASSTHROUGH", "SI_SET_PORTSETTINGS", "SI_SET_COMMPORT",
      "SI_INIT_CAPABILITIES", "SI_DISCONNECT", "SI_RUN_SELFTEST", "SI_MODIFY_RECORD",
      "SI_CLEAR_COMM_CONN", "SI_RESET_COMM_CONN", "SI_RESET_STATUS", "SI_ACK_POWERUP",
      "SI_SET_DONE", "SI_SET_SOFT_VERSION_NUMBER", "SI_STATUS_PURGE_DATA", "SI_DIRECT_COMMAND",
      "SI_SEND_BYTES", "SI_VTC_EXIT_TO_RCP", "SI_VTC_ABORT_DWNLD", "SI_STORE_IMAGE",
      "SI_CLEAR_IMAGE_STORE", "SI_FTP_IMAGES", "SI_MOVE_DOCUMENT", "SI_PRINT_BUFFER",
      "SI_GO_READY", "SI_LOAD_MSR_DATA", "SI_LOAD_OCR_DATA", "SI_OCR_ADD_ZONE",
      "SI_OCR_CLEAR_ZONES", "SI_OCR_LOCATE_EMPTY_ZONE", "SI_OCR_SET_CURRENT_ZONE",
      "SI_ENDORSER_SET_DATA", "SI_ENDORSER_RESET_INK_LEVEL", "SI_ENDORSER_PURGE_CARTRIDGE",
      "SI_RUN_TEST_CODE"};
  std::vector<Value> cmd_values;
  for (int i = 0; i < static_cast<int>(std::size(cmds)); ++i) cmd_values.push_back({i, cmds[i]});
  Enum(out, "tagScannerCmds", "enScannerCmds", cmd_values);
  Enum(out, "tagSIDataEnum", "enSIDataEnum",
       {{0, "SI_RETRYCOUNT"}, {1, "SI_SCANNERINFO"}, {2, "SI_SCANNERSTATUS"},
        {3, "SI_PASSTHROUGHCONFIG"}, {4, "SI_FASTIMAGEXFERAVAIL"}, {5, "SI_IS_DEVICE_CONNECTED"},
        {6, "SI_PASS_THRU"}, {7, "SI_IS_SCANNER_ON"}, {8, "SI_IS_STANDBY"},
        {9, "SI_IS_OVERRIDEALLOWED"}, {10, "SI_VTC_STATUS"}, {11, "SI_VTC_PARMS"},
        {12, "SI_FTP_STATUS"}, {13, "SI_ERROR_DETAILS"}, {14, "SI_GET_BYTES"},
        {15, "SI_GET_BYTESEX"}, {16, "SI_IS_CAPABLE"}, {17, "SI_DOCUMENT_COUNT"},
        {18, "SI_GET_CAPABILITIES"}, {19, "SI_GET_RAW_IMG_DATA"}, {20, "SI_STORED_IMG_STATUS"},
        {21, "SI_PRINTER_STATUS"}, {22, "SI_GETCODELINE"}, {23, "SI_GET_IMG_SIZE"},
        {24, "SI_GET_IMG"}, {25, "SI_GET_IMG_CONCURRENTLY"}, {26, "SI_GET_IRN"},
        {27, "SI_GET_DOC_DIMENSIONS"}, {28, "SI_MSR_NAME"}, {29, "SI_MSR_FIRST_NAME"},
        {30, "SI_MSR_MIDDLE_INITIAL"}, {31, "SI_MSR_SURNAME"}, {32, "SI_MSR_SERVICE_CODE"},
        {33, "SI_MSR_EXPIRATION_DATE"}, {34, "SI_MSR_DISCRETIONARY_DATA"},
        {35, "SI_MSR_ADDITIONAL_DATA"}, {36, "SI_MSR_RAWTRACKDATA"}, {37, "SI_MSR_TRACKDATA"},
        {38, "SI_MSR_PRIMARY_ACCOUNT_NUM"}, {39, "SI_MSR_CURRENT_TRACK_ID"},
        {40, "SI_MSR_PARSE_DATA"}, {41, "SI_MSR_TRACKS_TO_READ"}, {42, "SI_OCR_IS_ACTIVE"},
        {43, "SI_OCR_IS_MICR_DETECT"}, {44, "SI_OCR_CONFIDENCE_LEVEL"}, {45, "SI_OCR_NUMERICID"},
        {46, "SI_OCR_RESULT_POSITION"}, {47, "SI_OCR_RECO_RESULTS"},
        {48, "SI_OCR_CONFIDENCE_RESULT"}, {49, "SI_OCR_NUMERIC"}, {50, "SI_OCR_IS_ZONEID_UNIQUE"},
        {51, "SI_GETDIAGNOSTICS"}, {52, "SI_CONFIG"}, {53, "SI_ENDORSER_DOT_COUNT"},
        {54, "SI_IQA_IS_ACTIVE"}, {55, "SI_IQA_RESULTS"}, {57, "SI_GET_DATETIME"},
        {58, "SI_FLOW_MODE"}, {59, "SI_MSG_THROTTLE"}, {60, "SI_READFILE_RETRY_DELAY"},
        {61, "SI_VIRTUAL_ENDORSEMENT"}, {62, "SI_MAXREADBUFFERSZ"}, {63, "SI_GET_CAP_FLAGS"},
        {64, "SI_JPEG_PROPERTIES"}});
  const std::string get_set = "\"Gets/Sets scanner property values\"";
  const std::string in3 = "[in] enSIDataEnum enDataID, [in] long lQualifier, [in, out] VARIANT* pvData, ";
  out.insert(out.end(), {
      "interface IKVXScanner {37479566-C05D-4A0B-AB48-EBFC70B8E2E8} : IDispatch \"IKVXScanner Interface\"",
      "IKVXScanner.LastScannerReturnCode 1 propget ([out, retval] long* pVal) "
      "\"return code from the last scanner command\"",
      "IKVXScanner.SIData 5 propget (" + in3 + "[out, retval] long* pVal) " + get_set,
      "IKVXScanner.SIData 5 propput (" + in3 + "[in] long) " + get_set,
      "IKVXScanner.ProcessCmd 6 method ([in] enScannerCmds cmd, [in] long lParam1, [in] long lParam2, "
      "[in] VARIANT* pvData, [out, retval] VARIANT_BOOL* pbSuccess) "
      "\"Accepts a scanner command according to the enumeration of command IDs\"",
  });
  return out;
}

// A driver library's own interface: IKVXScanner's members under the driver's name and id.
inline Lines ExpectedDriverInterface(const std::string& name, const std::string& iid) {
  Lines out;
  for (const std::string& line : ExpectedScannerVocabulary()) {
    if (line.rfind("IKVXScanner.", 0) == 0) out.push_back(name + line.substr(11));
  }
  out.push_back("interface " + name + " " + iid + " : IKVXScanner \"" + name + " Interface\"");
  return out;
}

}  // namespace KVXScannerLib::testing
