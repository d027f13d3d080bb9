// CDAZIDUZDevice: the members of IDAZIDUZ_SCANWRAP, the device's parts put together, and the
// device hooks of CGENOPOS that are not the worker's.
#include "KVXSO/DAZIDUZ.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/ProxyScannerLink.h"
#include "OposCommon/OposConstants.h"
#include "SignalSet.h"
#include "WorkerInternal.h"
#include "platform/com/bstr.h"
#include "platform/com/class_factory.h"
#include "ScannerProxy/ScannerCalls.h"

namespace KVXSO {

namespace pc = platform::com;
using kj::base::Status;

using worker::kDoubleFeedWarning;
using worker::Wide;

namespace {

// PrepareConnection uses this number twice when no USB driver is found: as the extended result
// code the application can read, and as the code carried by the exception that ends the enable.
constexpr std::int32_t kUsbConfigurationFailed = 20039;

}  // namespace

// The members, one function each; each answers S_OK and puts its OPOS result into `result`.
struct DaziduzMembers {
  using Self = CDAZIDUZDevice;

  // The HRESULT is S_OK even for a failed status, because the OPOS outcome travels in the return
  // value. A COM client therefore sees a normal call that answers, say, 106, not a raised
  // automation error.
  static pc::HRESULT Rc(const Status& status, pc::Variant* result) {
    *result = pc::Variant::I4(opos::OposResultFromStatus(status));
    return pc::S_OK;
  }
  // For members that already hold an OPOS code. It fills only the return value; a member that
  // refuses a call by itself sets the ResultCode property first, so that the two agree.
  static pc::HRESULT Rc(std::int32_t code, pc::Variant* result) {
    *result = pc::Variant::I4(code);
    return pc::S_OK;
  }
  // The status of the conversion is dropped on purpose. The variable starts at 0, so an argument
  // the conversion does not write reads as 0 and the member still runs.
  static std::int32_t I4(pc::DispArgs& args, std::size_t i) {
    std::int32_t v = 0;
    (void)args.I4(i, &v);
    return v;
  }
  // Same rule as I4: a flag that is not written by the conversion counts as false, which for
  // HeaderOnly means the whole image.
  static bool Bool(pc::DispArgs& args, std::size_t i) {
    bool v = false;
    (void)args[i].ToBool(&v);
    return v;
  }
  // Disabled: ResultCode 106 and the answer 106.
  static bool Disabled(Self& so, pc::Variant* result) {
    // True means that the call has been refused and `result` is already filled, so the caller has
    // only to return S_OK. On an enabled device neither `result` nor ResultCode is touched.
    if (so.DeviceEnabled()) return false;
    so.SetResultCode(opos::OPOS_E_ILLEGAL);
    *result = pc::Variant::I4(opos::OPOS_E_ILLEGAL);
    return true;
  }

  static pc::HRESULT OpenService(Self& so, pc::DispArgs& args, pc::Variant* result) {
    pc::Bstr device_class, device_name;
    (void)args.Text(0, &device_class);
    (void)args.Text(1, &device_name);
    // The control's dispatch pointer is handed on by move, not kept here; the two names are
    // narrowed first because the open path looks up the configuration with narrow strings.
    pc::ComPtr<pc::IDispatch> control(args[2].dispatch());
    return Rc(so.OpenService(device_class.ToAnsi(), device_name.ToAnsi(), std::move(control)),
              result);
  }
  static pc::HRESULT CloseService(Self& so, pc::DispArgs&, pc::Variant* result) {
    return Rc(so.CloseService(), result);
  }
  static pc::HRESULT ClaimDevice(Self& so, pc::DispArgs& args, pc::Variant* result) {
    return Rc(so.ClaimDevice(I4(args, 0)), result);
  }
  static pc::HRESULT ClearInput(Self& so, pc::DispArgs&, pc::Variant* result) {
    return Rc(so.ClearInput(), result);
  }
  static pc::HRESULT ClearOutput(Self& so, pc::DispArgs&, pc::Variant* result) {
    return Rc(so.ClearOutput(), result);
  }
  static pc::HRESULT ReleaseDevice(Self& so, pc::DispArgs&, pc::Variant* result) {
    return Rc(so.ReleaseDevice(), result);
  }
  // A failed read is reported twice: the HRESULT is made from the status, so a COM client can see
  // the error, and the value is 111 for callers that look only at the number. This differs from
  // the members that answer through Rc.
  static pc::HRESULT GetPropertyNumber(Self& so, pc::DispArgs& args, pc::Variant* result) {
    auto value = so.GetPropertyNumber(I4(args, 0));
    if (!value.ok()) {
      // The device's refusal of an index passes through, with the value 111.
      *result = pc::Variant::I4(opos::OPOS_E_FAILURE);
      return pc::HresultFromStatus(value.status());
    }
    *result = pc::Variant::I4(*value);
    return pc::S_OK;
  }
  // Works as GetPropertyNumber does, but a string has no room for a result code, so a failed read
  // puts the fixed text "[Error]" beside the HRESULT.
  static pc::HRESULT GetPropertyString(Self& so, pc::DispArgs& args, pc::Variant* result) {
    auto value = so.GetPropertyString(I4(args, 0));
    if (!value.ok()) {
      *result = pc::Variant::Str(u"[Error]");
      return pc::HresultFromStatus(value.status());
    }
    *result = pc::Variant::Str(*value);
    return pc::S_OK;
  }
  // The table row declares no return value, which is why `result` is unnamed and untouched. The
  // setter gives nothing back either, so S_OK here says only that the call was delivered.
  static pc::HRESULT SetPropertyNumber(Self& so, pc::DispArgs& args, pc::Variant*) {
    so.SetPropertyNumber(I4(args, 0), I4(args, 1));
    return pc::S_OK;
  }
  static pc::HRESULT SetPropertyString(Self& so, pc::DispArgs& args, pc::Variant*) {
    pc::Bstr text;
    (void)args.Text(1, &text);
    so.SetPropertyString(I4(args, 0), text.view());
    return pc::S_OK;
  }
  static pc::HRESULT CheckHealth(Self& so, pc::DispArgs& args, pc::Variant* result) {
    const std::int32_t level = I4(args, 0);
    // Traced before the enabled check, so refused calls show up in the trace as well.
    ErrorUtils::Trace("CheckHealth(%d)", level);
    if (Disabled(so, result)) return pc::S_OK;
    // External and interactive checks are refused with 106 before anything reaches the command
    // part. Levels that pass are reduced to a flag: level 1 (internal) gives true, any other
    // remaining level gives false.
    if (level == opos::OPOS_CH_EXTERNAL || level == opos::OPOS_CH_INTERACTIVE) {
      so.SetResultCode(opos::OPOS_E_ILLEGAL);
      return Rc(opos::OPOS_E_ILLEGAL, result);
    }
    return Rc(so.commands().CheckHealth(level == opos::OPOS_CH_INTERNAL), result);
  }
  static pc::HRESULT RcpUpdate(Self& so, pc::DispArgs& args, pc::Variant* result) {
    pc::Bstr text;
    (void)args.Text(0, &text);
    // There is no enabled check here; whether an update may start is left to the firmware part.
    // Its counterpart RcpUpdateAbort does look at the state, and wants the device disabled.
    return Rc(so.firmware().RcpUpdate(text.ToAnsi()), result);
  }
  // GetStoredImage(Block, ImageID, HeaderOnly): "FIRST" is image 0, "NEXT" the one after the last
  // asked for, empty the current document, any other text the image's number. The first stage
  // (the image's status, data event 3) is waited for without limit, the second (the image and
  // its document data, data event 4) up to Block ms.
  static pc::HRESULT GetStoredImage(Self& so, pc::DispArgs& args, pc::Variant* result) {
    if (Disabled(so, result)) return pc::S_OK;
    const std::int32_t block = I4(args, 0);
    pc::Bstr id;
    (void)args.Text(1, &id);
    // The flag is left in the image part because GetStoredImage there takes only the block time
    // and the id. It has to be set before that call, or the transfer would run with the choice of
    // an earlier one.
    so.images().SetHeaderOnly(Bool(args, 2));
    const std::int32_t rc = so.images().GetStoredImage(block, id.ToAnsi());
    return Rc(rc, result);
  }
  // GetImage(Block, HeaderOnly): the current document's image, published when it came within
  // Block ms; with Block 0 the answer is at once and the image follows as data event 2.
  static pc::HRESULT GetImage(Self& so, pc::DispArgs& args, pc::Variant* result) {
    ErrorUtils::Trace("GetImage(%d,%d)", I4(args, 0), Bool(args, 1) ? 1 : 0);
    so.images().SetHeaderOnly(Bool(args, 1));
    if (Disabled(so, result)) return pc::S_OK;
    const std::int32_t rc = so.images().GetImage(I4(args, 0));
    return Rc(rc, result);
  }
  // DirectIO(Command, pData, pString). pData is the caller's area, by reference: a byte array
  // (its first byte the count n of the data bytes that follow it) or a long (a four-byte area
  // with the count in its low byte). The answer replaces the area's contents as a length byte
  // followed by the answer bytes, cut to the area's size: nothing is written past it.
  static pc::HRESULT DirectIO(Self& so, pc::DispArgs& args, pc::Variant* result) {
    if (Disabled(so, result)) return pc::S_OK;
    // One view over both shapes of pData, so the parsing and the answer below are written once. It
    // stays empty when the argument has neither shape; the command then goes out without data and
    // its answer is not copied back.
    std::span<std::uint8_t> area;
    std::uint8_t word[4] = {};
    // The type is compared exactly before the cast, because byref() gives an untyped pointer.
    // Reading some other type through it as a long would touch memory that does not belong to the
    // argument.
    auto* long_area = args[1].vt() == (pc::VT_BYREF | pc::VT_I4)
                          ? static_cast<std::int32_t*>(args[1].byref())
                          : nullptr;
    pc::Variant* variant_area = args[1].vt() == (pc::VT_BYREF | pc::VT_VARIANT)
                                    ? static_cast<pc::Variant*>(args[1].byref())
                                    : nullptr;
    if (variant_area != nullptr && variant_area->array() != nullptr) {
      area = variant_area->array()->bytes();
    } else if (long_area != nullptr) {
      // The long is copied into a local byte array and worked on there. With the low byte first,
      // as on Windows, the value 0x00000201 becomes 01 02 00 00: count 1, then the data byte 02.
      std::memcpy(word, long_area, sizeof word);
      area = word;
    }
    std::vector<std::uint8_t> data;
    if (!area.empty()) {
      const std::size_t n = area[0];
      // The area is not empty here, so size() - 1 cannot wrap below zero. In a four-byte area a
      // count of 3 is the largest accepted; 4 would read past the end and is answered with 106
      // before anything is sent.
      if (n > area.size() - 1) {
        so.SetResultCode(opos::OPOS_E_ILLEGAL);
        return Rc(opos::OPOS_E_ILLEGAL, result);
      }
      data.assign(area.begin() + 1, area.begin() + 1 + static_cast<std::ptrdiff_t>(n));
    }
    // Only the low byte of Command goes to the scanner. The data vector is moved, so `data` must
    // not be used after this call.
    const std::int32_t rc =
        so.commands().DirectIo(static_cast<std::uint8_t>(I4(args, 0)), std::move(data));
    // The caller's area is changed only on success; after a failure it still holds the request, so
    // the call can be repeated with the same area.
    if (rc == opos::OPOS_SUCCESS && !area.empty()) {
      const std::vector<std::uint8_t> answer = so.commands().DirectIoAnswer();
      // Clearing first keeps request bytes from showing behind a shorter answer. A two-byte answer
      // in a four-byte area ends as 02, a1, a2, 00.
      std::fill(area.begin(), area.end(), std::uint8_t{0});
      // One byte is kept back for the length. A six-byte answer in a long area is cut to 3, and
      // the length byte then says 3, the number of bytes delivered, not 6.
      const std::size_t n = std::min(answer.size(), area.size() - 1);
      area[0] = static_cast<std::uint8_t>(n);
      std::copy_n(answer.begin(), n, area.begin() + 1);
      // For a long, `area` was the local copy, so the answer has to be copied back. A byte array
      // was written in place and needs no such step.
      if (long_area != nullptr) std::memcpy(long_area, word, sizeof word);
    }
    return Rc(rc, result);
  }
  static pc::HRESULT COFreezeEvents(Self& so, pc::DispArgs&, pc::Variant* result) {
    if (Disabled(so, result)) return pc::S_OK;
    return Rc(opos::OPOS_SUCCESS, result);
  }
  static pc::HRESULT BeginInsertion(Self& so, pc::DispArgs& args, pc::Variant* result) {
    return Rc(so.BeginInsertion(I4(args, 0)), result);
  }
  static pc::HRESULT BeginRemoval(Self& so, pc::DispArgs& args, pc::Variant* result) {
    return Rc(so.BeginRemoval(I4(args, 0)), result);
  }
  static pc::HRESULT EndInsertion(Self& so, pc::DispArgs&, pc::Variant* result) {
    ErrorUtils::Trace("EndInsertion()");
    if (Disabled(so, result)) return pc::S_OK;
    // The document part returns no status, so the member itself sets ResultCode to success
    // afterwards. EndRemoval, by contrast, goes through the device and returns the status it gets.
    so.document().EndInsertion();  // for the worker
    so.SetResultCode(opos::OPOS_SUCCESS);
    return Rc(opos::OPOS_SUCCESS, result);
  }
  static pc::HRESULT EndRemoval(Self& so, pc::DispArgs&, pc::Variant* result) {
    return Rc(so.EndRemoval(), result);
  }
  static pc::HRESULT FRANKRegionOverride(Self& so, pc::DispArgs& args, pc::Variant*) {
    so.document().OverrideFranking(I4(args, 0), I4(args, 1));
    return pc::S_OK;
  }
  static pc::HRESULT RcpUpdateAbort(Self& so, pc::DispArgs&, pc::Variant* result) {
    // The reverse of the Disabled check used elsewhere: here an enabled device is the one refused
    // with 106, and the abort goes ahead only while the device is disabled.
    if (so.DeviceEnabled()) {
      so.SetResultCode(opos::OPOS_E_ILLEGAL);
      return Rc(opos::OPOS_E_ILLEGAL, result);
    }
    so.OnRelease();
    return pc::S_OK;
  }
  static pc::HRESULT GenerateIRN(Self& so, pc::DispArgs&, pc::Variant* result) {
    return Rc(so.GenerateIRN(), result);
  }
  static pc::HRESULT CanDo(Self& so, pc::DispArgs& args, pc::Variant* result) {
    // Disabled() cannot be used here, because it would put the long 106 into a return value
    // declared as VARIANT_BOOL, and a client would read that non-zero number as a yes. The refusal
    // shows in ResultCode instead.
    if (!so.DeviceEnabled()) {
      so.SetResultCode(opos::OPOS_E_ILLEGAL);
      *result = pc::Variant::Bool(false);
      return pc::S_OK;
    }
    *result = pc::Variant::Bool(so.link().CanDo(I4(args, 0)));
    so.SetResultCode(opos::OPOS_SUCCESS);
    return pc::S_OK;
  }
  static pc::HRESULT SuspendDoubleFeedDetection(Self& so, pc::DispArgs&, pc::Variant*) {
    // The row has no return value, so ResultCode is the only place where a caller can tell a
    // refusal from a success. That is also why the success path sets it explicitly.
    if (!so.DeviceEnabled()) {
      so.SetResultCode(opos::OPOS_E_ILLEGAL);
      return pc::S_OK;
    }
    so.document().SuspendDoubleFeedDetection();
    so.SetResultCode(opos::OPOS_SUCCESS);
    return pc::S_OK;
  }
  static pc::HRESULT GetHandleWarningAsError(Self& so, pc::DispArgs& args, pc::Variant* result) {
    const std::int32_t number = I4(args, 0);
    // Only the double feed warning has a setting. For any other number the answer is false and the
    // call still succeeds, just as SetHandleWarningAsError accepts such a number and changes
    // nothing.
    const bool value = number == kDoubleFeedWarning && so.document().DoubleFeedAsError();
    ErrorUtils::Trace("GetHandleWarningAsError(%d) returns %d", number, value ? 1 : 0);
    // A null pointer is skipped and the call still succeeds. The bool is mapped by name because a
    // COM true is -1, not the 1 that a plain conversion would store.
    if (auto* out = static_cast<pc::VARIANT_BOOL*>(args[1].byref())) {
      *out = value ? pc::VARIANT_TRUE : pc::VARIANT_FALSE;
    }
    return Rc(opos::OPOS_SUCCESS, result);
  }
  static pc::HRESULT SetHandleWarningAsError(Self& so, pc::DispArgs& args, pc::Variant* result) {
    if (I4(args, 0) == kDoubleFeedWarning) so.document().SetDoubleFeedAsError(Bool(args, 1));
    return Rc(opos::OPOS_SUCCESS, result);
  }
  static pc::HRESULT SetVirtualEndorsementZone(Self& so, pc::DispArgs& args,
                                               pc::Variant* result) {
    // The index is the position in the argument list: 0 DocEdge, 1 x, 2 y, 3 cx, 4 cy.
    // GetVirtualEndorsementZone reads the same slots in the same order, so both loops and both
    // table rows must change together.
    for (std::size_t i = 0; i < 5; ++i) so.properties().SetVirtualZone(i, I4(args, i));
    // The return value is declared as pbSuccess, yet it carries an OPOS code, so 0 means that the
    // call succeeded.
    return Rc(0, result);
  }
  static pc::HRESULT GetVirtualEndorsementZone(Self& so, pc::DispArgs& args,
                                               pc::Variant* result) {
    for (std::size_t i = 0; i < 5; ++i) {
      // Each pointer is tested on its own, so a caller may leave out some of the five and still
      // receive the others.
      if (auto* out = static_cast<std::int32_t*>(args[i].byref())) *out = so.properties().VirtualZone(i);
    }
    return Rc(0, result);
  }
  // The value a by-reference variant argument points at, or the argument itself.
  static const pc::Variant& Value(pc::Variant& arg) {
    // Scripting clients often pass a variable as a reference to a variant. One level is followed,
    // and the reference returned points into the caller's own variant, so it is good only for the
    // length of the call.
    if (arg.vt() == (pc::VT_BYREF | pc::VT_VARIANT) && arg.byref() != nullptr) {
      return *static_cast<const pc::Variant*>(arg.byref());
    }
    return arg;
  }
  // ScannerPrint, PortCWrite and PortCWriteRead take a text or a byte array.
  static pc::HRESULT PortCWriting(Self& so, pc::DispArgs& args, pc::Variant* result,
                                  std::int32_t mode, std::int32_t wait, std::int32_t count) {
    if (Disabled(so, result)) return pc::S_OK;
    // The length comes from the variant itself; the size argument declared for ScannerPrint and
    // PortCWrite is not consulted. A value that cannot be turned into bytes gives no vector, and
    // the call ends with 111 before the port is used.
    std::optional<std::vector<std::uint8_t>> bytes = kvxso::VariantToBytes(Value(args[0]));
    if (!bytes) {
      so.SetResultCode(opos::OPOS_E_FAILURE);
      return Rc(opos::OPOS_E_FAILURE, result);
    }
    return Rc(so.commands().PortC(mode, std::move(*bytes), wait, count), result);
  }
  static pc::HRESULT ScannerPrint(Self& so, pc::DispArgs& args, pc::Variant* result) {
    // Mode 1 writes only, so wait and count are 0. PortCWrite shares this function through its own
    // row in the table. The other modes in use are 0 for a read and 2 for a write followed by a
    // read.
    return PortCWriting(so, args, result, 1, 0, 0);
  }
  static pc::HRESULT PortCWriteRead(Self& so, pc::DispArgs& args, pc::Variant* result) {
    // The row has no output argument, so the bytes read back are not returned here. PortCData
    // hands out the answer that the command part holds.
    return PortCWriting(so, args, result, 2, I4(args, 1), I4(args, 2));
  }
  static void PutAnswer(Self& so, pc::Variant& arg) {
    // Anything other than a usable reference to a variant is passed over without an error. The
    // caller's result code is therefore about the port operation, not about whether the answer
    // could be delivered.
    if (arg.vt() != (pc::VT_BYREF | pc::VT_VARIANT) || arg.byref() == nullptr) return;
    *static_cast<pc::Variant*>(arg.byref()) = pc::Variant::Bytes(so.commands().PortCAnswer());
  }
  static pc::HRESULT PortCRead(Self& so, pc::DispArgs& args, pc::Variant* result) {
    if (Disabled(so, result)) return pc::S_OK;
    const std::int32_t rc = so.commands().PortC(0, {}, 0, 0);
    // The caller's variant is left as it was when the read fails, so old contents must not be
    // taken for an answer; the result code tells the difference.
    if (rc == opos::OPOS_SUCCESS) PutAnswer(so, args[0]);
    return Rc(rc, result);
  }
  static pc::HRESULT PortCData(Self& so, pc::DispArgs& args, pc::Variant* result) {
    // Nothing is sent to the scanner. The stored answer is copied out again and the current
    // ResultCode is returned unchanged, so the pair describes the latest operation and not this
    // call.
    PutAnswer(so, args[0]);
    return Rc(so.ResultCode(), result);
  }
  // The configuration read: item, directive and the option in; the text and the byte result
  // out, written to the caller's areas by the member once the worker has them.
  // GetConfiguration(CfgItem, CfgDirective, pCfgString, pCfgBytes): pCfgBytes carries the
  // option in and the byte result out.
  static pc::HRESULT GetConfigurationMember(Self& so, pc::DispArgs& args, pc::Variant* result) {
    // Both output pointers are taken only when the variant type matches exactly. A missing one
    // becomes null, and the matching result is then skipped while the other is still written.
    auto* text_out = args[2].vt() == (pc::VT_BYREF | pc::VT_BSTR) ? static_cast<pc::Bstr*>(args[2].byref())
                                                                  : nullptr;
    auto* bytes_io = args[3].vt() == (pc::VT_BYREF | pc::VT_I4) ? static_cast<std::int32_t*>(args[3].byref())
                                                                : nullptr;
    std::string text;
    std::int32_t bytes = 0;
    // Without a usable pCfgBytes the option is 0. The results go into locals first, so the
    // caller's areas are untouched when the read fails.
    const std::int32_t rc = so.commands().GetConfiguration(
        I4(args, 0), I4(args, 1), bytes_io != nullptr ? *bytes_io : 0, &text, &bytes);
    if (rc == opos::OPOS_SUCCESS) {
      if (text_out != nullptr) *text_out = pc::Bstr::FromAnsi(text);
      // This overwrites the option the caller passed in the same variable. Whoever reads several
      // items in a row has to store the option again before each call.
      if (bytes_io != nullptr) *bytes_io = bytes;
    }
    return Rc(rc, result);
  }
  static pc::HRESULT SetConfigurationMember(Self& so, pc::DispArgs& args, pc::Variant* result) {
    pc::Bstr text;
    (void)args.Text(2, &text);
    return Rc(so.commands().SetConfiguration(I4(args, 0), I4(args, 1), text.ToAnsi(), I4(args, 3)),
              result);
  }
  // The items whose value GetVConfig gives as a number (the byte result) rather than a text.
  static bool NumericConfigItem(std::int32_t item) {
    // The order does not matter, since the search is linear. An item listed here must be one whose
    // result arrives in the byte value; a text item added by mistake would come back as a number
    // and its text would be lost.
    static constexpr std::int32_t kItems[] = {7470,  15660, 23850, 24330, 27945, 28425,
                                              32040, 32520, 36135, 40230, 40710, 44805,
                                              48900, 52995, 57090, 60705, 65040};
    return std::find(std::begin(kItems), std::end(kItems), item) != std::end(kItems);
  }
  // GetVConfig(CfgItem, CfgDirective, CfgOption, pVal).
  static pc::HRESULT GetVConfig(Self& so, pc::DispArgs& args, pc::Variant* result) {
    const std::int32_t item = I4(args, 0);
    std::string text;
    std::int32_t bytes = 0;
    // The worker's read can fill both the text and the number, and the item alone decides which
    // one is returned. The option has its own argument here, so unlike in GetConfiguration nothing
    // the caller passed in is overwritten by a number of another meaning.
    const std::int32_t rc =
        so.commands().GetConfiguration(item, I4(args, 1), I4(args, 2), &text, &bytes);
    // If pVal is not a reference to a variant the value is dropped, but `rc` still reports the
    // read itself.
    if (rc == opos::OPOS_SUCCESS && args[3].vt() == (pc::VT_BYREF | pc::VT_VARIANT) &&
        args[3].byref() != nullptr) {
      *static_cast<pc::Variant*>(args[3].byref()) =
          NumericConfigItem(item) ? pc::Variant::I4(bytes) : pc::Variant::Str(Wide(text));
    }
    return Rc(rc, result);
  }
  // SetVConfig(CfgItem, CfgDirective, CfgOption, newVal): a number or a text.
  static pc::HRESULT SetVConfig(Self& so, pc::DispArgs& args, pc::Variant* result) {
    const pc::Variant& value = Value(args[3]);
    std::string text;
    std::int32_t number = 0;
    // The types are matched exactly and not converted: a string sets `text` and leaves `number` at
    // 0, a long sets `number` and leaves `text` empty. Other types, such as a double or a 16-bit
    // integer, are refused with 106.
    if (value.vt() == pc::VT_BSTR) {
      pc::Bstr b;
      (void)value.ToBstr(&b);
      text = b.ToAnsi();
    } else if (value.vt() == pc::VT_I4) {
      (void)value.ToI4(&number);
    } else {
      so.SetResultCode(opos::OPOS_E_ILLEGAL);
      return Rc(opos::OPOS_E_ILLEGAL, result);
    }
    // SetConfiguration has no parameter for the option, so it is handed over separately and must
    // come first. After the call it would be too late for this write.
    so.commands().SetConfigurationOption(I4(args, 2));
    return Rc(so.commands().SetConfiguration(I4(args, 0), I4(args, 1), text, number), result);
  }
  // VtcUpdate(TerminalModel, TerminalID, ApplicationID, ModemPhonenumber): the texts go to the
  // worker, which hands them to the scanner's terminal loader.
  static pc::HRESULT VtcUpdate(Self& so, pc::DispArgs& args, pc::Variant* result) {
    if (Disabled(so, result)) return pc::S_OK;
    pc::Bstr texts[4];
    for (std::size_t i = 0; i < 4; ++i) (void)args.Text(i, &texts[i]);
    // The order changes here: the worker takes the application id before the terminal id, while
    // the caller gives them the other way round. Arguments ("M", "T1", "A9", "555") go out as M,
    // A9, T1, 555. All four are strings, so the compiler would not notice a swap.
    return Rc(so.commands().VtcUpdate({texts[0].ToAnsi(), texts[2].ToAnsi(), texts[1].ToAnsi(),
                                       texts[3].ToAnsi()}),
              result);
  }
  static pc::HRESULT VtcUpdateAbort(Self& so, pc::DispArgs&, pc::Variant* result) {
    if (Disabled(so, result)) return pc::S_OK;
    return Rc(so.commands().VtcUpdateAbort(), result);
  }
  // SaveImage(Block) and DeleteStoredImage(Block, ImageID): the ImageID is only traced.
  static pc::HRESULT SaveImage(Self& so, pc::DispArgs& args, pc::Variant* result) {
    ErrorUtils::Trace("SaveImage(%d)", I4(args, 0));
    // No enabled check is made at this level; the image part decides and its status becomes the
    // answer. DeleteStoredImage below works the same way.
    return Rc(so.images().SaveImage(I4(args, 0)), result);
  }
  static pc::HRESULT DeleteStoredImage(Self& so, pc::DispArgs& args, pc::Variant* result) {
    pc::Bstr id;
    (void)args.Text(1, &id);
    ErrorUtils::Trace("DeleteStoredImage(%d, %s)", I4(args, 0), id.ToAnsi().c_str());
    return Rc(so.images().DeleteStoredImage(I4(args, 0)), result);
  }
  // FtpImageUpload(SessionDescriptor, ByBatch, SendOption): session -1 ends a transfer.
  static pc::HRESULT FtpImageUpload(Self& so, pc::DispArgs& args, pc::Variant* result) {
    ErrorUtils::Trace("FtpImageUpload(%d, %d, %d)", I4(args, 0), Bool(args, 1) ? 1 : 0,
                      I4(args, 2));
    // Batch mode and send option are stored in the image part, because FtpImageUpload there
    // receives only the session. They have to be in place before the upload is started.
    so.images().SetFtpOptions(Bool(args, 1), I4(args, 2));
    if (Disabled(so, result)) return pc::S_OK;
    return Rc(so.images().FtpImageUpload(I4(args, 0)), result);
  }
  // OCRZoneAdd(OCRType, ZoneID, x, y, w, h, Orientation, StoreInTiff): fonts 0 to 3 and an id
  // of 1 to 99 characters (the driver's field holds 100 bytes with the terminator); 106 when
  // refused, here or by the driver.
  static std::int32_t AddZone(Self& so, pc::DispArgs& args, std::int32_t font, std::size_t first) {
    // `first` is the argument index of the zone id, and the other fields follow at fixed
    // distances. OCRZoneAdd passes 1, so x is argument 2 and StoreInTiff argument 7; OCRAZoneAdd
    // has no font argument and passes 0, which makes them 1 and 6.
    pc::Bstr id;
    (void)args.Text(first, &id);
    ScannerLink::OcrZone zone;
    zone.font = static_cast<std::int16_t>(font);
    zone.id = id.ToAnsi();
    // The rows declare these arguments as short, so values from -32768 to 32767 pass through the
    // narrowing unchanged. StoreInTiff is declared long and is therefore read without it.
    const auto s16 = [&](std::size_t i) { return static_cast<std::int16_t>(I4(args, i)); };
    zone.x = s16(first + 1);
    zone.y = s16(first + 2);
    zone.w = s16(first + 3);
    zone.h = s16(first + 4);
    zone.orientation = s16(first + 5);
    zone.store_in_tiff = I4(args, first + 6);
    std::int32_t rc = opos::OPOS_E_ILLEGAL;
    // The range is tested on the full 32-bit font, not on the narrowed copy in the zone: 65536
    // would narrow to 0 and look like a valid font. The tests run left to right, so the driver is
    // asked only about a zone that passed them all; an id of 99 bytes passes, 100 does not.
    if (font >= 0 && font <= 3 && !zone.id.empty() && zone.id.size() < 100 &&
        so.link().AddOcrZone(zone).ok()) {
      rc = opos::OPOS_SUCCESS;
    }
    // Set here for both callers, success or not, so they need only return the code.
    so.SetResultCode(rc);
    return rc;
  }
  static pc::HRESULT OCRZoneAdd(Self& so, pc::DispArgs& args, pc::Variant* result) {
    return Rc(AddZone(so, args, I4(args, 0), 1), result);
  }
  static pc::HRESULT OCRAZoneAdd(Self& so, pc::DispArgs& args, pc::Variant* result) {
    // The font is fixed at 0 and the id is the first argument; otherwise this is the same path as
    // OCRZoneAdd.
    return Rc(AddZone(so, args, 0, 0), result);
  }
  // OCRZoneClear(ZoneID): an empty id clears every zone; 111 when the driver could not.
  static pc::HRESULT OCRZoneClear(Self& so, pc::DispArgs& args, pc::Variant* result) {
    pc::Bstr id;
    (void)args.Text(0, &id);
    const std::int32_t rc = so.link().ClearOcrZone(id.ToAnsi()).ok() ? opos::OPOS_SUCCESS
                                                                      : opos::OPOS_E_FAILURE;
    so.SetResultCode(rc);
    return Rc(rc, result);
  }
  // A member whose work is a step of the device worker's document loop, not in this build.
  // The endorser's cartridge: 0 when the scanner did it, 111 when it did not (the driver's
  // answer is a yes or no; a no must not read as the OPOS success it would be as a number).
  static pc::HRESULT Endorser(Self& so, pc::Variant* result,
                              const std::function<kj::base::Status(ScannerLink&)>& step) {
    // The check comes before the step, so neither endorser action reaches the scanner while the
    // device is disabled. The step is passed in as a function, which keeps the check and the
    // result handling in one place for both members.
    if (Disabled(so, result)) return pc::S_OK;
    const std::int32_t rc = step(so.link()).ok() ? opos::OPOS_SUCCESS : opos::OPOS_E_FAILURE;
    so.SetResultCode(rc);
    return Rc(rc, result);
  }
  static pc::HRESULT PurgeEndorserCartridge(Self& so, pc::DispArgs& args, pc::Variant* result) {
    const std::int32_t level = I4(args, 0);
    return Endorser(so, result, [level](ScannerLink& l) { return l.EndorserPurgeCartridge(level); });
  }
  static pc::HRESULT ResetEndorserInkLevel(Self& so, pc::DispArgs&, pc::Variant* result) {
    return Endorser(so, result, [](ScannerLink& l) { return l.EndorserResetInkLevel(); });
  }
  // CanDoEx: the driver's capability flags of the set (0 while disabled, ResultCode 106).
  static pc::HRESULT CanDoEx(Self& so, pc::DispArgs& args, pc::Variant* result) {
    // As in CanDo, the shared refusal would be misleading: 106 is 64 + 32 + 8 + 2, and a caller
    // testing flags would find four of them set. Zero flags are returned instead.
    if (!so.DeviceEnabled()) {
      so.SetResultCode(opos::OPOS_E_ILLEGAL);
      *result = pc::Variant::I4(0);
      return pc::S_OK;
    }
    *result = pc::Variant::I4(so.link().CapabilityFlags(I4(args, 0)));
    so.SetResultCode(opos::OPOS_SUCCESS);
    return pc::S_OK;
  }
};

pc::InterfaceIdentity CDAZIDUZDevice::TypeIdentity() const { return InterfaceIn(KVXSOTypeLibrary()); }

// The library is a parameter so that the same identity can be made with it, for the running
// object, and without it, while the library is still being built.
pc::InterfaceIdentity CDAZIDUZDevice::InterfaceIn(std::shared_ptr<const pc::LibraryDescription> library) {
  return {IID_IDAZIDUZ_SCANWRAP, "IDAZIDUZ_SCANWRAP", std::move(library), {}};
}

std::shared_ptr<const pc::LibraryDescription> KVXSOTypeLibrary() {
  // Built on first use and then shared. Initialisation of a local static is thread-safe, so two
  // threads asking at once get the same library.
  static const std::shared_ptr<const pc::LibraryDescription> library = [] {
    auto l = std::make_shared<pc::LibraryDescription>();
    l->libid = LIBID_KVXSOLib;
    l->name = "KVXSOLib";
    l->doc = "KVXSO 6.6 Type Library";
    // The rows come from the dispatch table itself, so the type description and the calls that are
    // really served cannot drift apart.
    const std::vector<pc::DispRowView> rows = pc::DispRowsOf<CDAZIDUZDevice>(CDAZIDUZDevice::DispTable());
    // Null is needed here. TypeIdentity() would call KVXSOTypeLibrary again while its static is
    // still being initialised, and a library holding a shared pointer to itself would never be
    // freed.
    l->types.push_back(pc::DescribeInterface(CDAZIDUZDevice::InterfaceIn(nullptr), rows));
    l->types.push_back(pc::DescribeCoclass(CLSID_DAZIDUZ, "DAZIDUZ", "DAZIDUZ Class",
                                           {{"IDAZIDUZ_SCANWRAP", IID_IDAZIDUZ_SCANWRAP,
                                             pc::IMPLTYPEFLAG_FDEFAULT}}));
    return l;
  }();
  return library;
}

// A row gives name, dispatch id, kind, argument count, function and parameter text. The count
// leaves out the return value: OpenService lists four parameters but has 3. Clients may have bound
// to the ids, so existing ones must stay; 47 is unused. Some functions serve two rows, such as
// CloseService for 2 and 35, ClaimDevice for 3 and 36, and OCRZoneClear for 27 and 31, so a change
// to one affects both names.
std::span<const pc::DispMember<CDAZIDUZDevice>> CDAZIDUZDevice::DispTable() {
  using M = DaziduzMembers;
  // Every row is a method. OPOS properties have no rows of their own; they are reached by index
  // through the Get and Set property members.
  constexpr std::uint16_t kMethod = pc::DISPATCH_METHOD;
  // Each row's parameters as IDAZIDUZ_SCANWRAP declares them; "pRC" is the OPOS result code.
  static constexpr pc::DispMember<CDAZIDUZDevice> kTable[] = {
      {"OpenService", 1, kMethod, 3, &M::OpenService,
       "[in] BSTR DeviceClass, [in] BSTR DeviceName, [in] IDispatch* pDispatch, "
       "[out, retval] long* pRC"},
      {"CloseService", 2, kMethod, 0, &M::CloseService, "[out, retval] long* pRC"},
      {"ClaimDevice", 3, kMethod, 1, &M::ClaimDevice, "[in] long Timeout, [out, retval] long* pRC"},
      {"ClearInput", 4, kMethod, 0, &M::ClearInput, "[out, retval] long* pRC"},
      {"ClearOutput", 5, kMethod, 0, &M::ClearOutput, "[out, retval] long* pRC"},
      {"ReleaseDevice", 6, kMethod, 0, &M::ReleaseDevice, "[out, retval] long* pRC"},
      {"GetPropertyNumber", 7, kMethod, 1, &M::GetPropertyNumber,
       "[in] long PropIndex, [out, retval] long* pRC"},
      {"GetPropertyString", 8, kMethod, 1, &M::GetPropertyString,
       "[in] long PropIndex, [out, retval] BSTR* pData"},
      {"SetPropertyNumber", 9, kMethod, 2, &M::SetPropertyNumber,
       "[in] long PropIndex, [in] long Data"},
      {"SetPropertyString", 10, kMethod, 2, &M::SetPropertyString,
       "[in] long PropIndex, [in] BSTR Data"},
      {"CheckHealth", 11, kMethod, 1, &M::CheckHealth, "[in] long Level, [out, retval] long* pRC"},
      {"COFreezeEvents", 12, kMethod, 1, &M::COFreezeEvents,
       "[in] VARIANT_BOOL Freeze, [out, retval] long* pRC"},
      {"DirectIO", 13, kMethod, 3, &M::DirectIO,
       "[in] long Command, [in, out] long* pData, [in, out] BSTR* pString, "
       "[out, retval] long* pRC"},
      {"FtpImageUpload", 14, kMethod, 3, &M::FtpImageUpload,
       "[in] long SessionDescriptor, [in] VARIANT_BOOL ByBatch, [in] short SendOption, "
       "[out, retval] long* pRC"},
      {"BeginInsertion", 15, kMethod, 1, &M::BeginInsertion,
       "[in] long Timeout, [out, retval] long* pRC"},
      {"BeginRemoval", 16, kMethod, 1, &M::BeginRemoval,
       "[in] long Timeout, [out, retval] long* pRC"},
      {"EndInsertion", 17, kMethod, 0, &M::EndInsertion, "[out, retval] long* pRC"},
      {"EndRemoval", 18, kMethod, 0, &M::EndRemoval, "[out, retval] long* pRC"},
      {"SaveImage", 19, kMethod, 1, &M::SaveImage, "[in] long Block, [out, retval] long* pRC"},
      {"GetImage", 20, kMethod, 2, &M::GetImage,
       "[in] long Block, [in] VARIANT_BOOL HeaderOnly, [out, retval] long* pRC"},
      {"GetStoredImage", 21, kMethod, 3, &M::GetStoredImage,
       "[in] long Block, [in] BSTR ImageID, [in] VARIANT_BOOL HeaderOnly, "
       "[out, retval] long* pRC"},
      {"DeleteStoredImage", 22, kMethod, 2, &M::DeleteStoredImage,
       "[in] long Block, [in] BSTR ImageID, [out, retval] long* pRC"},
      {"ScannerPrint", 23, kMethod, 2, &M::ScannerPrint,
       "[in] VARIANT pvBuffer, [in] long nBufferSz, [out, retval] long* pRC"},
      {"GetVConfig", 24, kMethod, 4, &M::GetVConfig,
       "[in] long CfgItem, [in] long CfgDirective, [in] long CfgOption, "
       "[in, out] VARIANT* pVal, [out, retval] long* pRC"},
      {"SetVConfig", 25, kMethod, 4, &M::SetVConfig,
       "[in] long CfgItem, [in] long CfgDirective, [in] long CfgOption, [in] VARIANT newVal, "
       "[out, retval] long* pRC"},
      {"OCRAZoneAdd", 26, kMethod, 7, &M::OCRAZoneAdd,
       "[in] BSTR ZoneID, [in] short x, [in] short y, [in] short w, [in] short h, "
       "[in] short Orientation, [in] long StoreInTiff, [out, retval] long* pRC"},
      {"OCRAZoneClear", 27, kMethod, 1, &M::OCRZoneClear,
       "[in] BSTR ZoneID, [out, retval] long* pRC"},
      {"GetConfiguration", 28, kMethod, 4, &M::GetConfigurationMember,
       "[in] long CfgItem, [in] long CfgDirective, [out] BSTR* pCfgString, "
       "[in, out] long* pCfgBytes, [out, retval] long* pRC"},
      {"SetConfiguration", 29, kMethod, 4, &M::SetConfigurationMember,
       "[in] long CfgItem, [in] long CfgDirective, [in] BSTR CfgString, [in] long CfgBytes, "
       "[out, retval] long* pRC"},
      {"OCRZoneAdd", 30, kMethod, 8, &M::OCRZoneAdd,
       "[in] short OCRType, [in] BSTR ZoneID, [in] short x, [in] short y, [in] short w, "
       "[in] short h, [in] short Orientation, [in] long StoreInTiff, [out, retval] long* pRC"},
      {"OCRZoneClear", 31, kMethod, 1, &M::OCRZoneClear,
       "[in] BSTR ZoneID, [out, retval] long* pRC"},
      {"PortCRead", 32, kMethod, 2, &M::PortCRead,
       "[out] VARIANT* pv, [in] short Count, [out, retval] long* pRC"},
      {"PortCWrite", 33, kMethod, 2, &M::ScannerPrint,
       "[in] VARIANT v, [in] long nBufferSz, [out, retval] long* pRC"},
      {"PortCData", 34, kMethod, 1, &M::PortCData, "[out] VARIANT* pv, [out, retval] long* pRC"},
      {"Close", 35, kMethod, 0, &M::CloseService, "[out, retval] long* pRC"},
      {"Claim", 36, kMethod, 1, &M::ClaimDevice, "[in] long Timeout, [out, retval] long* pRC"},
      {"FRANKRegionOverride", 37, kMethod, 2, &M::FRANKRegionOverride,
       "[in] short Offset, [in] short Length, [out, retval] long* pRC"},
      {"PortCWriteRead", 38, kMethod, 3, &M::PortCWriteRead,
       "[in] VARIANT v, [in] long Wait, [in] long ReadCount, [out, retval] long* pRC"},
      {"VtcUpdate", 39, kMethod, 4, &M::VtcUpdate,
       "[in] BSTR TerminalModel, [in] BSTR TerminalID, [in] BSTR ApplicationID, "
       "[in] BSTR ModemPhonenumber, [out, retval] long* pRC"},
      {"VtcUpdateAbort", 40, kMethod, 0, &M::VtcUpdateAbort, "[out, retval] long* pRC"},
      {"RcpUpdate", 41, kMethod, 1, &M::RcpUpdate, "[in] BSTR Rcp, [out, retval] long* pRC"},
      {"RcpUpdateAbort", 42, kMethod, 0, &M::RcpUpdateAbort, "[out, retval] long* pRC"},
      {"GenerateIRN", 43, kMethod, 0, &M::GenerateIRN, "[out, retval] long* pRC"},
      {"CanDo", 44, kMethod, 1, &M::CanDo,
       "[in] long nCapability, [out, retval] VARIANT_BOOL* bResult"},
      {"PurgeEndorserCartridge", 45, kMethod, 1, &M::PurgeEndorserCartridge,
       "[in] long purgelevel, [out, retval] long* pRC"},
      {"ResetEndorserInkLevel", 46, kMethod, 0, &M::ResetEndorserInkLevel,
       "[out, retval] long* pRC"},
      {"SuspendDoubleFeedDetection", 48, kMethod, 0, &M::SuspendDoubleFeedDetection},
      {"GetHandleWarningAsError", 49, kMethod, 2, &M::GetHandleWarningAsError,
       "[in] long WarningNumber, [out] VARIANT_BOOL* pVal, [out, retval] long* pRC"},
      {"SetHandleWarningAsError", 50, kMethod, 2, &M::SetHandleWarningAsError,
       "[in] long WarningNumber, [in] VARIANT_BOOL TreatAsError, [out, retval] long* pRC"},
      {"SetVirtualEndorsementZone", 51, kMethod, 5, &M::SetVirtualEndorsementZone,
       "[in] long DocEdge, [in] long x, [in] long y, [in] long cx, [in] long cy, "
       "[out, retval] long* pbSuccess"},
      {"GetVirtualEndorsementZone", 52, kMethod, 5, &M::GetVirtualEndorsementZone,
       "[out] long* pDocEdge, [out] long* px, [out] long* py, [out] long* pcx, "
       "[out] long* pcy, [out, retval] long* pbSuccess"},
      {"CanDoEx", 53, kMethod, 1, &M::CanDoEx,
       "[in] long nCapability, [out, retval] long* bResult"},
  };
  // The table has static storage, so the span stays valid after the return.
  return kTable;
}

// The connection is created first because it owns the link, and the other parts are all given a
// reference to that link. They must not use it once the connection is gone.
CDAZIDUZDevice::CDAZIDUZDevice(std::unique_ptr<ScannerLink> link)
    : connection_(std::make_unique<ScannerConnection>(*this, std::move(link))) {
  ScannerLink& l = connection_->link();
  document_ = std::make_unique<DocumentFlow>(*this, l);
  images_ = std::make_unique<ImageTransfer>(*this, l);
  properties_ = std::make_unique<DeviceProperties>(*this, l);
  commands_ = std::make_unique<DeviceCommands>(*this, l);
  firmware_ = std::make_unique<FirmwareUpdater>(*this, l);
  // This reset also goes to properties_, so it cannot move above the creation of that part. The
  // two texts come after it so that the reset cannot overwrite them; the service object's
  // description is replaced again when a configuration is read.
  ResetOnClose();
  SetText(opos::PIDX_ServiceObjectDescription, u"KVX OPOS Scanner, North American Version");
  SetText(opos::PIDX_DeviceDescription, u"KVX Tarn####i Series Scanner");
}

// The order matters. The flag goes up first, so that no one takes a new reference during the
// teardown; then the device is closed, the firmware update is aborted, and only then joined, since
// joining first could wait for the whole update. The destructor calls this too, so the steps must
// stand being run a second time.
void CDAZIDUZDevice::FinalRelease() {
  destroying_ = true;
  // The status is dropped because the object is going away and there is no caller left to act on
  // it.
  if (State() != opos::OPOS_S_CLOSED) (void)CloseService();
  OnRelease();
  firmware_->Join();
  Shutdown();
}

// Everything that runs on threads has stopped in FinalRelease; this only makes sure of it.
CDAZIDUZDevice::~CDAZIDUZDevice() { FinalRelease(); }

// False means that no reference was taken, so LetGoOfSelf must not be called. Once destruction has
// begun a new reference could not keep the object alive, and releasing it would start the teardown
// again. Each true has to be matched by one LetGoOfSelf.
bool CDAZIDUZDevice::HoldSelf() {
  if (destroying_) return false;
  static_cast<IDAZIDUZ_SCANWRAP*>(this)->AddRef();
  return true;
}

// This may be the last reference, in which case the device is destroyed inside the call. The
// caller must not touch it afterwards.
void CDAZIDUZDevice::LetGoOfSelf() { static_cast<IDAZIDUZ_SCANWRAP*>(this)->Release(); }

ScannerLink& CDAZIDUZDevice::link() { return connection_->link(); }

bool CDAZIDUZDevice::FirmwareUpdateRunning() const { return firmware_->Running(); }

// Shared by the release hook, by RcpUpdateAbort and by the teardown. It does not join the update's
// thread; FinalRelease does that in a separate step.
void CDAZIDUZDevice::OnRelease() { firmware_->Abort(); }

void* CDAZIDUZDevice::FindInterface(const pc::Guid& iid) {
  // COM requires that asking for IUnknown gives the same pointer every time, so it is tied to one
  // base. The casts matter because the result is a void pointer: ISupportErrorInfo is a different
  // base with its own address, and a plain `this` could point at the wrong method table.
  if (iid == pc::IID_IUnknown || iid == pc::IID_IDispatch || iid == IID_IDAZIDUZ_SCANWRAP) {
    return static_cast<IDAZIDUZ_SCANWRAP*>(this);
  }
  if (iid == pc::IID_ISupportErrorInfo) return static_cast<pc::ISupportErrorInfo*>(this);
  return nullptr;
}

pc::HRESULT CDAZIDUZDevice::InterfaceSupportsErrorInfo(const pc::Guid& iid) {
  // S_FALSE is a success code meaning no, so a client has to compare with S_OK and not merely test
  // for failure.
  return iid == IID_IDAZIDUZ_SCANWRAP ? pc::S_OK : pc::S_FALSE;
}

bool CDAZIDUZDevice::ReadConfiguration(std::string_view device_class,
                                       std::string_view device_name) {
  // On failure the reason goes to the trace, and the description, the version and the link's retry
  // settings stay as they were.
  if (Status s = ReadDeviceConfig(device_class, device_name, config()); !s.ok()) {
    ErrorUtils::Trace("ReadConfiguration: %s", s.ToString().c_str());
    return false;
  }
  SetText(opos::PIDX_ServiceObjectDescription, Wide(config().Description));
  SetServiceObjectVersion(VersionNumber(config().Version));
  // The link does not read the configuration itself; the retry values take effect only by being
  // pushed into it here.
  link().SetRetries(static_cast<std::int32_t>(config().CmdRetries),
                    static_cast<std::int32_t>(config().MsgThrottle),
                    static_cast<std::int32_t>(config().ComMsgRetryInterval));
  return true;
}

void CDAZIDUZDevice::PrepareConnection(std::int32_t code) {
  // Service mode is tested first and overrides the code: the serial settings are applied whatever
  // `code` says, and no USB detection is tried.
  if (link().InServiceMode()) {
    UseSerialSettings(config());
    return;
  }
  // For -2 the link is only reset, without choosing the connection again. Of the remaining codes
  // only 0 goes on to that choice; others leave everything as it is.
  if (code == -2) {
    link().ResetConnection();
    return;
  }
  if (code != 0) return;
  // Type 1 asks for USB, any other value means serial. A missing USB driver does not fall back to
  // serial; it ends the enable.
  if (config().DefaultConnectionType == 1) {
    if (DetectUsbDriver(config())) return;
    // OPOS_E_EXTENDED tells the application to look at the extended code, so both are set. That
    // has to happen before the throw, which leaves this function at once.
    SetResultCode(opos::OPOS_E_EXTENDED);
    SetResultCodeExtended(kUsbConfigurationFailed);
    throw EnableJump{kUsbConfigurationFailed};
  }
  UseSerialSettings(config());
}

// This hook and the three after it pass the index straight to the properties part. A read returns
// its status unchanged; the setters return nothing, so a refused value is not reported through
// them.
kj::base::StatusOr<std::int32_t> CDAZIDUZDevice::GetPropertyNumberEx(std::int32_t index) {
  return properties_->GetNumber(index);
}

void CDAZIDUZDevice::SetPropertyNumberEx(std::int32_t index, std::int32_t value) {
  properties_->SetNumber(index, value);
}

kj::base::StatusOr<std::u16string> CDAZIDUZDevice::GetPropertyStringEx(std::int32_t index) {
  return properties_->GetString(index);
}

void CDAZIDUZDevice::SetPropertyStringEx(std::int32_t index, std::u16string_view value) {
  properties_->SetString(index, value);
}

// The common part is reset first and the device's own properties second, so where both set the
// same value the device's one stands. The constructor runs this as well, to give a new object the
// state of a closed one.
void CDAZIDUZDevice::ResetOnClose() {
  CGENOPOS::ResetOnClose();
  properties_->ResetOnClose();
}

namespace {

class DaziduzFactory : public pc::ClassFactory<CDAZIDUZDevice>, public IDAZIDUZVersion {
 public:
  void* FindInterface(const pc::Guid& iid) {
    // The version interface is answered here and the rest is left to the general factory, so a
    // client can ask for the version without creating a device.
    if (iid == IID_IDAZIDUZVersion) return static_cast<IDAZIDUZVersion*>(this);
    return pc::ClassFactory<CDAZIDUZDevice>::FindInterface(iid);
  }
  // The service object in the field reaches the scanner through the driver proxy.
  pc::HRESULT CreateInstance(pc::IUnknown* outer, const pc::Guid& iid, void** out) override {
    if (out == nullptr) return pc::E_POINTER;
    *out = nullptr;
    // The object cannot be made part of an outer one, and COM has its own code for that refusal.
    // `out` has already been set to null by then, as callers expect after a failure.
    if (outer != nullptr) return pc::CLASS_E_NOAGGREGATION;
    pc::ComPtr<pc::ComObject<CDAZIDUZDevice>> object =
        pc::ComObject<CDAZIDUZDevice>::Create(MakeProxyScannerLink());
    if (!object) return pc::E_OUTOFMEMORY;
    // QueryInterface adds the caller's reference, and the local pointer gives up its own on
    // return. If the interface is not supported, that was the only reference and the new object
    // goes away again.
    return object->QueryInterface(iid, out);
  }
  pc::HRESULT GetFileVersion(pc::Bstr* out) override {
    if (out == nullptr) return pc::E_POINTER;
    char text[101];
    // Four numbers of at most 11 characters, three dots and the terminator make 48 bytes, so the
    // text is never cut by the buffer.
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", kFileVersion[0], kFileVersion[1],
                  kFileVersion[2], kFileVersion[3]);
    *out = pc::Bstr::FromUtf8(text);
    return pc::S_OK;
  }
  pc::HRESULT GetOtherVersion(pc::Bstr* out) override {
    if (out == nullptr) return pc::E_POINTER;
    *out = pc::Bstr(u"N/A");
    return pc::S_OK;
  }
};

}  // namespace

pc::HRESULT GetDaziduzClassObject(const pc::Guid& iid, void** out) {
  if (out == nullptr) return pc::E_POINTER;
  *out = nullptr;
  // One class object for the module's life.
  static pc::ComPtr<pc::ComObject<DaziduzFactory>> factory = pc::ComObject<DaziduzFactory>::Create();
  if (!factory) return pc::E_OUTOFMEMORY;
  // The caller gets a reference of its own while the static keeps another, so a client that
  // releases the factory does not destroy it for the next one.
  return factory->QueryInterface(iid, out);
}

}  // namespace KVXSO
