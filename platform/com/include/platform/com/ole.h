// The container side of a control: the interfaces through which a container (a form designer,
// a page, a document) persists, activates, sizes and draws an embedded control, and the small
// stand-ins they pass around (a stream, a storage, a drawing surface).
//
// Only what the controls of this system are asked for is declared, with the standard interface
// ids; a member the containers here never call is left out rather than stubbed. Drawing goes to
// a Canvas (a 32-bit pixel surface the container owns) instead of a device context.
//
// Threads: like every object of the runtime, a stream or storage is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace platform::com {

inline constexpr Guid IID_ISequentialStream = MakeGuid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
inline constexpr Guid IID_IStream = MakeGuid("{0000000C-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IStorage = MakeGuid("{0000000B-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IPersist = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IPersistStreamInit = MakeGuid("{7FD52380-4E07-101B-AE2D-08002B2BD119}");
inline constexpr Guid IID_IPersistStorage = MakeGuid("{0000010A-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IOleObject = MakeGuid("{00000112-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IOleInPlaceObject = MakeGuid("{00000113-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IViewObject = MakeGuid("{0000010D-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IViewObject2 = MakeGuid("{00000127-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IDataObject = MakeGuid("{0000010E-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IQuickActivate = MakeGuid("{CF51ED10-62FE-11CF-BF86-00A0C9034836}");
inline constexpr Guid IID_ISpecifyPropertyPages =
    MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
inline constexpr Guid IID_IProvideClassInfo = MakeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
inline constexpr Guid IID_IProvideClassInfo2 = MakeGuid("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");
inline constexpr Guid IID_IPropertyNotifySink = MakeGuid("{9BFBBC02-EFF1-101A-84ED-00AA00341D07}");
inline constexpr Guid IID_IObjectSafety = MakeGuid("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");

inline constexpr HRESULT OLE_E_NOTRUNNING = MakeHresult(0x80040005);
inline constexpr HRESULT DV_E_FORMATETC = MakeHresult(0x80040064);
inline constexpr HRESULT DV_E_DVASPECT = MakeHresult(0x8004006B);
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = MakeHresult(0x00040180);
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeHresult(0x80030002);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHresult(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = MakeHresult(0x8003001E);

inline constexpr std::uint32_t DVASPECT_CONTENT = 1;
inline constexpr std::int32_t OLEIVERB_PRIMARY = 0;
inline constexpr std::int32_t OLEIVERB_SHOW = -1;
inline constexpr std::int32_t OLEIVERB_HIDE = -3;
inline constexpr std::int32_t OLEIVERB_UIACTIVATE = -4;
inline constexpr std::int32_t OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr std::uint32_t GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;
inline constexpr std::uint16_t CF_DIB = 8;

// The scripting-trust options.
inline constexpr std::uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 1;
inline constexpr std::uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 2;

// ---- streams and storages ----

class IStream : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IStream;
  // Up to `size` bytes from the current position; *read (when given) says how many came.
  // S_FALSE when fewer came than asked.
  virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* read) = 0;
  virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) = 0;

 protected:
  ~IStream() = default;
};

class IStorage : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IStorage;
  // A new empty stream of that name (an existing one is replaced).
  virtual HRESULT CreateStream(const std::u16string& name, IStream** out) = 0;
  // STG_E_FILENOTFOUND when there is none.
  virtual HRESULT OpenStream(const std::u16string& name, IStream** out) = 0;

 protected:
  ~IStorage() = default;
};

// A stream over bytes in memory, positioned at its start; writes go at the position and extend
// it. `fail_after` (for tests) makes every read or write past that many bytes fail.
class MemoryStream : public IStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void* FindInterface(const Guid& iid);
  HRESULT Read(void* data, std::uint32_t size, std::uint32_t* read) override;
  HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t position() const { return position_; }
  void Rewind() { position_ = 0; }
  void FailAfter(std::size_t bytes) { fail_after_ = bytes; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::size_t fail_after_ = SIZE_MAX;
};

// A storage in memory: named memory streams, one level.
class MemoryStorage : public IStorage {
 public:
  void* FindInterface(const Guid& iid);
  HRESULT CreateStream(const std::u16string& name, IStream** out) override;
  HRESULT OpenStream(const std::u16string& name, IStream** out) override;
  // The stream of that name, rewound; null when there is none.
  MemoryStream* Find(const std::u16string& name);

 private:
  std::map<std::u16string, ComPtr<ComObject<MemoryStream>>> streams_;
};

// ---- drawing ----

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
};

// A picture of 0x00RRGGBB pixels, rows top down.
struct Bitmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;  // width * height
  std::uint32_t at(std::int32_t x, std::int32_t y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// What a container draws into: a bitmap of its own size. Pixels outside it are never touched.
struct Canvas {
  Bitmap surface;
  static Canvas Filled(std::int32_t width, std::int32_t height, std::uint32_t colour) {
    Canvas c;
    c.surface.width = width;
    c.surface.height = height;
    c.surface.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                            colour);
    return c;
  }
  // Copies `picture` with its top left corner at (x, y), cut to `w` x `h` and to the surface.
  void Blit(const Bitmap& picture, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
};

// ---- the control's interfaces ----

class IPersist : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IPersist;
  virtual HRESULT GetClassID(Guid* clsid) = 0;

 protected:
  ~IPersist() = default;
};

class IPersistStreamInit : public IPersist {
 public:
  static constexpr Guid kIid = IID_IPersistStreamInit;
  // S_OK when changed since the last save or load, S_FALSE otherwise.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, bool clear_dirty) = 0;
  virtual HRESULT GetSizeMax(std::uint64_t* size) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

class IPersistStorage : public IPersist {
 public:
  static constexpr Guid kIid = IID_IPersistStorage;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* storage) = 0;
  virtual HRESULT Load(IStorage* storage) = 0;
  virtual HRESULT Save(IStorage* storage, bool same_as_load) = 0;
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};

// Extents are in HIMETRIC (0.01 mm), as containers give them.
struct Extent {
  std::int32_t cx = 0, cy = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

class IOleObject : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IOleObject;
  virtual HRESULT SetClientSite(IUnknown* site) = 0;
  virtual HRESULT GetClientSite(IUnknown** site) = 0;
  virtual HRESULT Close(std::uint32_t save_option) = 0;
  virtual HRESULT DoVerb(std::int32_t verb, const Rect* position) = 0;
  virtual HRESULT GetUserClassID(Guid* clsid) = 0;
  virtual HRESULT SetExtent(std::uint32_t aspect, const Extent& size) = 0;
  virtual HRESULT GetExtent(std::uint32_t aspect, Extent* size) = 0;
  virtual HRESULT GetMiscStatus(std::uint32_t aspect, std::uint32_t* status) = 0;

 protected:
  ~IOleObject() = default;
};

class IOleInPlaceObject : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IOleInPlaceObject;
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  virtual HRESULT SetObjectRects(const Rect& position, const Rect& clip) = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

class IViewObject2 : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IViewObject2;
  // Draws the aspect into `canvas` within `bounds` (pixels of the canvas).
  virtual HRESULT Draw(std::uint32_t aspect, Canvas* canvas, const Rect& bounds) = 0;
  virtual HRESULT GetExtent(std::uint32_t aspect, Extent* size) = 0;

 protected:
  ~IViewObject2() = default;
};

class IDataObject : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IDataObject;
  // S_OK when GetData would render the format for the aspect, DV_E_FORMATETC or DV_E_DVASPECT.
  virtual HRESULT QueryGetData(std::uint16_t format, std::uint32_t aspect) = 0;
  // The rendering as bytes (CF_DIB: a packed DIB, header then pixels).
  virtual HRESULT GetData(std::uint16_t format, std::uint32_t aspect,
                          std::vector<std::uint8_t>* data) = 0;

 protected:
  ~IDataObject() = default;
};

// What a container hands a control in one call at creation, and what it gets back.
struct QaContainer {
  IUnknown* client_site = nullptr;
  IUnknown* event_sink = nullptr;           // advised to the default event source
  IUnknown* property_notify_sink = nullptr;  // advised to the property-notify source
};
struct QaControl {
  std::uint32_t misc_status = 0;
  std::uint32_t event_cookie = 0;
  std::uint32_t property_notify_cookie = 0;
};

class IQuickActivate : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IQuickActivate;
  virtual HRESULT QuickActivate(const QaContainer& container, QaControl* control) = 0;
  virtual HRESULT SetContentExtent(const Extent& size) = 0;
  virtual HRESULT GetContentExtent(Extent* size) = 0;

 protected:
  ~IQuickActivate() = default;
};

class ISpecifyPropertyPages : public IUnknown {
 public:
  static constexpr Guid kIid = IID_ISpecifyPropertyPages;
  virtual HRESULT GetPages(std::vector<Guid>* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

class ITypeInfo;  // type_info.h

class IProvideClassInfo2 : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IProvideClassInfo2;
  // The description of the object's coclass (its interfaces, default and source), in its
  // library.
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
  virtual HRESULT GetGUID(std::uint32_t kind, Guid* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

class IPropertyNotifySink : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IPropertyNotifySink;
  virtual HRESULT OnChanged(std::int32_t dispid) = 0;
  virtual HRESULT OnRequestEdit(std::int32_t dispid) = 0;

 protected:
  ~IPropertyNotifySink() = default;
};

class IObjectSafety : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IObjectSafety;
  virtual HRESULT GetInterfaceSafetyOptions(const Guid& iid, std::uint32_t* supported,
                                            std::uint32_t* enabled) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(const Guid& iid, std::uint32_t mask,
                                            std::uint32_t options) = 0;

 protected:
  ~IObjectSafety() = default;
};

}  // namespace platform::com
