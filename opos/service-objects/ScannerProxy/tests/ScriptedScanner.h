// An in-process scanner behind IKVXScanner for the proxy's tests: the newer family's driver
// (ITarnXInterface) or the older family's (ITarnInterface), answering each command and data item
// as that driver does, from a state the test sets (status bits, error flags, identity, card
// stripe, zones, images, replies), with failures injected per call and every call recorded with
// the bytes it carried in.
//
// Faults: a call that answers an HRESULT (S_FALSE or an error), a command whose success flag is
// false, a call that throws a COM error or another exception; each for a number of calls or for
// good. Events: OnScannerDisconnected and OnLaunchButtonPressed are fired to the connected sinks
// from inside the call that detects them, as the drivers do.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kvxcommon/KVXScannerLib.h"
#include "platform/com/connection_point.h"

namespace kvxso::testing {

using platform::com::HRESULT;
using platform::com::Variant;
namespace kvx = KVXScannerLib;

enum class Family { kNewer, kOlder };
enum class Op { kLastCode, kGet, kPut, kCmd };

struct Fault {
  enum class Kind { kResult, kFailFlag, kThrowCom, kThrowOther };
  Kind kind = Kind::kResult;
  HRESULT hr = platform::com::S_FALSE;
  int times = -1;  // -1: every call
};

// One call as it reached the driver.
struct RecordedCall {
  Op op = Op::kGet;
  std::int32_t id = 0;      // command or data id
  std::int32_t a = 0;       // qualifier or lParam1
  std::int32_t b = 0;       // lParam2
  std::int32_t value = 0;   // put value
  std::uint16_t vt = 0;     // the VARIANT's kind going in
  std::vector<std::uint8_t> bytes;  // a byte array going in
  std::u16string text;              // a text going in
  bool null_text = false;
  std::uint32_t thread = 0;
};

struct TrackTexts {
  std::u16string pan, expiry, service_code, track, additional, discretionary;
};

struct Zone {
  bool used = false;
  kvx::stOcrZone zone{};
  std::u16string text;
  std::vector<std::int32_t> confidence;
};

// What the scripted scanner answers. Tests set it through state() before or between calls.
struct ScannerState {
  bool link_up = false;
  bool connect_succeeds = true;
  bool initialize_succeeds = true;
  std::int32_t fail_code = 20001;   // last code after a failed command
  kvx::stScannerInfo info{};
  kvx::stScannerStatus status{};
  bool status_read_fails = false;
  std::map<std::int32_t, std::int32_t> error_details;
  std::map<std::int32_t, std::int32_t> capable;     // SI_IS_CAPABLE answers
  std::map<std::int32_t, std::int32_t> cap_flags;   // SI_GET_CAP_FLAGS answers
  bool standby = false, override_allowed = false, scanner_on = true;
  std::int32_t document_count = 0;
  std::optional<std::string> capabilities;          // text without terminator
  std::int32_t printer_status = 0;
  std::string codeline;
  std::vector<std::uint8_t> image;
  bool has_image = true;
  std::string irn, datetime;
  kvx::stImgDimensions dimensions{};
  std::vector<std::uint8_t> diagnostics_reply;
  std::map<std::int32_t, std::string> config;       // item -> text
  std::int32_t flow_mode = kvx::DERODE_FM_NONE;
  bool iqa_active = false;
  std::int32_t iqa_front = 0, iqa_back = 0;
  std::int32_t endorser_dots = 0;
  std::int32_t passthrough_config = 0;
  bool fast_image = false;
  kvx::stVTCStatus vtc_status{};
  kvx::stFTPStatus ftp_status{};
  std::map<std::int32_t, std::int32_t> stored_image_status;
  std::vector<std::uint8_t> pending_bytes;          // what SI_GET_BYTES / SI_GET_BYTESEX read
  std::vector<std::uint8_t> direct_reply;           // reply bytes (count byte first) of SI_DIRECT_COMMAND
  bool print_succeeds = true;
  bool selftest_succeeds = true;
  // Card stripe: what a swipe loads (SI_LOAD_MSR_DATA), and the driver's store.
  TrackTexts swiped[3];
  std::u16string swiped_name, swiped_first, swiped_middle, swiped_surname;
  TrackTexts tracks[3];
  std::u16string name = u"[Error]", first = u"[Error]", middle = u"[Error]", surname = u"[Error]";
  std::int32_t current_track = 0;
  bool parse = false;
  std::int32_t tracks_to_read = 0;
  // OCR.
  Zone zones[10];
  int current_zone = -1;
  bool ocr_active = false, micr_detect = false;
  std::int32_t confidence_level = 0, numeric_id = 0, result_position = 0;
  std::uint8_t numeric[5] = {63, 104, 102, 99, 124};
  // JPEG: front then back, as the driver holds them.
  std::uint8_t jpeg[kvx::kJpegPropertiesBlockSize] = {};
  // Link settings as received.
  std::map<std::int32_t, std::int32_t> settings;    // data id -> value
  // What the commands carried.
  std::vector<std::vector<std::uint8_t>> sent_bytes, printed, moves;
  std::vector<std::string> endorser_texts, port_settings, comm_port_settings;
  std::vector<std::int32_t> pass_thru_values;
  std::vector<std::uint8_t> vtc_params, virtual_endorsement;
  std::optional<kvx::stConnectionParams> connection;
  // Replies a faulty driver would give: the bytes that replace the VARIANT of a get, whatever
  // the item's own answer was.
  std::map<std::int32_t, std::vector<std::uint8_t>> reply_override;
  std::map<std::int32_t, std::int32_t> value_override;                  // the long result of a get
  std::map<std::int32_t, std::vector<std::uint8_t>> command_reply_override;  // the VARIANT after a command
  bool done = false;
  std::int32_t read_timeout = 0;
};

class ScriptedScanner : public kvx::ITarnXInterface,
                        public kvx::ITarnInterface,
                        public platform::com::IConnectionPointContainer {
 public:
  explicit ScriptedScanner(Family family);

  void* FindInterface(const platform::com::Guid& iid);

  // IDispatch: the proxy calls the interface's own members; automation is not scripted.
  HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  HRESULT GetIDsOfNames(const platform::com::Guid&, std::span<const std::u16string>, std::uint32_t,
                        platform::com::DISPID*) override;
  HRESULT Invoke(platform::com::DISPID, const platform::com::Guid&, std::uint32_t, std::uint16_t,
                 platform::com::DispParams*, Variant*, platform::com::ExcepInfo*,
                 std::uint32_t*) override;

  HRESULT get_LastScannerReturnCode(std::int32_t* pVal) override;
  HRESULT get_SIData(kvx::enSIDataEnum id, std::int32_t q, Variant* data, std::int32_t* pVal) override;
  HRESULT put_SIData(kvx::enSIDataEnum id, std::int32_t q, Variant* data, std::int32_t value) override;
  HRESULT ProcessCmd(kvx::enScannerCmds cmd, std::int32_t p1, std::int32_t p2, Variant* data,
                     platform::com::VARIANT_BOOL* ok) override;

  HRESULT EnumConnectionPoints(std::vector<platform::com::ComPtr<platform::com::IConnectionPoint>>* points) override;
  HRESULT FindConnectionPoint(const platform::com::Guid& iid, platform::com::IConnectionPoint** out) override;

  // Tests' side. Locks are taken inside; the state is read and written between calls.
  Family family() const { return family_; }
  // Answers one more IID with the scanner interface (the host service's IServiceInterface).
  void AlsoAnswer(const platform::com::Guid& iid) { also_ = iid; }
  ScannerState& state() { return state_; }
  void InjectFault(Op op, std::int32_t id, Fault fault);
  void ClearFaults();
  std::vector<RecordedCall> calls() const;
  std::vector<RecordedCall> calls(Op op, std::int32_t id) const;
  void ClearCalls();
  std::size_t sink_count();
  // Fires an event to the connected sinks from the test's thread.
  void Fire(platform::com::DISPID id);

 protected:
  ~ScriptedScanner() = default;

 private:
  // The fault for this call, if any (consumed).
  std::optional<Fault> TakeFault(Op op, std::int32_t id);
  void Record(Op op, std::int32_t id, std::int32_t a, std::int32_t b, std::int32_t value, const Variant* data);
  HRESULT Faulted(const Fault& f, platform::com::VARIANT_BOOL* ok);

  bool Command(kvx::enScannerCmds cmd, std::int32_t p1, Variant* data, std::vector<platform::com::DISPID>* fire);
  HRESULT Get(kvx::enSIDataEnum id, std::int32_t q, Variant* data, std::int32_t* value,
              std::vector<platform::com::DISPID>* fire);
  HRESULT Put(kvx::enSIDataEnum id, std::int32_t q, Variant* data, std::int32_t value);
  TrackTexts* CurrentTrack();
  int FindZone(const std::string& id) const;

  Family family_;
  platform::com::Guid also_{};
  mutable std::mutex mu_;
  ScannerState state_;
  std::int32_t last_code_ = 16;
  bool last_connected_answer_ = true;
  std::map<std::pair<Op, std::int32_t>, Fault> faults_;
  std::vector<RecordedCall> calls_;
  platform::com::ConnectionPoint events_{this, kvx::DIID__IKVXScannerEvents};
};

// A new scripted scanner (one reference held by the result).
platform::com::ComPtr<kvx::IKVXScanner> MakeScriptedScanner(Family family, ScriptedScanner** object = nullptr);

}  // namespace kvxso::testing
