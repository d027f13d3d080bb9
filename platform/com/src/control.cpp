#include "platform/com/control.h"

#include "platform/com/type_info.h"

#include <cstring>

namespace platform::com {

namespace {

constexpr std::u16string_view kContentsStream = u"Contents";

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t GetLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

bool InRange(const Extent& e) {
  return e.cx >= 0 && e.cy >= 0 && e.cx <= OleControl::kMaxExtent &&
         e.cy <= OleControl::kMaxExtent;
}

std::int32_t ToHimetric(std::int32_t pixels) {
  return (pixels * OleControl::kHimetricPerInch + OleControl::kPixelsPerInch / 2) /
         OleControl::kPixelsPerInch;
}
std::int32_t ToPixels(std::int32_t himetric) {
  return (himetric * OleControl::kPixelsPerInch + OleControl::kHimetricPerInch / 2) /
         OleControl::kHimetricPerInch;
}

}  // namespace

std::vector<std::uint8_t> EncodeControlState(const Extent& extent) {
  std::vector<std::uint8_t> out;
  out.reserve(OleControl::kStateSize);
  PutLe32(out, OleControl::kStateVersion);
  PutLe32(out, static_cast<std::uint32_t>(extent.cx));
  PutLe32(out, static_cast<std::uint32_t>(extent.cy));
  return out;
}

std::optional<Extent> DecodeControlState(const std::uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr || size != OleControl::kStateSize) return std::nullopt;
  if (GetLe32(bytes) != OleControl::kStateVersion) return std::nullopt;
  const Extent e{static_cast<std::int32_t>(GetLe32(bytes + 4)),
                 static_cast<std::int32_t>(GetLe32(bytes + 8))};
  if (!InRange(e)) return std::nullopt;
  return e;
}

Bitmap BitmapFromRows(std::initializer_list<const char*> rows,
                      std::initializer_list<std::pair<char, std::uint32_t>> palette) {
  Bitmap b;
  b.height = static_cast<std::int32_t>(rows.size());
  b.width = rows.size() == 0 ? 0 : static_cast<std::int32_t>(std::strlen(*rows.begin()));
  for (const char* row : rows) {
    for (std::int32_t x = 0; x < b.width; ++x) {
      std::uint32_t colour = 0;
      for (const auto& [c, rgb] : palette) {
        if (c == row[x]) colour = rgb;
      }
      b.pixels.push_back(colour);
    }
  }
  return b;
}

OleControl::OleControl(const ControlTraits& traits) : traits_(traits) {
  if (traits_.picture != nullptr) {
    extent_ = {ToHimetric(traits_.picture->width), ToHimetric(traits_.picture->height)};
  }
}

void* OleControl::FindControlInterface(const Guid& iid) {
  if (iid == IID_IPersist || iid == IID_IPersistStreamInit) {
    return static_cast<IPersistStreamInit*>(this);
  }
  if (iid == IID_IPersistStorage) return static_cast<IPersistStorage*>(this);
  if (iid == IID_IOleObject) return static_cast<IOleObject*>(this);
  if (iid == IID_IOleInPlaceObject) return static_cast<IOleInPlaceObject*>(this);
  if (iid == IID_IViewObject || iid == IID_IViewObject2) return static_cast<IViewObject2*>(this);
  if (iid == IID_IDataObject) return static_cast<IDataObject*>(this);
  if (iid == IID_IQuickActivate) return static_cast<IQuickActivate*>(this);
  if (iid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages*>(this);
  if ((iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) && traits_.default_source) {
    return static_cast<IProvideClassInfo2*>(this);
  }
  return nullptr;
}

// ---- persistence ----

HRESULT OleControl::GetClassID(Guid* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = traits_.clsid;
  return S_OK;
}

HRESULT OleControl::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT OleControl::Load(IStream* stream) {
  if (stream == nullptr) return E_POINTER;
  std::uint8_t bytes[kStateSize] = {};
  std::uint32_t read = 0;
  const HRESULT hr = stream->Read(bytes, kStateSize, &read);
  if (FAILED(hr)) return hr;
  if (read != kStateSize) return STG_E_READFAULT;
  std::optional<Extent> e = DecodeControlState(bytes, read);
  if (!e) return E_FAIL;
  extent_ = *e;
  dirty_ = false;
  return S_OK;
}

HRESULT OleControl::Save(IStream* stream, bool clear_dirty) {
  if (stream == nullptr) return E_POINTER;
  const std::vector<std::uint8_t> bytes = EncodeControlState(extent_);
  std::uint32_t written = 0;
  const HRESULT hr =
      stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  if (written != bytes.size()) return STG_E_WRITEFAULT;
  if (clear_dirty) dirty_ = false;
  return S_OK;
}

HRESULT OleControl::GetSizeMax(std::uint64_t* size) {
  if (size == nullptr) return E_POINTER;
  *size = kStateSize;
  return S_OK;
}

HRESULT OleControl::InitNew() {
  dirty_ = false;
  return S_OK;
}

HRESULT OleControl::InitNew(IStorage* storage) {
  if (storage == nullptr) return E_POINTER;
  return InitNew();
}

HRESULT OleControl::Load(IStorage* storage) {
  if (storage == nullptr) return E_POINTER;
  ComPtr<IStream> stream;
  if (HRESULT hr = storage->OpenStream(std::u16string(kContentsStream), stream.put()); FAILED(hr)) {
    return hr;
  }
  return Load(stream.get());
}

HRESULT OleControl::Save(IStorage* storage, bool) {
  if (storage == nullptr) return E_POINTER;
  ComPtr<IStream> stream;
  if (HRESULT hr = storage->CreateStream(std::u16string(kContentsStream), stream.put());
      FAILED(hr)) {
    return hr;
  }
  return Save(stream.get(), true);
}

HRESULT OleControl::SaveCompleted(IStorage*) { return S_OK; }
HRESULT OleControl::HandsOffStorage() { return S_OK; }

// ---- the object in its container ----

HRESULT OleControl::SetClientSite(IUnknown* site) {
  client_site_ = ComPtr<IUnknown>(site);
  return S_OK;
}

HRESULT OleControl::GetClientSite(IUnknown** site) {
  if (site == nullptr) return E_POINTER;
  *site = ComPtr<IUnknown>(client_site_).Detach();
  return S_OK;
}

HRESULT OleControl::Close(std::uint32_t) { return InPlaceDeactivate(); }

HRESULT OleControl::DoVerb(std::int32_t verb, const Rect* position) {
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
      if (!client_site_) return E_UNEXPECTED;  // a control is sited before it is activated
      in_place_active_ = true;
      ui_active_ = verb == OLEIVERB_UIACTIVATE;
      if (position != nullptr) position_ = *position;
      return S_OK;
    case OLEIVERB_HIDE:
      return UIDeactivate();
    default:
      return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
  }
}

HRESULT OleControl::GetUserClassID(Guid* clsid) { return GetClassID(clsid); }

HRESULT OleControl::SetExtent(std::uint32_t aspect, const Extent& size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!InRange(size)) return E_INVALIDARG;
  if (size != extent_) dirty_ = true;
  extent_ = size;
  return S_OK;
}

HRESULT OleControl::GetExtent(std::uint32_t aspect, Extent* size) {
  if (size == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *size = extent_;
  return S_OK;
}

HRESULT OleControl::GetMiscStatus(std::uint32_t aspect, std::uint32_t* status) {
  if (status == nullptr) return E_POINTER;
  *status = aspect == DVASPECT_CONTENT ? traits_.misc_status : 0;
  return S_OK;
}

HRESULT OleControl::InPlaceDeactivate() {
  ui_active_ = false;
  in_place_active_ = false;
  return S_OK;
}

HRESULT OleControl::UIDeactivate() {
  ui_active_ = false;
  return S_OK;
}

HRESULT OleControl::SetObjectRects(const Rect& position, const Rect&) {
  if (!in_place_active_) return OLE_E_NOTRUNNING;
  position_ = position;
  return S_OK;
}

// ---- drawing ----

HRESULT OleControl::Draw(std::uint32_t aspect, Canvas* canvas, const Rect& bounds) {
  if (canvas == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (traits_.picture != nullptr && bounds.width() > 0 && bounds.height() > 0) {
    canvas->Blit(*traits_.picture, bounds.left, bounds.top, bounds.width(), bounds.height());
  }
  return S_OK;
}

HRESULT OleControl::QueryGetData(std::uint16_t format, std::uint32_t aspect) {
  if (format != CF_DIB) return DV_E_FORMATETC;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  return S_OK;
}

HRESULT OleControl::GetData(std::uint16_t format, std::uint32_t aspect,
                            std::vector<std::uint8_t>* data) {
  if (data == nullptr) return E_POINTER;
  if (HRESULT hr = QueryGetData(format, aspect); hr != S_OK) return hr;
  const std::int32_t w = ToPixels(extent_.cx), h = ToPixels(extent_.cy);
  Canvas canvas = Canvas::Filled(w, h, 0xFFFFFF);
  (void)Draw(aspect, &canvas, Rect{0, 0, w, h});
  // A packed DIB: the 40-byte header, then 24-bit rows bottom up, each padded to 4 bytes.
  const std::uint32_t stride = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
  const std::uint32_t image = stride * static_cast<std::uint32_t>(h);
  data->clear();
  data->reserve(40 + image);
  PutLe32(*data, 40);
  PutLe32(*data, static_cast<std::uint32_t>(w));
  PutLe32(*data, static_cast<std::uint32_t>(h));
  data->push_back(1);  // planes
  data->push_back(0);
  data->push_back(24);  // bits per pixel
  data->push_back(0);
  PutLe32(*data, 0);  // uncompressed
  PutLe32(*data, image);
  PutLe32(*data, 3780);  // 96 dpi in pixels per metre
  PutLe32(*data, 3780);
  PutLe32(*data, 0);
  PutLe32(*data, 0);
  for (std::int32_t y = h - 1; y >= 0; --y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t rgb = canvas.surface.at(x, y);
      data->push_back(static_cast<std::uint8_t>(rgb));
      data->push_back(static_cast<std::uint8_t>(rgb >> 8));
      data->push_back(static_cast<std::uint8_t>(rgb >> 16));
    }
    data->resize(data->size() + (stride - static_cast<std::uint32_t>(w) * 3));
  }
  return S_OK;
}

// ---- quick activation, pages, class information ----

HRESULT OleControl::QuickActivate(const QaContainer& container, QaControl* control) {
  if (control == nullptr) return E_POINTER;
  *control = {};
  (void)SetClientSite(container.client_site);
  control->misc_status = traits_.misc_status;
  // A sink that does not fit is not connected; activation goes on without it.
  if (container.event_sink != nullptr) {
    (void)AdviseEvents(container.event_sink, &control->event_cookie);
  }
  if (container.property_notify_sink != nullptr) {
    (void)AdvisePropertyNotify(container.property_notify_sink, &control->property_notify_cookie);
  }
  return S_OK;
}

HRESULT OleControl::SetContentExtent(const Extent& size) {
  return SetExtent(DVASPECT_CONTENT, size);
}

HRESULT OleControl::GetContentExtent(Extent* size) { return GetExtent(DVASPECT_CONTENT, size); }

HRESULT OleControl::GetPages(std::vector<Guid>* pages) {
  if (pages == nullptr) return E_POINTER;
  pages->clear();
  return S_OK;
}

HRESULT OleControl::GetClassInfo(ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (!traits_.library) return E_NOTIMPL;
  ComPtr<ITypeLib> lib = MakeTypeLib(traits_.library);
  if (!lib) return E_OUTOFMEMORY;
  return lib->GetTypeInfoOfGuid(traits_.clsid, info);
}

HRESULT OleControl::GetGUID(std::uint32_t kind, Guid* guid) {
  if (guid == nullptr) return E_POINTER;
  *guid = IID_NULL;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || !traits_.default_source) return E_INVALIDARG;
  *guid = *traits_.default_source;
  return S_OK;
}

HRESULT OleControl::AdviseEvents(IUnknown*, std::uint32_t* cookie) {
  *cookie = 0;
  return CONNECT_E_CANNOTCONNECT;
}

HRESULT OleControl::AdvisePropertyNotify(IUnknown*, std::uint32_t* cookie) {
  *cookie = 0;
  return CONNECT_E_CANNOTCONNECT;
}

}  // namespace platform::com
