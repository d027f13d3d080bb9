// The control object in a container: what it says of itself, its persisted extent (and what a
// damaged stream does to it), in-place activation, its picture drawn and rendered, quick
// activation with the event and property-notify sources, and scripting trust.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Recorder.h"

namespace KVXCO::testing {
namespace {

using pc::Extent;
using pc::HRESULT;

// A container's property-notify sink: counts what it hears.
class NotifySink : public pc::IPropertyNotifySink {
 public:
  virtual ~NotifySink() = default;
  void* FindInterface(const pc::Guid& iid) {
    if (iid == pc::IID_IUnknown || iid == pc::IID_IPropertyNotifySink) {
      return static_cast<pc::IPropertyNotifySink*>(this);
    }
    return nullptr;
  }
  HRESULT OnChanged(std::int32_t) override { return pc::S_OK; }
  HRESULT OnRequestEdit(std::int32_t) override { return pc::S_OK; }
};

// A client site: a container object of no particular interface.
class Site : public pc::IUnknown {
 public:
  virtual ~Site() = default;
  void* FindInterface(const pc::Guid& iid) {
    return iid == pc::IID_IUnknown ? static_cast<pc::IUnknown*>(this) : nullptr;
  }
};

class ControlSideTest : public RecorderFixture {
 protected:
  void SetUp() override { co_ = NewControl(); }
  template <class I>
  pc::ComPtr<I> As() {
    pc::ComPtr<I> p = co_.As<I>();
    EXPECT_TRUE(p) << "no interface";
    return p;
  }
  Extent ExtentNow() {
    Extent e;
    EXPECT_EQ(As<pc::IOleObject>()->GetExtent(pc::DVASPECT_CONTENT, &e), pc::S_OK);
    return e;
  }

  pc::ComPtr<pc::ComObject<CDAZIDUZ>> co_;
};

// What the control answers the same way every time. The misc status and class ids are the
// control's registration; the rest is what a control without pages says.
TEST_F(ControlSideTest, FixedAnswers) {
  for (const pc::Guid& iid :
       {pc::IID_IPersist, pc::IID_IPersistStreamInit, pc::IID_IPersistStorage, pc::IID_IOleObject,
        pc::IID_IOleInPlaceObject, pc::IID_IViewObject, pc::IID_IViewObject2, pc::IID_IDataObject,
        pc::IID_IQuickActivate, pc::IID_ISpecifyPropertyPages, pc::IID_IProvideClassInfo,
        pc::IID_IProvideClassInfo2, pc::IID_IObjectSafety, pc::IID_IConnectionPointContainer,
        IID_IOleControl}) {
    pc::ComPtr<pc::IUnknown> p;
    EXPECT_EQ(co_->QueryInterface(iid, p.put_void()), pc::S_OK) << iid.ToString();
  }
  std::uint32_t status = 0;
  pc::Guid guid;
  std::uint64_t size = 0;
  std::vector<pc::Guid> pages{pc::IID_IUnknown};
  pc::ComPtr<pc::ITypeInfo> info;
  pc::Canvas canvas = pc::Canvas::Filled(4, 4, 0);
  std::vector<std::uint8_t> data;
  struct Case {
    const char* what;
    HRESULT got;
    HRESULT want;
  };
  const Case cases[] = {
      {"GetMiscStatus(content)", As<pc::IOleObject>()->GetMiscStatus(1, &status), pc::S_OK},
      {"GetUserClassID", As<pc::IOleObject>()->GetUserClassID(&guid), pc::S_OK},
      {"GetSizeMax", As<pc::IPersistStreamInit>()->GetSizeMax(&size), pc::S_OK},
      {"GetPages", As<pc::ISpecifyPropertyPages>()->GetPages(&pages), pc::S_OK},
      {"GetClassInfo", As<pc::IProvideClassInfo2>()->GetClassInfo(info.put()), pc::S_OK},
      {"GetGUID(other kind)", As<pc::IProvideClassInfo2>()->GetGUID(2, &guid), pc::E_INVALIDARG},
      {"Draw(icon aspect)", As<pc::IViewObject2>()->Draw(4, &canvas, {0, 0, 4, 4}),
       pc::DV_E_DVASPECT},
      {"QueryGetData(DIB)", As<pc::IDataObject>()->QueryGetData(pc::CF_DIB, 1), pc::S_OK},
      {"QueryGetData(text)", As<pc::IDataObject>()->QueryGetData(1, 1), pc::DV_E_FORMATETC},
      {"GetData(text)", As<pc::IDataObject>()->GetData(1, 1, &data), pc::DV_E_FORMATETC},
      {"SetExtent(icon aspect)", As<pc::IOleObject>()->SetExtent(4, {10, 10}), pc::DV_E_DVASPECT},
      {"SetExtent(too wide)", As<pc::IOleObject>()->SetExtent(1, {50001, 10}), pc::E_INVALIDARG},
      {"DoVerb(unknown positive)", As<pc::IOleObject>()->DoVerb(7, nullptr),
       pc::OLEOBJ_S_INVALIDVERB},
      {"SetObjectRects(not active)", As<pc::IOleInPlaceObject>()->SetObjectRects({}, {}),
       pc::OLE_E_NOTRUNNING},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(status, 132497u);
  ASSERT_EQ(As<pc::IOleObject>()->GetMiscStatus(2, &status), pc::S_OK);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(size, 12u);
  EXPECT_TRUE(pages.empty());
  ASSERT_EQ(As<pc::IPersistStorage>()->GetClassID(&guid), pc::S_OK);
  EXPECT_EQ(guid, CLSID_DAZIDUZ);
  ASSERT_EQ(As<pc::IProvideClassInfo2>()->GetGUID(pc::GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid),
            pc::S_OK);
  EXPECT_EQ(guid, DIID__IDAZIDUZEvents);
  // The picture is 16 pixels square: 423 HIMETRIC at 96 dpi, the extent of a new control.
  EXPECT_EQ(ExtentNow(), (Extent{423, 423}));
}

// The persisted state is the format version and the extent; a save clears the dirty flag, a
// load makes another control the same size. A storage keeps it in "Contents".
TEST_F(ControlSideTest, PersistsItsExtentToStreamAndStorage) {
  auto persist = As<pc::IPersistStreamInit>();
  ASSERT_EQ(persist->InitNew(), pc::S_OK);
  EXPECT_EQ(persist->IsDirty(), pc::S_FALSE);
  ASSERT_EQ(As<pc::IOleObject>()->SetExtent(pc::DVASPECT_CONTENT, {2540, 1270}), pc::S_OK);
  EXPECT_EQ(persist->IsDirty(), pc::S_OK);

  auto stream = pc::ComObject<pc::MemoryStream>::Create();
  ASSERT_EQ(persist->Save(stream.get(), true), pc::S_OK);
  EXPECT_EQ(persist->IsDirty(), pc::S_FALSE);
  EXPECT_EQ(stream->bytes(), (std::vector<std::uint8_t>{1, 0, 0, 0, 0xEC, 0x09, 0, 0, 0xF6, 0x04,
                                                        0, 0}));
  auto other = NewControl();
  stream->Rewind();
  ASSERT_EQ(other.As<pc::IPersistStreamInit>()->Load(stream.get()), pc::S_OK);
  Extent loaded;
  ASSERT_EQ(other.As<pc::IViewObject2>()->GetExtent(pc::DVASPECT_CONTENT, &loaded), pc::S_OK);
  EXPECT_EQ(loaded, (Extent{2540, 1270}));

  auto storage = pc::ComObject<pc::MemoryStorage>::Create();
  ASSERT_EQ(As<pc::IQuickActivate>()->SetContentExtent({100, 200}), pc::S_OK);
  ASSERT_EQ(As<pc::IPersistStorage>()->Save(storage.get(), false), pc::S_OK);
  ASSERT_NE(storage->Find(u"Contents"), nullptr);
  EXPECT_EQ(storage->Find(u"Contents")->bytes(), pc::EncodeControlState({100, 200}));
  ASSERT_EQ(other.As<pc::IPersistStorage>()->Load(storage.get()), pc::S_OK);
  ASSERT_EQ(other.As<pc::IQuickActivate>()->GetContentExtent(&loaded), pc::S_OK);
  EXPECT_EQ(loaded, (Extent{100, 200}));
  EXPECT_EQ(As<pc::IPersistStorage>()->Load(pc::ComObject<pc::MemoryStorage>::Create().get()),
            pc::STG_E_FILENOTFOUND);
  // A stream that cannot take the bytes is reported, and the control stays dirty.
  ASSERT_EQ(As<pc::IOleObject>()->SetExtent(pc::DVASPECT_CONTENT, {300, 300}), pc::S_OK);
  auto full = pc::ComObject<pc::MemoryStream>::Create();
  full->FailAfter(5);
  EXPECT_EQ(persist->Save(full.get(), true), pc::STG_E_WRITEFAULT);
  EXPECT_EQ(persist->IsDirty(), pc::S_OK);
}

// A stream that is short, of another version or out of range loads nothing and leaves the
// control as it was; the load never reads past the state's 12 bytes.
TEST_F(ControlSideTest, DamagedStreamsLeaveTheControlAsItWas) {
  ASSERT_EQ(As<pc::IOleObject>()->SetExtent(pc::DVASPECT_CONTENT, {500, 600}), pc::S_OK);
  auto le = [](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : {a, b, c}) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    HRESULT want;
  };
  std::vector<std::uint8_t> short_state = le(1, 10, 10);
  short_state.pop_back();
  const Case cases[] = {
      {"empty", {}, pc::STG_E_READFAULT},
      {"eleven bytes", short_state, pc::STG_E_READFAULT},
      {"version 2", le(2, 10, 10), pc::E_FAIL},
      {"version 0", le(0, 10, 10), pc::E_FAIL},
      {"negative width", le(1, 0xFFFFFFFF, 10), pc::E_FAIL},
      {"height past the limit", le(1, 10, 50001), pc::E_FAIL},
  };
  for (const Case& c : cases) {
    auto stream = pc::ComObject<pc::MemoryStream>::Create(c.bytes);
    EXPECT_EQ(As<pc::IPersistStreamInit>()->Load(stream.get()), c.want) << c.what;
    EXPECT_EQ(ExtentNow(), (Extent{500, 600})) << c.what;
  }
  auto failing = pc::ComObject<pc::MemoryStream>::Create(le(1, 10, 10));
  failing->FailAfter(4);
  EXPECT_EQ(As<pc::IPersistStreamInit>()->Load(failing.get()), pc::STG_E_READFAULT);
  EXPECT_EQ(ExtentNow(), (Extent{500, 600}));

  std::vector<std::uint8_t> longer = le(1, 50000, 0);
  longer.resize(4096, 0xAB);
  auto stream = pc::ComObject<pc::MemoryStream>::Create(longer);
  EXPECT_EQ(As<pc::IPersistStreamInit>()->Load(stream.get()), pc::S_OK);
  EXPECT_EQ(stream->position(), 12u);
  EXPECT_EQ(ExtentNow(), (Extent{50000, 0}));
}

// Bitmap 101 at the top left of the rectangle, cut to the smaller of rectangle and picture;
// nothing else of the canvas changes.
TEST_F(ControlSideTest, DrawsItsPictureClippedToTheRectangle) {
  const pc::Bitmap& picture = ToolboxBitmap();
  ASSERT_EQ(picture.width, 16);
  ASSERT_EQ(picture.height, 16);
  constexpr std::uint32_t kBackground = 0x123456;
  struct Case {
    pc::Rect bounds;
    std::int32_t drawn_w, drawn_h;
  };
  for (const Case& c : {Case{{5, 4, 45, 34}, 16, 16}, Case{{5, 4, 12, 9}, 7, 5},
                        Case{{30, 20, 60, 60}, 10, 10}, Case{{3, 3, 3, 20}, 0, 0}}) {
    pc::Canvas canvas = pc::Canvas::Filled(40, 30, kBackground);
    ASSERT_EQ(As<pc::IViewObject2>()->Draw(pc::DVASPECT_CONTENT, &canvas, c.bounds), pc::S_OK);
    for (std::int32_t y = 0; y < 30; ++y) {
      for (std::int32_t x = 0; x < 40; ++x) {
        const std::int32_t px = x - c.bounds.left, py = y - c.bounds.top;
        const bool inside = px >= 0 && py >= 0 && px < c.drawn_w && py < c.drawn_h;
        ASSERT_EQ(canvas.surface.at(x, y), inside ? picture.at(px, py) : kBackground)
            << "at " << x << "," << y << " drawing into " << c.bounds.left << "," << c.bounds.top;
      }
    }
  }
}

// The data object renders the control at its extent as a DIB; ImageMagick reads it (as a BMP
// file) and finds the picture's pixels at the top left and white beyond.
TEST_F(ControlSideTest, RendersItselfAsADibThatImageMagickReads) {
  ASSERT_EQ(As<pc::IOleObject>()->SetExtent(pc::DVASPECT_CONTENT, {635, 529}), pc::S_OK);  // 24x20
  std::vector<std::uint8_t> dib;
  ASSERT_EQ(As<pc::IDataObject>()->GetData(pc::CF_DIB, pc::DVASPECT_CONTENT, &dib), pc::S_OK);
  ASSERT_EQ(dib.size(), 40u + 72u * 20u);
  const std::filesystem::path file = root_.path() / "control.bmp";
  {
    std::vector<std::uint8_t> header{'B', 'M'};
    auto le32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    le32(static_cast<std::uint32_t>(14 + dib.size()));
    le32(0);
    le32(14 + 40);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(dib.data()), static_cast<std::streamsize>(dib.size()));
  }
  auto pixel = [&](int x, int y) {
    const std::string command = "/usr/bin/convert '" + file.string() + "' -format '%[hex:p{" +
                                std::to_string(x) + "," + std::to_string(y) + "}]' info: 2>&1";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buf[128];
      while (fgets(buf, sizeof buf, pipe) != nullptr) text += buf;
      pclose(pipe);
    }
    return text;
  };
  auto hex = [](std::uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06X", rgb);
    return std::string(buf);
  };
  const pc::Bitmap& picture = ToolboxBitmap();
  EXPECT_EQ(pixel(0, 0), hex(picture.at(0, 0)));
  EXPECT_EQ(pixel(0, 2), hex(picture.at(0, 2)));
  EXPECT_EQ(pixel(3, 4), hex(picture.at(3, 4)));
  EXPECT_EQ(pixel(15, 13), hex(picture.at(15, 13)));
  EXPECT_EQ(pixel(16, 4), "FFFFFF");
  EXPECT_EQ(pixel(4, 19), "FFFFFF");
}

// In-place activation needs a client site; while active the container moves the control; a
// deactivated control is not running for that.
TEST_F(ControlSideTest, ActivatesInPlaceOnceSited) {
  auto ole = As<pc::IOleObject>();
  const pc::Rect where{10, 20, 26, 36};
  EXPECT_EQ(ole->DoVerb(pc::OLEIVERB_INPLACEACTIVATE, &where), pc::E_UNEXPECTED);
  EXPECT_FALSE(co_->in_place_active());
  auto site = pc::ComObject<Site>::Create();
  ASSERT_EQ(ole->SetClientSite(site.get()), pc::S_OK);
  pc::ComPtr<pc::IUnknown> got;
  ASSERT_EQ(ole->GetClientSite(got.put()), pc::S_OK);
  EXPECT_EQ(got.get(), static_cast<pc::IUnknown*>(site.get()));
  ASSERT_EQ(ole->DoVerb(pc::OLEIVERB_INPLACEACTIVATE, &where), pc::S_OK);
  EXPECT_TRUE(co_->in_place_active());
  EXPECT_EQ(co_->position().left, 10);
  ASSERT_EQ(As<pc::IOleInPlaceObject>()->SetObjectRects({40, 50, 56, 66}, {0, 0, 100, 100}),
            pc::S_OK);
  EXPECT_EQ(co_->position().top, 50);
  ASSERT_EQ(ole->Close(0), pc::S_OK);
  EXPECT_FALSE(co_->in_place_active());
  EXPECT_EQ(As<pc::IOleInPlaceObject>()->SetObjectRects(where, where), pc::OLE_E_NOTRUNNING);
}

// Quick activation sites the control and connects the container's event sink and property-
// notify sink; events then reach that sink. A sink of the wrong kind is not connected.
TEST_F(ControlSideTest, QuickActivationConnectsTheContainersSinks) {
  auto site = pc::ComObject<Site>::Create();
  auto events = pc::ComObject<EventSink>::Create();
  auto notify = pc::ComObject<NotifySink>::Create();
  pc::QaControl answer;
  ASSERT_EQ(As<pc::IQuickActivate>()->QuickActivate(
                {site.get(), static_cast<pc::IDispatch*>(events.get()), notify.get()}, &answer),
            pc::S_OK);
  EXPECT_EQ(answer.misc_status, kMiscStatus);
  EXPECT_NE(answer.event_cookie, 0u);
  EXPECT_NE(answer.property_notify_cookie, 0u);
  pc::ComPtr<pc::IUnknown> got;
  ASSERT_EQ(As<pc::IOleObject>()->GetClientSite(got.put()), pc::S_OK);
  EXPECT_EQ(got.get(), static_cast<pc::IUnknown*>(site.get()));

  pc::Variant ignored;
  ASSERT_EQ(pc::InvokeByName(co_.get(), "SOData", pc::DISPATCH_METHOD, {pc::Variant::I4(7)},
                             &ignored),
            pc::S_OK);
  EXPECT_EQ(events->texts(), std::vector<std::string>{"1(I4:7)"});

  pc::ComPtr<pc::IConnectionPoint> point;
  ASSERT_EQ(co_->FindConnectionPoint(pc::IID_IPropertyNotifySink, point.put()), pc::S_OK);
  std::vector<std::uint32_t> cookies;
  ASSERT_EQ(point->EnumConnections(&cookies), pc::S_OK);
  EXPECT_EQ(cookies, std::vector<std::uint32_t>{answer.property_notify_cookie});
  std::uint32_t cookie = 0;
  EXPECT_EQ(point->Advise(static_cast<pc::IDispatch*>(events.get()), &cookie),
            pc::CONNECT_E_CANNOTCONNECT);
  std::vector<pc::ComPtr<pc::IConnectionPoint>> points;
  ASSERT_EQ(co_->EnumConnectionPoints(&points), pc::S_OK);
  EXPECT_EQ(points.size(), 2u);

  // The wrong sinks: activation goes on, nothing is connected.
  auto other = NewControl();
  ASSERT_EQ(other.As<pc::IQuickActivate>()->QuickActivate(
                {site.get(), notify.get(), static_cast<pc::IDispatch*>(events.get())}, &answer),
            pc::S_OK);
  EXPECT_EQ(answer.event_cookie, 0u);
  EXPECT_EQ(answer.property_notify_cookie, 0u);
}

// Scripting trust: untrusted callers and untrusted data are both supported, on every interface
// the control has; the mask says which options a request changes.
TEST_F(ControlSideTest, IsSafeForUntrustedCallersAndData) {
  auto safety = As<pc::IObjectSafety>();
  std::uint32_t supported = 0, enabled = 0;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(pc::IID_IDispatch, &supported, &enabled), pc::S_OK);
  EXPECT_EQ(supported, 3u);
  EXPECT_EQ(enabled, 0u);
  struct Case {
    pc::Guid iid;
    std::uint32_t mask, options;
    HRESULT want;
    std::uint32_t enabled_after;
  };
  const pc::Guid kNotOffered = pc::MakeGuid("{11111111-2222-3333-4444-555555555555}");
  const Case cases[] = {
      {pc::IID_IDispatch, 1, 1, pc::S_OK, 1},
      {pc::IID_IPersistStreamInit, 2, 2, pc::S_OK, 3},
      {pc::IID_IPersistStorage, 1, 0, pc::S_OK, 2},
      {IID_IDAZIDUZ, 3, 1, pc::S_OK, 1},
      {pc::IID_IDispatch, 4, 4, pc::E_FAIL, 1},
      {kNotOffered, 1, 1, pc::E_NOINTERFACE, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(c.iid, c.mask, c.options), c.want)
        << c.iid.ToString() << " " << c.mask << " " << c.options;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(pc::IID_IDispatch, &supported, &enabled),
              pc::S_OK);
    EXPECT_EQ(enabled, c.enabled_after);
  }
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(kNotOffered, &supported, &enabled),
            pc::E_NOINTERFACE);
}

}  // namespace
}  // namespace KVXCO::testing
