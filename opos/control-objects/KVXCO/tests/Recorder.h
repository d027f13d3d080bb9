// Test support: a service object that records every call the control object makes (member name,
// each argument's kind and value, in the order received) and answers from a script; an event
// sink standing in for the application; and a fixture that registers the recorder under a
// ProgID and an OPOS device key of a registry of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KVXCO/DAZIDUZ.h"
#include "OposCommon/OposConstants.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "platform/com/dispatch.h"
#include "platform/win/known_folders.h"
#include "platform/win/message_queue.h"
#include "platform/win/registry.h"
#include "platform/win/testing/wait_for.h"

namespace KVXCO::testing {

namespace pc = platform::com;
namespace win = platform::win;

// "I4:5", "I2:-1", "BOOL:-1", "BSTR:Z1", "I4&:7", "BSTR&:x", "VARIANT&", "BOOL&", "DISPATCH".
inline std::string Describe(const pc::Variant& v) {
  switch (v.vt()) {
    case pc::VT_EMPTY: return "EMPTY";
    case pc::VT_I2: return "I2:" + std::to_string(v.integer());
    case pc::VT_I4: return "I4:" + std::to_string(v.integer());
    case pc::VT_BOOL: return "BOOL:" + std::to_string(v.integer());
    case pc::VT_BSTR: return "BSTR:" + v.bstr().ToUtf8();
    case pc::VT_DISPATCH: return "DISPATCH";
    case pc::VT_ARRAY | pc::VT_UI1: return "ARRAY[" + std::to_string(v.array()->count()) + "]";
    case pc::VT_BYREF | pc::VT_I4:
      return "I4&:" + std::to_string(*static_cast<std::int32_t*>(v.byref()));
    case pc::VT_BYREF | pc::VT_BSTR:
      return "BSTR&:" + static_cast<pc::Bstr*>(v.byref())->ToUtf8();
    case pc::VT_BYREF | pc::VT_BOOL: return "BOOL&";
    case pc::VT_BYREF | pc::VT_VARIANT:
      return "VARIANT&:" + Describe(*static_cast<pc::Variant*>(v.byref()));
    default: return "VT" + std::to_string(v.vt());
  }
}

// The object's current reference count.
template <class T>
std::uint32_t RefCount(T* object) {
  object->AddRef();
  return object->Release();
}

struct RecorderOptions {
  pc::DISPID base = 100;                  // member i of `names` answers to base + i
  std::set<std::string> missing;          // names the object does not have
  bool claim_instead = false;             // "Claim"/"Release" in place of ClaimDevice/ReleaseDevice
  std::int32_t version = 1003000;         // ServiceObjectVersion (index 8)
  std::int32_t open_code = 0;             // what OpenService answers
  bool open_fails = false;                // OpenService's invocation fails
};

template <class F>
RecorderOptions Options(F set) {
  RecorderOptions o;
  set(o);
  return o;
}

class RecordingServiceObject : public pc::IDispatch {
 public:
  explicit RecordingServiceObject(RecorderOptions options) : options_(std::move(options)) {
    for (std::string_view name : kEntryNames) {
      std::string n(name);
      if (options_.claim_instead && n == "ClaimDevice") n = "Claim";
      if (options_.claim_instead && n == "ReleaseDevice") n = "Release";
      if (!options_.missing.count(n)) names_.push_back(n);
    }
  }
  virtual ~RecordingServiceObject() = default;

  void* FindInterface(const pc::Guid& iid) {
    if (iid == pc::IID_IUnknown || iid == pc::IID_IDispatch) return static_cast<pc::IDispatch*>(this);
    return nullptr;
  }
  pc::HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    *count = 0;
    return pc::S_OK;
  }
  pc::HRESULT GetIDsOfNames(const pc::Guid&, std::span<const std::u16string> names, std::uint32_t,
                            pc::DISPID* ids) override {
    ids[0] = pc::DISPID_UNKNOWN;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (pc::dispatch_internal::NameEquals(names[0], names_[i].c_str())) {
        ids[0] = options_.base + static_cast<pc::DISPID>(i);
        return pc::S_OK;
      }
    }
    return pc::DISP_E_UNKNOWNNAME;
  }
  pc::HRESULT Invoke(pc::DISPID id, const pc::Guid&, std::uint32_t, std::uint16_t,
                     pc::DispParams* params, pc::Variant* result, pc::ExcepInfo*,
                     std::uint32_t*) override {
    const std::int64_t i = id - options_.base;
    if (i < 0 || i >= static_cast<std::int64_t>(names_.size())) return pc::DISP_E_MEMBERNOTFOUND;
    const std::string& name = names_[static_cast<std::size_t>(i)];
    pc::DispArgs args(*params);
    std::string text = name + "(";
    for (std::size_t a = 0; a < args.size(); ++a) text += (a ? "," : "") + Describe(args[a]);
    text += ")";
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(text);
    }
    if (failing.count(name) || (name == "OpenService" && options_.open_fails)) {
      return pc::E_NOTIMPL;
    }
    if (name == "OpenService" && options_.open_code != 0) {
      *result = pc::Variant::I4(options_.open_code);
      return pc::S_OK;
    }
    return Answer(name, args, result);
  }

  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(calls_, {});
  }

  // The script: numbers (else the index itself) and texts (else "T<index>") by property
  // index, result codes by member, members that fail.
  std::map<std::int32_t, std::int32_t> numbers;
  std::map<std::int32_t, std::string> texts;
  std::map<std::string, std::int32_t> codes;
  std::set<std::string> failing;
  pc::ComPtr<pc::IDispatch> control;  // given to OpenService, let go at CloseService

 private:
  pc::HRESULT Answer(const std::string& name, pc::DispArgs& args, pc::Variant* result) {
    std::int32_t index = 0;
    if (name == "GetPropertyNumber") {
      (void)args.I4(0, &index);
      if (index == opos::PIDX_ServiceObjectVersion) {
        *result = pc::Variant::I4(options_.version);
      } else {
        *result = pc::Variant::I4(numbers.count(index) ? numbers[index] : index);
      }
      return pc::S_OK;
    }
    if (name == "GetPropertyString") {
      (void)args.I4(0, &index);
      *result = pc::Variant::Utf8(texts.count(index) ? texts[index] : "T" + std::to_string(index));
      return pc::S_OK;
    }
    if (name == "SetPropertyNumber" || name == "SetPropertyString") return pc::S_OK;
    if (name == "OpenService") control = pc::ComPtr<pc::IDispatch>(args[2].dispatch());
    if (name == "CloseService") control.Reset();
    if (name == "GetHandleWarningAsError") {
      *static_cast<pc::VARIANT_BOOL*>(args[1].byref()) = pc::VARIANT_TRUE;
    }
    if (name == "GetVConfig") *static_cast<pc::Variant*>(args[3].byref()) = pc::Variant::I4(77);
    if (name == "PortCData") *static_cast<pc::Variant*>(args[0].byref()) = pc::Variant::Utf8("PC");
    if (name == "GetVirtualEndorsementZone") {
      for (std::size_t a = 0; a < 5; ++a) *static_cast<std::int32_t*>(args[a].byref()) = 10 + a;
    }
    if (name == "DirectIO") *static_cast<std::int32_t*>(args[1].byref()) = 99;
    if (name == "CanDo") {
      *result = pc::Variant::Bool(true);
      return pc::S_OK;
    }
    if (name == "CanDoEx") {
      *result = pc::Variant::I4(9);
      return pc::S_OK;
    }
    *result = pc::Variant::I4(codes.count(name) ? codes[name] : 0);
    return pc::S_OK;
  }

  RecorderOptions options_;
  std::vector<std::string> names_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// The application's sink of _IDAZIDUZEvents: each event with the thread it came on; DirectIO and
// Error events write answers back through their by-reference arguments.
class EventSink : public pc::DispatchImpl<EventSink> {
 public:
  virtual ~EventSink() = default;
  void* FindInterface(const pc::Guid& iid) {
    if (iid == pc::IID_IUnknown || iid == pc::IID_IDispatch || iid == DIID__IDAZIDUZEvents) {
      return static_cast<pc::IDispatch*>(this);
    }
    return nullptr;
  }
  static std::span<const pc::DispMember<EventSink>> DispTable() {
    static const pc::DispMember<EventSink> kTable[] = {
        {"DataEvent", DISPID_DataEvent, pc::DISPATCH_METHOD, 1, &One<DISPID_DataEvent>},
        {"DirectIOEvent", DISPID_DirectIOEvent, pc::DISPATCH_METHOD, 3, &DirectIO},
        {"ErrorEvent", DISPID_ErrorEvent, pc::DISPATCH_METHOD, 4, &Error},
        {"OutputCompleteEvent", DISPID_OutputCompleteEvent, pc::DISPATCH_METHOD, 1,
         &One<DISPID_OutputCompleteEvent>},
        {"StatusUpdateEvent", DISPID_StatusUpdateEvent, pc::DISPATCH_METHOD, 1,
         &One<DISPID_StatusUpdateEvent>},
    };
    return kTable;
  }
  struct Event {
    std::string text;  // "1(I4:3)": dispid and arguments
    std::thread::id thread;
  };
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Event& e : events()) out.push_back(e.text);
    return out;
  }
  std::function<void(const std::string&)> on_event;

 private:
  void Add(pc::DispArgs& args, int dispid) {
    std::string text = std::to_string(dispid) + "(";
    for (std::size_t a = 0; a < args.size(); ++a) text += (a ? "," : "") + Describe(args[a]);
    text += ")";
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back({text, std::this_thread::get_id()});
    }
    if (on_event) on_event(text);
  }
  template <int kDispId>
  static pc::HRESULT One(EventSink& self, pc::DispArgs& args, pc::Variant*) {
    self.Add(args, kDispId);
    return pc::S_OK;
  }
  static pc::HRESULT DirectIO(EventSink& self, pc::DispArgs& args, pc::Variant*) {
    self.Add(args, DISPID_DirectIOEvent);
    *static_cast<std::int32_t*>(args[1].byref()) = 42;
    *static_cast<pc::Bstr*>(args[2].byref()) = pc::Bstr(u"back");
    return pc::S_OK;
  }
  static pc::HRESULT Error(EventSink& self, pc::DispArgs& args, pc::Variant*) {
    self.Add(args, DISPID_ErrorEvent);
    *static_cast<std::int32_t*>(args[3].byref()) = opos::OPOS_ER_CLEAR;
    return pc::S_OK;
  }

  std::mutex mu_;
  std::vector<Event> events_;
};

// An application's sink advised on a control object's events (unadvised at the end), with the
// data events it got ("1(I4:0)", ...) and a pump of the creating thread's queue until enough came.
class AdvisedSink {
 public:
  explicit AdvisedSink(pc::IDispatch* control) : sink_(pc::ComObject<EventSink>::Create()) {
    pc::ComPtr<pc::IConnectionPointContainer> container;
    if (control == nullptr ||
        control->QueryInterface(pc::IID_IConnectionPointContainer, container.put_void()) !=
            pc::S_OK ||
        container->FindConnectionPoint(DIID__IDAZIDUZEvents, point_.put()) != pc::S_OK ||
        point_->Advise(static_cast<pc::IDispatch*>(sink_.get()), &cookie_) != pc::S_OK) {
      point_.Reset();
    }
  }
  ~AdvisedSink() {
    if (point_) (void)point_->Unadvise(cookie_);
  }
  AdvisedSink(const AdvisedSink&) = delete;
  AdvisedSink& operator=(const AdvisedSink&) = delete;

  bool advised() const { return static_cast<bool>(point_); }
  EventSink& sink() { return *sink_.get(); }
  std::vector<std::string> DataEvents() {
    std::vector<std::string> out;
    for (const std::string& text : sink_->texts()) {
      if (text.rfind("1(", 0) == 0) out.push_back(text);
    }
    return out;
  }
  // Pumps this thread's queue (the events come on the thread that made the control object)
  // until `count` data events came; false at the hang guard.
  bool PumpUntilDataEvents(std::size_t count) {
    return platform::win::testing::PumpFor([&] { return DataEvents().size() >= count; });
  }

 private:
  pc::ComPtr<pc::ComObject<EventSink>> sink_;
  pc::ComPtr<pc::IConnectionPoint> point_;
  std::uint32_t cookie_ = 0;
};

// The application's side: members of the control object by name.
class Application {
 public:
  explicit Application(pc::IDispatch* co) : co_(co) {}
  pc::Variant Get(std::string_view name, std::vector<pc::Variant> args = {},
                  pc::HRESULT* hr_out = nullptr) {
    pc::Variant result;
    const pc::HRESULT hr =
        pc::InvokeByName(co_, name, pc::DISPATCH_PROPERTYGET, std::move(args), &result);
    if (hr_out) *hr_out = hr;
    return result;
  }
  pc::HRESULT Put(std::string_view name, std::vector<pc::Variant> args) {
    pc::Variant result;
    return pc::InvokeByName(co_, name, pc::DISPATCH_PROPERTYPUT, std::move(args), &result);
  }
  pc::Variant Call(std::string_view name, std::vector<pc::Variant> args = {},
                   pc::HRESULT* hr_out = nullptr) {
    pc::Variant result;
    const pc::HRESULT hr = pc::InvokeByName(co_, name, pc::DISPATCH_METHOD, std::move(args), &result);
    if (hr_out) *hr_out = hr;
    return result;
  }
  std::int32_t Rc(std::string_view name, std::vector<pc::Variant> args = {}) {
    std::int32_t rc = -12345;
    (void)Call(name, std::move(args)).ToI4(&rc);
    return rc;
  }
  std::int32_t Number(std::string_view name) {
    std::int32_t v = -12345;
    (void)Get(name).ToI4(&v);
    return v;
  }

 private:
  pc::IDispatch* co_;
};

// Registers recorders under ProgIDs of the test's own and OPOS device keys naming them.
class RecorderFixture : public ::testing::Test {
 protected:
  static constexpr const char* kProgId = "KJTest.RecordingSO";

  void TearDown() override {
    for (std::uint32_t cookie : cookies_) (void)pc::CoRevokeClassObject(cookie);
  }

  // A class of recorders with these options under `prog_id`; the objects it makes land in
  // `made`.
  void RegisterRecorder(const std::string& prog_id, RecorderOptions options,
                        std::uint8_t clsid_tag = 1) {
    pc::Guid clsid = pc::MakeGuid("{5A1E0000-0000-4000-8000-000000000000}");
    clsid.data4[7] = clsid_tag;
    pc::ServerRegistration r;
    r.clsid = clsid;
    r.description = "recorder";
    r.prog_id = prog_id;
    r.version_independent_prog_id = prog_id + ".X";
    r.inproc_server = "/nonexistent/recorder.so";
    ASSERT_TRUE(pc::RegisterServer(r).ok());
    auto* maker = new Maker{this, std::move(options)};
    makers_.emplace_back(maker);
    auto factory = pc::ComObject<pc::FunctionClassFactory>::Create(&Make, maker);
    std::uint32_t cookie = 0;
    ASSERT_EQ(pc::CoRegisterClassObject(clsid, factory.get(), &cookie), pc::S_OK);
    cookies_.push_back(cookie);
  }

  static void DeviceKey(const std::string& name, const std::string& default_value) {
    auto key = win::RegKey::Create(win::Hive::kLocalMachine,
                                   std::string(opos::kOposRegistryRoot) + "\\MICR\\" + name);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key.value.SetString("", default_value), win::ERROR_SUCCESS);
  }

  pc::ComPtr<pc::ComObject<CDAZIDUZ>> NewControl() { return pc::ComObject<CDAZIDUZ>::Create(); }

  win::ScopedTempDataRoot root_;
  std::vector<pc::ComPtr<pc::ComObject<RecordingServiceObject>>> made;

 private:
  struct Maker {
    RecorderFixture* fixture;
    RecorderOptions options;
  };
  static pc::ComPtr<pc::IUnknown> Make(void* context) {
    auto* maker = static_cast<Maker*>(context);
    auto so = pc::ComObject<RecordingServiceObject>::Create(maker->options);
    maker->fixture->made.push_back(so);
    return pc::ComPtr<pc::IUnknown>(static_cast<pc::IDispatch*>(so.get()));
  }
  std::vector<std::unique_ptr<Maker>> makers_;
  std::vector<std::uint32_t> cookies_;
};

// A control object opened on a recorder registered as "DERODE"; closed again at the end.
class OpenedFixture : public RecorderFixture {
 protected:
  void SetUp() override {
    RegisterRecorder(kProgId, {});
    DeviceKey("DERODE", kProgId);
    co_ = NewControl();
    app_ = std::make_unique<Application>(co_.get());
    ASSERT_EQ(app_->Rc("Open", {pc::Variant::Utf8("DERODE")}), 0);
    so_ = made[0].get();
    so_->TakeCalls();
  }
  void TearDown() override {
    EXPECT_EQ(app_->Rc("Close"), 0);
    RecorderFixture::TearDown();
  }

  pc::ComPtr<pc::ComObject<CDAZIDUZ>> co_;
  std::unique_ptr<Application> app_;
  RecordingServiceObject* so_ = nullptr;
};

}  // namespace KVXCO::testing
