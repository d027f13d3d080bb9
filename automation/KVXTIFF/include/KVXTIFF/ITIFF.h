// ITIFF: the TIFF automation object's interface, and its script build's twin ITIFF_U.
//
// One object holds one multi-page TIFF in memory; a client loads it, looks at one page at a time,
// reads and writes tags, adds and deletes pages, binarizes, Group 4-compresses and inflates a
// page, and moves image bytes between memory, byte-array VARIANTs and files. Both interfaces are
// dual: the vtable below (members in DISPID order) and IDispatch by name.
//
// Addresses: the members that take or give caller memory ("pointers", 32-bit longs) take and give
// handles of the process's registered-buffer table (platform/win/registered_buffer.h), never raw
// addresses. A caller registers its buffer with its size and passes the handle; the object
// reaches no byte past that size. The pointer properties give handles the object registered for
// its own buffers; a handle stays valid until the buffer it names changes (the next edit or
// load) or the object ends.
//
// Failures come back as the negative code of the failure (-13004 to -13044) as the HRESULT, with
// error information (description "[CTIFF::<member>()] <text>", no source, GUID_NULL).
//
// Threads: one object is used by one thread at a time; objects share nothing.
#pragma once

#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/ole.h"

namespace kvxtiff {

using platform::com::BSTR;
using platform::com::Guid;
using platform::com::HRESULT;
using platform::com::MakeGuid;
using platform::com::VARIANT_BOOL;
using platform::com::Variant;

// KVXTIFF
inline constexpr Guid CLSID_TIFF = MakeGuid("{0EA69A0A-1123-490E-840F-3E2642938947}");
inline constexpr Guid IID_ITIFF = MakeGuid("{2D6A5D7F-602D-4F7B-B263-99E1BFB69A16}");
inline constexpr Guid LIBID_KVXTIFFLib = MakeGuid("{E9A6FB2D-CA33-442C-9DF7-49564F15DB38}");
inline constexpr const char* kTiffProgId = "KVXTIFF.TIFF.1";
inline constexpr const char* kTiffIndependentProgId = "KVXTIFF.TIFF";

// KVXTIFF_U
inline constexpr Guid CLSID_TIFF_U = MakeGuid("{E9759363-D2B0-4EC8-B73E-933A94E4802F}");
inline constexpr Guid IID_ITIFF_U = MakeGuid("{10515318-601D-461C-B4C3-5B2F9D107263}");
inline constexpr Guid LIBID_KVXTIFF_ULib = MakeGuid("{71D0C877-1A22-48BB-80E9-FE0C7F535F71}");
inline constexpr const char* kTiffUProgId = "KVXTIFF_U.TIFF.1";
inline constexpr const char* kTiffUIndependentProgId = "KVXTIFF_U.TIFF";

// The scripting-trust interface a container asks before it lets scripts call the object.
using platform::com::IID_IObjectSafety;
using platform::com::IObjectSafety;
using platform::com::INTERFACESAFE_FOR_UNTRUSTED_CALLER;
using platform::com::INTERFACESAFE_FOR_UNTRUSTED_DATA;

// In a container the object is a full control (platform/com/control.h) that draws bitmap 101;
// registered with its toolbox picture and this misc status (invisible at run time, activate
// when visible, inside-out, set client site first, cannot link inside, recompose on resize).
inline constexpr std::uint32_t kToolboxBitmapId = 101;
inline constexpr std::uint32_t kMiscStatus = 132497;
const platform::com::Bitmap& ToolboxBitmap();

enum BinarizationMethod : std::int32_t {
  BinarizationMethod_Bias = 0,
  BinarizationMethod_Threshold = 1,
};

enum CompressionFormat : std::int32_t {
  CompressionFormat_GIV = 0,
  CompressionFormat_Jpeg = 1,
};

// DISPIDs, which are also the members' order in the vtable.
enum TiffDispId : std::int32_t {
  DISPID_ImagePointer = 1,
  DISPID_ImageSize,
  DISPID_ImageType,
  DISPID_TiffImagePointer,
  DISPID_TiffImageSize,
  DISPID_TiffImageCount,
  DISPID_TiffImageIndex,
  DISPID_TiffTagValue,
  DISPID_KVXTagValue,
  DISPID_LoadFromFile,
  DISPID_LoadFromMemory,
  DISPID_LoadFromVariant,
  DISPID_UtilWriteToFile,
  DISPID_UtilWriteVToFile,
  DISPID_TiffImageAdd,
  DISPID_TiffImageDelete,
  DISPID_UtilVariantToBlob,
  DISPID_UtilBlobToVariant,
  DISPID_UtilKVXFastToTiff,
  DISPID_ImageIntelFormat,
  DISPID_TiffChangeFormat,
  DISPID_TiffImageDataPointer,
  DISPID_TiffImageDataSize,
  DISPID_TiffImageBinarize,
  DISPID_TiffImageCompress,
  DISPID_TiffImageInflate,
};

// The members both interfaces share. Pointer arguments and results are registered-buffer
// handles (see above).
class ITiffMembers : public platform::com::IDispatch {
 public:
  virtual HRESULT get_ImagePointer(std::int32_t* value) = 0;
  virtual HRESULT get_ImageSize(std::int32_t* value) = 0;
  virtual HRESULT get_ImageType(std::int32_t* value) = 0;
  virtual HRESULT get_TiffImagePointer(std::int32_t* value) = 0;
  virtual HRESULT get_TiffImageSize(std::int32_t* value) = 0;
  virtual HRESULT get_TiffImageCount(std::int32_t* value) = 0;
  virtual HRESULT get_TiffImageIndex(std::int32_t* value) = 0;
  virtual HRESULT put_TiffImageIndex(std::int32_t value) = 0;
  virtual HRESULT get_TiffTagValue(std::int32_t tag, Variant* value) = 0;
  virtual HRESULT put_TiffTagValue(std::int32_t tag, const Variant& value) = 0;
  virtual HRESULT get_KVXTagValue(std::int32_t sub_tag, Variant* value) = 0;
  virtual HRESULT put_KVXTagValue(std::int32_t sub_tag, const Variant& value) = 0;
  virtual HRESULT LoadFromFile(BSTR* file_arg) = 0;
  virtual HRESULT LoadFromMemory(std::int32_t image_pointer, std::int32_t image_size) = 0;
  virtual HRESULT LoadFromVariant(Variant* image) = 0;
  virtual HRESULT UtilWriteToFile(std::int32_t image_pointer, std::int32_t image_size,
                                  BSTR* file_arg) = 0;
  virtual HRESULT UtilWriteVToFile(Variant* image, BSTR* file_arg) = 0;
  virtual HRESULT TiffImageAdd(std::int32_t tiff_image_pointer, std::int32_t tiff_image_size) = 0;
  virtual HRESULT TiffImageDelete(std::int32_t tiff_image_index) = 0;
  virtual HRESULT UtilVariantToBlob(const Variant& image, std::int32_t blob_pointer,
                                    std::int32_t* blob_size) = 0;
  virtual HRESULT UtilBlobToVariant(Variant* image, std::int32_t blob_pointer,
                                    std::int32_t blob_size) = 0;
  // image_pointer_pointer: a handle naming 4 bytes that hold the fast image's handle; on success
  // they hold the handle of the converted TIFF (the object's buffer) and *image_size its size.
  virtual HRESULT UtilKVXFastToTiff(std::int32_t image_pointer_pointer,
                                    std::int32_t* image_size) = 0;
  virtual HRESULT get_ImageIntelFormat(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_TiffChangeFormat(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_TiffChangeFormat(VARIANT_BOOL value) = 0;
  virtual HRESULT get_TiffImageDataPointer(std::int32_t* value) = 0;
  virtual HRESULT get_TiffImageDataSize(std::int32_t* value) = 0;
  virtual HRESULT TiffImageBinarize(BinarizationMethod method) = 0;
  virtual HRESULT TiffImageCompress(CompressionFormat format) = 0;
  virtual HRESULT TiffImageInflate() = 0;

 protected:
  ~ITiffMembers() = default;
};

class ITIFF : public ITiffMembers {
 public:
  static constexpr Guid kIid = IID_ITIFF;

 protected:
  ~ITIFF() = default;
};

class ITIFF_U : public ITiffMembers {
 public:
  static constexpr Guid kIid = IID_ITIFF_U;

 protected:
  ~ITIFF_U() = default;
};

}  // namespace kvxtiff
