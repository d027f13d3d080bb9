// OleControl: what makes an automation object a full control for a container. It persists the
// control's extent to a stream or a storage, takes part in in-place activation, reports its
// misc status, draws the control's picture, renders it as a DIB, answers quick activation,
// property pages and class information.
//
// A control class derives from OleControl beside its own interfaces and names the interfaces in
// its FindInterface through FindControlInterface. The control's connection points stay the
// class's own; quick activation reaches them through AdviseEvents and AdvisePropertyNotify.
//
// The persisted state is 12 bytes, little-endian: the format version (1), then the extent's
// width and height in HIMETRIC, each 0..kMaxExtent. A load reads exactly those bytes, never
// more, and leaves the control as it was when they are short, of another version or out of
// range. A storage keeps them in its stream "Contents".
//
// Drawing paints the picture at the top left of the rectangle, cut to the smaller of rectangle
// and picture. The DIB rendering is the extent's size in pixels at 96 dpi, white, with the
// picture drawn at its top left.
//
// Threads: the container's thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/com/ole.h"
#include "platform/com/type_info.h"

namespace platform::com {

struct ControlTraits {
  Guid clsid;
  std::uint32_t misc_status = 0;          // for the content aspect
  const Bitmap* picture = nullptr;        // the control's picture (toolbox and design time)
  std::optional<Guid> default_source;     // the event interface; none: no class information
  // The type library that holds the control's coclass (under `clsid`), for GetClassInfo.
  std::shared_ptr<const LibraryDescription> library = {};
};

class OleControl : public IPersistStreamInit,
                   public IPersistStorage,
                   public IOleObject,
                   public IOleInPlaceObject,
                   public IViewObject2,
                   public IDataObject,
                   public IQuickActivate,
                   public ISpecifyPropertyPages,
                   public IProvideClassInfo2 {
 public:
  static constexpr std::uint32_t kStateVersion = 1;
  static constexpr std::size_t kStateSize = 12;
  static constexpr std::int32_t kMaxExtent = 50000;  // half a metre
  static constexpr std::int32_t kHimetricPerInch = 2540;
  static constexpr std::int32_t kPixelsPerInch = 96;

  explicit OleControl(const ControlTraits& traits);
  virtual ~OleControl() = default;

  // One of the interfaces above, or null.
  void* FindControlInterface(const Guid& iid);

  bool in_place_active() const { return in_place_active_; }
  const Rect& position() const { return position_; }

  // IPersist, IPersistStreamInit, IPersistStorage
  HRESULT GetClassID(Guid* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, bool clear_dirty) override;
  HRESULT GetSizeMax(std::uint64_t* size) override;
  HRESULT InitNew() override;
  HRESULT InitNew(IStorage* storage) override;
  HRESULT Load(IStorage* storage) override;
  HRESULT Save(IStorage* storage, bool same_as_load) override;
  HRESULT SaveCompleted(IStorage* storage) override;
  HRESULT HandsOffStorage() override;

  // IOleObject (GetExtent also serves IViewObject2)
  HRESULT SetClientSite(IUnknown* site) override;
  HRESULT GetClientSite(IUnknown** site) override;
  HRESULT Close(std::uint32_t save_option) override;
  HRESULT DoVerb(std::int32_t verb, const Rect* position) override;
  HRESULT GetUserClassID(Guid* clsid) override;
  HRESULT SetExtent(std::uint32_t aspect, const Extent& size) override;
  HRESULT GetExtent(std::uint32_t aspect, Extent* size) override;
  HRESULT GetMiscStatus(std::uint32_t aspect, std::uint32_t* status) override;

  // IOleInPlaceObject
  HRESULT InPlaceDeactivate() override;
  HRESULT UIDeactivate() override;
  HRESULT SetObjectRects(const Rect& position, const Rect& clip) override;

  // IViewObject2
  HRESULT Draw(std::uint32_t aspect, Canvas* canvas, const Rect& bounds) override;

  // IDataObject
  HRESULT QueryGetData(std::uint16_t format, std::uint32_t aspect) override;
  HRESULT GetData(std::uint16_t format, std::uint32_t aspect,
                  std::vector<std::uint8_t>* data) override;

  // IQuickActivate
  HRESULT QuickActivate(const QaContainer& container, QaControl* control) override;
  HRESULT SetContentExtent(const Extent& size) override;
  HRESULT GetContentExtent(Extent* size) override;

  // ISpecifyPropertyPages: the control has no property pages.
  HRESULT GetPages(std::vector<Guid>* pages) override;

  // IProvideClassInfo2
  HRESULT GetClassInfo(ITypeInfo** info) override;
  HRESULT GetGUID(std::uint32_t kind, Guid* guid) override;

 protected:
  // The control's own connection points, for quick activation; CONNECT_E_CANNOTCONNECT when it
  // has none.
  virtual HRESULT AdviseEvents(IUnknown* sink, std::uint32_t* cookie);
  virtual HRESULT AdvisePropertyNotify(IUnknown* sink, std::uint32_t* cookie);

 private:
  ControlTraits traits_;
  Extent extent_;
  bool dirty_ = false;
  bool in_place_active_ = false;
  bool ui_active_ = false;
  Rect position_;
  ComPtr<IUnknown> client_site_;
};

// The 12 bytes of a control's state, and the extent they hold (nothing when they are not a
// state this version reads).
std::vector<std::uint8_t> EncodeControlState(const Extent& extent);
std::optional<Extent> DecodeControlState(const std::uint8_t* bytes, std::size_t size);

// A picture from rows of characters, one pixel each, coloured by `palette` (character, colour);
// a character not in the palette is black. Every row must have the first row's length.
Bitmap BitmapFromRows(std::initializer_list<const char*> rows,
                      std::initializer_list<std::pair<char, std::uint32_t>> palette);

}  // namespace platform::com
