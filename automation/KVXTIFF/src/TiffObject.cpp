// CTIFF: the TIFF automation object (KVXTIFF.TIFF, or KVXTIFF_U.TIFF in the script build),
// an in-process server. It converts between automation types and the document's raw buffers,
// takes caller memory only through registered handles, and reports every failure with its code
// and text (TiffFailures.h).
#include <cstring>
#include <string>
#include <system_error>

#include "Identity.h"
#include "TagVariant.h"
#include "TiffDocument.h"
#include "TiffFailures.h"
#include "TiffFiles.h"
#include "platform/com/class_registry.h"
#include "platform/com/control.h"
#include "platform/com/module.h"
#include "platform/win/known_folders.h"
#include "platform/win/registered_buffer.h"

namespace kvxtiff {
namespace {

using namespace platform::com;
using F = TiffFailure;
using platform::win::FindBuffer;

std::filesystem::path ScriptBase() {
  const std::string configured = platform::win::GetEnvironmentVariable(kScriptBaseSetting);
  if (!configured.empty()) return configured;
  try {
    return platform::win::PrivateDataFolder("KVXTIFF_U");
  } catch (const std::system_error&) {
    return {};  // no base: every path is refused
  }
}

std::span<const std::uint8_t> Bytes(const platform::win::RegisteredBuffer& b, std::size_t n) {
  return {static_cast<const std::uint8_t*>(b.data), n};
}

// The caller's buffer named by `handle`, when it holds `size` bytes; empty data otherwise.
platform::win::RegisteredBuffer CallerBuffer(std::int32_t handle, std::int32_t size) {
  if (size < 0) return {};
  return FindBuffer(static_cast<std::uint32_t>(handle), static_cast<std::size_t>(size));
}

const Variant& ReadThrough(const Variant& v) {
  if (v.vt() == (VT_BYREF | VT_VARIANT) && v.byref() != nullptr) {
    return *static_cast<const Variant*>(v.byref());
  }
  return v;
}

std::string TagPrefix(const char* member, std::int32_t tag) {
  return std::string("[CTIFF::") + member + "(" + std::to_string(tag) + ")] ";
}

std::shared_ptr<const LibraryDescription> TypeLibrary();

// The interface in `library`; a signature names the two enumerations.
InterfaceIdentity InterfaceOf(std::shared_ptr<const LibraryDescription> library) {
  InterfaceIdentity id{Identity::Interface::kIid, Identity::kInterfaceName, std::move(library), {}};
  id.enums = {"BinarizationMethod", "CompressionFormat"};
  return id;
}

class CTIFF : public DispatchImpl<CTIFF, Identity::Interface>,
              public ISupportErrorInfo,
              public IObjectSafety,
              public OleControl {
 public:
  CTIFF()
      : OleControl(ControlTraits{Identity::kClsid, kMiscStatus, &ToolboxBitmap(), std::nullopt}),
        files_(Identity::kScriptBuild ? FilePolicy::Confined(ScriptBase()) : FilePolicy::Open()) {}
  virtual ~CTIFF() = default;

  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == Identity::Interface::kIid) {
      return static_cast<Identity::Interface*>(this);
    }
    if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    if (iid == IID_IObjectSafety) return static_cast<IObjectSafety*>(this);
    return FindControlInterface(iid);
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == Identity::Interface::kIid ? S_OK : S_FALSE;
  }
  static std::span<const DispMember<CTIFF>> DispTable();
  InterfaceIdentity TypeIdentity() const { return InterfaceOf(TypeLibrary()); }

  // --- scripting trust ---
  HRESULT GetInterfaceSafetyOptions(const Guid& iid, std::uint32_t* supported,
                                    std::uint32_t* enabled) override {
    if (supported == nullptr || enabled == nullptr) return E_POINTER;
    if (FindInterface(iid) == nullptr) return E_NOINTERFACE;
    *supported = INTERFACESAFE_FOR_UNTRUSTED_DATA;
    *enabled = safety_options_;
    return S_OK;
  }
  HRESULT SetInterfaceSafetyOptions(const Guid& iid, std::uint32_t mask,
                                    std::uint32_t options) override {
    if (mask == 0 && options == 0) return E_FAIL;
    if (FindInterface(iid) == nullptr) return E_NOINTERFACE;
    safety_options_ |= options;
    if (iid == IID_IDispatch && (safety_options_ & INTERFACESAFE_FOR_UNTRUSTED_CALLER) != 0) {
      // The script build keeps its file methods; its paths are confined instead.
      if (!Identity::kScriptBuild) untrusted_ = true;
      return S_OK;
    }
    if ((iid == IID_IPersistStreamInit || iid == IID_IPersistStorage) &&
        (safety_options_ & INTERFACESAFE_FOR_UNTRUSTED_DATA) != 0) {
      return S_OK;
    }
    return E_FAIL;
  }

  // --- ITIFF ---
  HRESULT get_ImagePointer(std::int32_t* v) override { return Get(v, doc_.held().handle()); }
  HRESULT get_ImageSize(std::int32_t* v) override { return Get(v, doc_.held().size()); }
  HRESULT get_ImageType(std::int32_t* v) override { return Get(v, doc_.image_type()); }
  HRESULT get_TiffImagePointer(std::int32_t* v) override { return Get(v, doc_.page().handle()); }
  HRESULT get_TiffImageSize(std::int32_t* v) override { return Get(v, doc_.page().size()); }
  HRESULT get_TiffImageCount(std::int32_t* v) override { return Get(v, doc_.page_count()); }
  HRESULT get_TiffImageIndex(std::int32_t* v) override { return Get(v, doc_.page_index()); }
  HRESULT put_TiffImageIndex(std::int32_t v) override {
    return Done("TiffImageIndex", doc_.SelectPage(v));
  }
  HRESULT get_TiffTagValue(std::int32_t tag, Variant* v) override {
    return ReadTag("TiffTagValue", tag, false, v);
  }
  HRESULT put_TiffTagValue(std::int32_t tag, const Variant& v) override {
    return WriteTag("TiffTagValue", tag, false, v);
  }
  HRESULT get_KVXTagValue(std::int32_t sub_tag, Variant* v) override {
    return ReadTag("KVXTagValue", sub_tag, true, v);
  }
  HRESULT put_KVXTagValue(std::int32_t sub_tag, const Variant& v) override {
    return WriteTag("KVXTagValue", sub_tag, true, v);
  }

  HRESULT LoadFromFile(BSTR* file_arg) override {
    constexpr const char* kMember = "LoadFromFile";
    StatusOr<std::string> file_name = FileNameFor(file_arg);
    if (!file_name.ok()) return Done(kMember, file_name.status());
    StatusOr<std::vector<std::uint8_t>> bytes = files_.ReadImage(*file_name);
    if (!bytes.ok()) return Done(kMember, bytes.status());
    return Done(kMember, doc_.LoadCopy(*bytes));
  }

  HRESULT LoadFromMemory(std::int32_t pointer, std::int32_t size) override {
    const platform::win::RegisteredBuffer b = CallerBuffer(pointer, size);
    if (b.data == nullptr) return Done("LoadFromMemory", Fail(F::kNoMemory));
    return Done("LoadFromMemory", doc_.LoadCopy(Bytes(b, static_cast<std::size_t>(size))));
  }

  HRESULT LoadFromVariant(Variant* image) override {
    const SafeArray* array = image != nullptr ? ReadThrough(*image).array() : nullptr;
    if (array == nullptr) return Done("LoadFromVariant", Fail(F::kVariantBytes));
    if (array->count() > kMaxImageBytes) return Done("LoadFromVariant", Fail(F::kNoMemoryDot));
    return Done("LoadFromVariant", doc_.LoadCopy(array->bytes()));
  }

  HRESULT UtilWriteToFile(std::int32_t pointer, std::int32_t size, BSTR* file_arg) override {
    constexpr const char* kMember = "UtilWriteToFile";
    StatusOr<std::string> file_name = FileNameFor(file_arg);
    if (!file_name.ok()) return Done(kMember, file_name.status());
    const platform::win::RegisteredBuffer b = CallerBuffer(pointer, size);
    if (size > 0 && b.data == nullptr) {
      // Memory the handle does not name cannot be written from: the write's own failure.
      return Done(kMember, Nested("File_WriteImage - ", Fail(F::kWriteFailed, SystemErrorText(EFAULT))));
    }
    if (size < 0) return Done(kMember, Nested("File_WriteImage - ", Fail(F::kWriteUnexpected)));
    const std::span<const std::uint8_t> bytes =
        size > 0 ? Bytes(b, static_cast<std::size_t>(size)) : std::span<const std::uint8_t>();
    return Done(kMember, files_.WriteImage(*file_name, bytes));
  }

  HRESULT UtilWriteVToFile(Variant* image, BSTR* file_arg) override {
    constexpr const char* kMember = "UtilWriteVToFile";
    StatusOr<std::string> file_name = FileNameFor(file_arg);
    if (!file_name.ok()) return Done(kMember, file_name.status());
    const SafeArray* array = image != nullptr ? ReadThrough(*image).array() : nullptr;
    if (array == nullptr) return Done(kMember, Fail(F::kVariantImage));
    return Done(kMember, files_.WriteImage(*file_name, array->bytes()));
  }

  HRESULT TiffImageAdd(std::int32_t pointer, std::int32_t size) override {
    const platform::win::RegisteredBuffer b = CallerBuffer(pointer, size);
    if (b.data == nullptr) return Done("TiffImageAdd", Fail(F::kNoMemory));
    return Done("TiffImageAdd", doc_.Add(Bytes(b, static_cast<std::size_t>(size))));
  }

  HRESULT TiffImageDelete(std::int32_t index) override {
    return Done("TiffImageDelete", doc_.Delete(index));
  }

  HRESULT UtilVariantToBlob(const Variant& image, std::int32_t pointer,
                            std::int32_t* size) override {
    constexpr const char* kMember = "UtilVariantToBlob";
    const SafeArray* array = ReadThrough(image).array();
    if (array == nullptr || size == nullptr) return Done(kMember, Fail(F::kVariantToBlob));
    // The copy goes only where the handle names room for all of it.
    const platform::win::RegisteredBuffer b =
        FindBuffer(static_cast<std::uint32_t>(pointer), array->count());
    if (b.data == nullptr) return Done(kMember, Fail(F::kVariantToBlob));
    *size = static_cast<std::int32_t>(array->count());
    if (array->count() > 0) std::memcpy(const_cast<void*>(b.data), array->bytes().data(), array->count());
    return S_OK;
  }

  HRESULT UtilBlobToVariant(Variant* image, std::int32_t pointer, std::int32_t size) override {
    const platform::win::RegisteredBuffer b = CallerBuffer(pointer, size);
    if (image == nullptr || b.data == nullptr) {
      return Done("UtilBlobToVariant", Fail(F::kBlobToVariant));
    }
    *image = Variant::Bytes(Bytes(b, static_cast<std::size_t>(size)));
    return S_OK;
  }

  HRESULT UtilKVXFastToTiff(std::int32_t pointer_pointer, std::int32_t* size) override {
    constexpr const char* kMember = "UtilKVXFastToTiff";
    const platform::win::RegisteredBuffer holder =
        FindBuffer(static_cast<std::uint32_t>(pointer_pointer), sizeof(std::uint32_t));
    if (holder.data == nullptr || size == nullptr) return Done(kMember, Fail(F::kFastImage));
    std::uint32_t image_handle = 0;
    std::memcpy(&image_handle, holder.data, sizeof image_handle);
    const platform::win::RegisteredBuffer image =
        CallerBuffer(static_cast<std::int32_t>(image_handle), *size);
    if (image.data == nullptr) return Done(kMember, Fail(F::kFastImage));
    if (Status s = doc_.ConvertFastImage(Bytes(image, static_cast<std::size_t>(*size))); !s.ok()) {
      return Done(kMember, s);
    }
    // The TIFF stays the object's: its handle replaces the fast image's in the caller's variable.
    const std::uint32_t tiff_handle = doc_.converted().handle();
    std::memcpy(const_cast<void*>(holder.data), &tiff_handle, sizeof tiff_handle);
    *size = static_cast<std::int32_t>(doc_.converted().size());
    return S_OK;
  }

  HRESULT get_ImageIntelFormat(VARIANT_BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = static_cast<VARIANT_BOOL>(doc_.intel());
    return S_OK;
  }
  HRESULT get_TiffChangeFormat(VARIANT_BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = doc_.change_format();
    return S_OK;
  }
  HRESULT put_TiffChangeFormat(VARIANT_BOOL v) override {
    return Done("TiffChangeFormat", doc_.SetChangeFormat(v));
  }
  HRESULT get_TiffImageDataPointer(std::int32_t* v) override {
    return Get(v, doc_.pixels().handle());
  }
  HRESULT get_TiffImageDataSize(std::int32_t* v) override { return Get(v, doc_.data_size()); }
  HRESULT TiffImageBinarize(BinarizationMethod) override {
    // The object always binarizes with the bias mode, whatever method is asked for.
    return Done("TiffImageBinarize", doc_.Binarize());
  }
  HRESULT TiffImageCompress(CompressionFormat format) override {
    return Done("TiffImageCompress", doc_.Compress(format));
  }
  HRESULT TiffImageInflate() override { return Done("TiffImageInflate", doc_.Inflate()); }

 private:
  template <class T>
  static HRESULT Get(std::int32_t* out, T value) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<std::int32_t>(value);
    return S_OK;
  }

  static HRESULT Done(const char* member, const Status& s) {
    return s.ok() ? S_OK : ReportFailure(MemberPrefix(member), s);
  }

  // A file method's file name, or its refusal for an untrusted caller.
  StatusOr<std::string> FileNameFor(BSTR* file_arg) const {
    if (untrusted_) return Fail(F::kUntrusted);
    const BSTR text = file_arg != nullptr ? *file_arg : nullptr;
    return FileNameOf(Bstr(text != nullptr ? std::u16string_view(text, SysStringLen(text))
                                           : std::u16string_view()));
  }

  HRESULT ReadTag(const char* member, std::int32_t tag, bool kvx, Variant* out) {
    if (out == nullptr) return E_POINTER;
    StatusOr<TagValue> value = doc_.ReadTag(static_cast<std::uint32_t>(tag), kvx);
    if (!value.ok()) return ReportFailure(TagPrefix(member, tag), value.status());
    *out = VariantOfTag(*value);
    return S_OK;
  }

  HRESULT WriteTag(const char* member, std::int32_t tag, bool kvx, const Variant& v) {
    const std::uint16_t type = doc_.TagType(static_cast<std::uint32_t>(tag), kvx);
    StatusOr<EncodedTag> encoded = EncodeTag(type, v);
    if (!encoded.ok()) return ReportFailure(TagPrefix(member, tag), encoded.status());
    const Status s =
        doc_.WriteTag(static_cast<std::uint32_t>(tag), kvx, type, encoded->count, encoded->bytes);
    return s.ok() ? S_OK : ReportFailure(TagPrefix(member, tag), s);
  }

  TiffDocument doc_;
  FilePolicy files_;
  std::uint32_t safety_options_ = 0;
  bool untrusted_ = false;
};

// --- IDispatch ---

// A VT_BOOL holding `v` as stored (ImageIntelFormat reads 1, not -1).
Variant StoredBool(VARIANT_BOOL v) {
  Variant out;
  (void)Variant::ByRefBool(&v).ChangeType(VT_BOOL, &out);
  return out;
}

HRESULT I4Result(HRESULT (CTIFF::*get)(std::int32_t*), CTIFF& self, Variant* result) {
  std::int32_t v = 0;
  const HRESULT hr = (self.*get)(&v);
  if (SUCCEEDED(hr)) *result = Variant::I4(v);
  return hr;
}

std::int32_t* OutI4(Variant& arg) {
  return arg.vt() == (VT_BYREF | VT_I4) ? static_cast<std::int32_t*>(arg.byref()) : nullptr;
}

Variant* OutVariant(Variant& arg) {
  return arg.vt() == (VT_BYREF | VT_VARIANT) ? static_cast<Variant*>(arg.byref()) : nullptr;
}

// A BSTR argument by value or by reference.
HRESULT WithText(DispArgs& a, std::size_t i, Bstr* text) { return a.Text(i, text); }

#define KVXTIFF_GET_I4(name)                                                              \
  DispMember<CTIFF> {                                                                    \
    #name, DISPID_##name, DISPATCH_PROPERTYGET, 0, [](CTIFF& s, DispArgs&, Variant* r) { \
      return I4Result(&CTIFF::get_##name, s, r);                                         \
    }, "[out, retval] long* pVal"                                                        \
  }

const DispMember<CTIFF> kMembers[] = {
    KVXTIFF_GET_I4(ImagePointer),
    KVXTIFF_GET_I4(ImageSize),
    KVXTIFF_GET_I4(ImageType),
    KVXTIFF_GET_I4(TiffImagePointer),
    KVXTIFF_GET_I4(TiffImageSize),
    KVXTIFF_GET_I4(TiffImageCount),
    KVXTIFF_GET_I4(TiffImageIndex),
    {"TiffImageIndex", DISPID_TiffImageIndex, DISPATCH_PROPERTYPUT, 1,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t v = 0;
       if (FAILED(a.I4(0, &v))) return DISP_E_TYPEMISMATCH;
       return s.put_TiffImageIndex(v);
     }, "[in] long newVal"},
    {"TiffTagValue", DISPID_TiffTagValue, DISPATCH_PROPERTYGET, 1,
     [](CTIFF& s, DispArgs& a, Variant* r) {
       std::int32_t tag = 0;
       if (FAILED(a.I4(0, &tag))) return DISP_E_TYPEMISMATCH;
       return s.get_TiffTagValue(tag, r);
     }, "[in] long TiffTag, [out, retval] VARIANT* pVal"},
    {"TiffTagValue", DISPID_TiffTagValue, DISPATCH_PROPERTYPUT, 2,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t tag = 0;
       if (FAILED(a.I4(0, &tag))) return DISP_E_TYPEMISMATCH;
       return s.put_TiffTagValue(tag, a[1]);
     }, "[in] long TiffTag, [in] VARIANT newVal"},
    {"KVXTagValue", DISPID_KVXTagValue, DISPATCH_PROPERTYGET, 1,
     [](CTIFF& s, DispArgs& a, Variant* r) {
       std::int32_t tag = 0;
       if (FAILED(a.I4(0, &tag))) return DISP_E_TYPEMISMATCH;
       return s.get_KVXTagValue(tag, r);
     }, "[in] long KVXTag, [out, retval] VARIANT* pVal"},
    {"KVXTagValue", DISPID_KVXTagValue, DISPATCH_PROPERTYPUT, 2,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t tag = 0;
       if (FAILED(a.I4(0, &tag))) return DISP_E_TYPEMISMATCH;
       return s.put_KVXTagValue(tag, a[1]);
     }, "[in] long KVXTag, [in] VARIANT newVal"},
    {"LoadFromFile", DISPID_LoadFromFile, DISPATCH_METHOD, 1,
     [](CTIFF& s, DispArgs& a, Variant*) {
       Bstr text;
       if (FAILED(WithText(a, 0, &text))) return DISP_E_TYPEMISMATCH;
       BSTR raw = text.get();
       return s.LoadFromFile(&raw);
     }, "[in] BSTR* Filespec"},
    {"LoadFromMemory", DISPID_LoadFromMemory, DISPATCH_METHOD, 2,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t p = 0, n = 0;
       if (FAILED(a.I4(0, &p)) || FAILED(a.I4(1, &n))) return DISP_E_TYPEMISMATCH;
       return s.LoadFromMemory(p, n);
     }, "[in] long ImagePointer, [in] long ImageSize"},
    {"LoadFromVariant", DISPID_LoadFromVariant, DISPATCH_METHOD, 1,
     [](CTIFF& s, DispArgs& a, Variant*) { return s.LoadFromVariant(&a[0]); }, "[in] VARIANT* vImage"},
    {"UtilWriteToFile", DISPID_UtilWriteToFile, DISPATCH_METHOD, 3,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t p = 0, n = 0;
       Bstr text;
       if (FAILED(a.I4(0, &p)) || FAILED(a.I4(1, &n)) || FAILED(WithText(a, 2, &text))) {
         return DISP_E_TYPEMISMATCH;
       }
       BSTR raw = text.get();
       return s.UtilWriteToFile(p, n, &raw);
     }, "[in] long ImagePointer, [in] long ImageSize, [in] BSTR* Filespec"},
    {"UtilWriteVToFile", DISPID_UtilWriteVToFile, DISPATCH_METHOD, 2,
     [](CTIFF& s, DispArgs& a, Variant*) {
       Bstr text;
       if (FAILED(WithText(a, 1, &text))) return DISP_E_TYPEMISMATCH;
       BSTR raw = text.get();
       return s.UtilWriteVToFile(&a[0], &raw);
     }, "[in] VARIANT* v, [in] BSTR* Filespec"},
    {"TiffImageAdd", DISPID_TiffImageAdd, DISPATCH_METHOD, 2,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t p = 0, n = 0;
       if (FAILED(a.I4(0, &p)) || FAILED(a.I4(1, &n))) return DISP_E_TYPEMISMATCH;
       return s.TiffImageAdd(p, n);
     }, "[in] long TiffImagePointer, [in] long TiffImageSize"},
    {"TiffImageDelete", DISPID_TiffImageDelete, DISPATCH_METHOD, 1,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t i = 0;
       if (FAILED(a.I4(0, &i))) return DISP_E_TYPEMISMATCH;
       return s.TiffImageDelete(i);
     }, "[in] long TiffImageIndex"},
    {"UtilVariantToBlob", DISPID_UtilVariantToBlob, DISPATCH_METHOD, 3,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t p = 0;
       std::int32_t* n = OutI4(a[2]);
       if (FAILED(a.I4(1, &p)) || n == nullptr) return DISP_E_TYPEMISMATCH;
       return s.UtilVariantToBlob(a[0], p, n);
     }, "[in] VARIANT v, [in] long BlobPointer, [out] long* pBlobSize"},
    {"UtilBlobToVariant", DISPID_UtilBlobToVariant, DISPATCH_METHOD, 3,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t p = 0, n = 0;
       Variant* out = OutVariant(a[0]);
       if (out == nullptr || FAILED(a.I4(1, &p)) || FAILED(a.I4(2, &n))) {
         return DISP_E_TYPEMISMATCH;
       }
       return s.UtilBlobToVariant(out, p, n);
     }, "[out] VARIANT* v, [in] long BlobPointer, [in] long BlobSize"},
    {"UtilKVXFastToTiff", DISPID_UtilKVXFastToTiff, DISPATCH_METHOD, 2,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t pp = 0;
       std::int32_t* n = OutI4(a[1]);
       if (FAILED(a.I4(0, &pp)) || n == nullptr) return DISP_E_TYPEMISMATCH;
       return s.UtilKVXFastToTiff(pp, n);
     }, "[in] long ImagePointerPointer, [in, out] long* pImageSize"},
    {"ImageIntelFormat", DISPID_ImageIntelFormat, DISPATCH_PROPERTYGET, 0,
     [](CTIFF& s, DispArgs&, Variant* r) {
       VARIANT_BOOL v = 0;
       const HRESULT hr = s.get_ImageIntelFormat(&v);
       if (SUCCEEDED(hr)) *r = StoredBool(v);
       return hr;
     }, "[out, retval] VARIANT_BOOL* pVal"},
    {"TiffChangeFormat", DISPID_TiffChangeFormat, DISPATCH_PROPERTYGET, 0,
     [](CTIFF& s, DispArgs&, Variant* r) {
       VARIANT_BOOL v = 0;
       const HRESULT hr = s.get_TiffChangeFormat(&v);
       if (SUCCEEDED(hr)) *r = StoredBool(v);
       return hr;
     }, "[out, retval] VARIANT_BOOL* pVal"},
    {"TiffChangeFormat", DISPID_TiffChangeFormat, DISPATCH_PROPERTYPUT, 1,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t v = 0;
       if (FAILED(a.I4(0, &v))) return DISP_E_TYPEMISMATCH;
       return s.put_TiffChangeFormat(static_cast<VARIANT_BOOL>(v));
     }, "[in] VARIANT_BOOL newVal"},
    KVXTIFF_GET_I4(TiffImageDataPointer),
    KVXTIFF_GET_I4(TiffImageDataSize),
    {"TiffImageBinarize", DISPID_TiffImageBinarize, DISPATCH_METHOD, 1,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t m = 0;
       if (FAILED(a.I4(0, &m))) return DISP_E_TYPEMISMATCH;
       return s.TiffImageBinarize(static_cast<BinarizationMethod>(m));
     }, "[in] BinarizationMethod method"},
    {"TiffImageCompress", DISPID_TiffImageCompress, DISPATCH_METHOD, 1,
     [](CTIFF& s, DispArgs& a, Variant*) {
       std::int32_t f = 0;
       if (FAILED(a.I4(0, &f))) return DISP_E_TYPEMISMATCH;
       return s.TiffImageCompress(static_cast<CompressionFormat>(f));
     }, "[in] CompressionFormat compressionfomat"},
    {"TiffImageInflate", DISPID_TiffImageInflate, DISPATCH_METHOD, 0,
     [](CTIFF& s, DispArgs&, Variant*) { return s.TiffImageInflate(); }},
};

#undef KVXTIFF_GET_I4

std::span<const DispMember<CTIFF>> CTIFF::DispTable() { return kMembers; }

// The library: the two enumerations, the interface as kMembers serves it, the coclass.
std::shared_ptr<const LibraryDescription> TypeLibrary() {
  static const std::shared_ptr<const LibraryDescription> library = [] {
    auto l = std::make_shared<LibraryDescription>();
    l->libid = Identity::kLibId;
    l->name = Identity::kLibraryName;
    l->doc = Identity::kLibraryDoc;
    static constexpr EnumRow kBinarization[] = {
        {"BinarizationMethod_Bias", BinarizationMethod_Bias},
        {"BinarizationMethod_Threshold", BinarizationMethod_Threshold}};
    static constexpr EnumRow kCompression[] = {{"CompressionFormat_GIV", CompressionFormat_GIV},
                                               {"CompressionFormat_Jpeg", CompressionFormat_Jpeg}};
    l->types.push_back(DescribeEnum("BinarizationMethod", kBinarization));
    l->types.push_back(DescribeEnum("CompressionFormat", kCompression));
    const std::vector<DispRowView> rows = DispRowsOf<CTIFF>(CTIFF::DispTable());
    l->types.push_back(DescribeInterface(InterfaceOf(nullptr), rows));
    l->types.push_back(DescribeCoclass(Identity::kClsid, Identity::kCoclass, Identity::kDescription,
                                       {{Identity::kInterfaceName, Identity::Interface::kIid,
                                         IMPLTYPEFLAG_FDEFAULT}}));
    return l;
  }();
  return library;
}

TypeLibRegistration LibraryRegistration() {
  return {TypeLibrary(), ModulePathOf(reinterpret_cast<const void*>(&TypeLibrary))};
}

ServerRegistration Registration() {
  ServerRegistration r;
  r.clsid = Identity::kClsid;
  r.description = Identity::kDescription;
  r.prog_id = Identity::kProgId;
  r.version_independent_prog_id = Identity::kIndependentProgId;
  r.inproc_server = ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.type_lib = Identity::kLibId;
  r.control = ServerRegistration::ControlKeys{kToolboxBitmapId, kMiscStatus, "1.0"};
  return r;
}

}  // namespace
}  // namespace kvxtiff

using namespace platform::com;

extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (out != nullptr) *out = nullptr;
  if (clsid == nullptr || *clsid != kvxtiff::Identity::kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return GetClassObject<kvxtiff::CTIFF>(iid, out);
}

// The class, then its type library.
extern "C" HRESULT DllRegisterServer() {
  if (!RegisterServer(kvxtiff::Registration()).ok()) return SELFREG_E_CLASS;
  return RegisterTypeLib(kvxtiff::LibraryRegistration()).ok() ? S_OK : SELFREG_E_TYPELIB;
}

extern "C" HRESULT DllUnregisterServer() {
  const bool library = UnregisterTypeLib(kvxtiff::LibraryRegistration()).ok();
  if (!UnregisterServer(kvxtiff::Registration()).ok()) return SELFREG_E_CLASS;
  return library ? S_OK : SELFREG_E_TYPELIB;
}

extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
