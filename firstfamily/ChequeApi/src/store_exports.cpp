// The image-store calls: store an image of the document taken up last under an identification,
// retrieve it, clear entries and count what is left.
#include <cstring>
#include <string>
#include <vector>

#include "chequeapi/device_core.h"
#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "export_frame.h"
#include "image_request.h"
#include "image_store.h"
#include "scan_results.h"
#include "platform/win/global_memory.h"

namespace chequeapi {
namespace {

// A non-null name raises its flag even when it is empty, so an empty name and an absent one stay
// distinct. The number has no such flag; the checks in the calls below treat 0 as no number.
ImageIdentification Ident(std::int32_t number, const char* name1, const char* name2) {
  ImageIdentification id;
  id.number = number;
  if (name1 != nullptr) id.name1 = name1, id.hasName1 = true;
  if (name2 != nullptr) id.name2 = name2, id.hasName2 = true;
  return id;
}

std::string Text(const char* text) { return Arg(text); }

// Fetches the image of the selected face cut to the store crop area `crop_id`.
std::int32_t FetchImage(DeviceSession& s, std::uint8_t crop_id, std::vector<std::uint8_t>& bytes,
                        std::uint8_t& format) {
  DeviceSettings& settings = s.settings();
  int face = 0;
  FaceScanSettings face_settings;
  std::array<std::uint16_t, 4> crop{};
  const bool defined = settings.WithScan([&](ScanState& st) {
    // The face, settings and crop area are copied out here, so the later steps work on copies and
    // not on the live scan state. The & 1 masks keep the unit index and the face at 0 or 1.
    face = st.scanFace[st.scanUnit & 1] & 1;
    face_settings = st.selected();
    auto it = face_settings.storeCropAreas.find(crop_id);
    if (it == face_settings.storeCropAreas.end()) return false;
    crop = it->second;
    return true;
  });
  if (!defined) return ERR_CROPAREAID;
  format = face_settings.imageFormat;
  ImageRequestParts parts;
  parts.face = face;
  parts.resolution = 200;
  parts.crop = crop.data();
  const int mode = settings.runMode();
  // Face 1 takes the back record, face 0 the front one. When the record is missing or shorter than
  // MF_SCAN, the resolution stays at 200 and no extension is filled in; the size test has to
  // precede the memcpy.
  if (auto copy = settings.Copy(mode, face == 1 ? kScanBackRecord : kScanFrontRecord);
      copy && copy->bytes.size() >= sizeof(MF_SCAN)) {
    MF_SCAN scan;
    std::memcpy(&scan, copy->bytes.data(), sizeof scan);
    parts.resolution = scan.resolution;
    parts.extension = ExtensionBytes(scan.extension, scan.extensionLength);
  }
  parts.printTiming = PrintTimingOf(settings, mode);
  ImageRequest request(face_settings, parts);
  EngineHubDevice* core = s.deviceCore();
  const std::int32_t rc = MapCoreResult(core->operations->GetImage(core, request.bytes()), false);
  // This one code is reworded for the caller, to whom it means there is nothing to store; other
  // failures pass through as mapped.
  if (rc == ERR_NOT_EXEC) return ERR_NO_IMAGE;
  if (rc != 0) return rc;
  const std::uint32_t length = request.record().imageSize, block = request.record().image;
  // The block knows its size: never read past it whatever the record claims.
  const auto data = platform::win::GlobalLock(block);
  // A claimed size of 5000 in a block of 4096 bytes gives ERR_NO_IMAGE. After a successful
  // GetImage the block is this function's to free, so a non-zero handle is released on this path
  // too.
  if (block == 0 || length > data.size()) {
    if (block != 0) platform::win::GlobalFree(block);
    return ERR_NO_IMAGE;
  }
  // The bytes must be copied before the block is freed, because data is a view of the block's own
  // memory.
  bytes.assign(data.begin(), data.begin() + length);
  platform::win::GlobalFree(block);
  return 0;
}

}  // namespace
}  // namespace chequeapi

using namespace chequeapi;

// C linkage keeps the exported names unmangled, and the visibility attribute exports them even
// when the library is built with hidden symbols.
#define KJ_BI extern "C" __attribute__((visibility("default"))) std::int32_t

KJ_BI BiESCNStoreImage(std::int32_t handle, std::int32_t number, const char* name1,
                       const char* name2, std::uint32_t crop_area) {
  // The low byte alone counts: 0x102 selects area 2, while 0x100 becomes 0 and is refused below
  // with ERR_PARAM.
  const std::uint8_t crop = crop_area & 0xFF;
  return Call("BiESCNStoreImage", handle,
              Arg(static_cast<std::uint32_t>(number)) + Text(name1) + Text(name2) + Arg(crop),
              [=](DeviceSession& s) {
                ImageStore* store = s.imageStore();
                // The constants are turned into std::int32_t because a lambda with no declared
                // return type needs all its returns to agree, and the gate below returns that
                // type.
                if (store == nullptr) return std::int32_t{ERR_NOT_SUPPORT};
                if ((number == 0 && name1 == nullptr && name2 == nullptr) ||
                    !ValidImageName(name1) || !ValidImageName(name2) || crop == 0) {
                  return std::int32_t{ERR_PARAM};
                }
                const ImageIdentification id = Ident(number, name1, name2);
                // Full is asked before Exists, so on a full store a duplicate identification gives
                // ERR_ENTRY_OVER, not ERR_EXIST. Both stand before the fetch, so a call that
                // cannot be stored does not ask the device core for an image.
                if (store->Full()) return std::int32_t{ERR_ENTRY_OVER};
                if (store->Exists(id)) return std::int32_t{ERR_EXIST};
                if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
                std::vector<std::uint8_t> bytes;
                std::uint8_t format = 1;
                if (std::int32_t rc = FetchImage(s, crop, bytes, format)) return rc;
                return store->Add(id, bytes, ImageExtension(format));
              });
}

KJ_BI BiESCNRetrieveImage(std::int32_t handle, std::int32_t number, const char* name1,
                          const char* name2, std::uint32_t* size, void* buffer) {
  return Call(
      "BiESCNRetrieveImage", handle,
      Arg(static_cast<std::uint32_t>(number)) + Text(name1) + Text(name2) +
          (size ? Arg(*size) : Ptr(size)) + Ptr(buffer),
      [=](DeviceSession& s) {
        ImageStore* store = s.imageStore();
        if (store == nullptr) return std::int32_t{ERR_NOT_SUPPORT};
        // The null test on size must stand before *size is read. A *size of 0 with a null buffer
        // is let through to Retrieve, while a non-zero one needs a buffer.
        if ((number == 0 && name1 == nullptr && name2 == nullptr) || size == nullptr ||
            (*size != 0 && buffer == nullptr) || !ValidImageName(name1) ||
            !ValidImageName(name2)) {
          return std::int32_t{ERR_PARAM};
        }
        if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
        return store->Retrieve(Ident(number, name1, name2), size, buffer);
      },
      [=] {
        // This text is built when the lambda runs, so it shows *size as it stands then; the
        // argument text above was fixed before the body could run.
        return Arg(static_cast<std::uint32_t>(number)) + Text(name1) + Text(name2) +
               (size ? Arg(*size) : Ptr(size)) + Ptr(buffer);
      });
}

KJ_BI BiESCNClearImage(std::int32_t handle, std::uint32_t selection, std::int32_t number,
                       const char* name1, const char* name2) {
  const std::uint8_t sel = selection & 0xFF;
  return Call("BiESCNClearImage", handle,
              Arg(sel) + Arg(static_cast<std::uint32_t>(number)) + Text(name1) + Text(name2),
              [=](DeviceSession& s) {
                ImageStore* store = s.imageStore();
                if (store == nullptr) return std::int32_t{ERR_NOT_SUPPORT};
                // The selection bits say which parts must be given: 5 needs a non-zero number and
                // name2 but accepts a null name1, 0 needs none, and 8 is refused. With the upper
                // bits cut off above, 0x105 acts as 5.
                if (sel > 7 || ((sel & 1) && number == 0) || ((sel & 2) && name1 == nullptr) ||
                    ((sel & 4) && name2 == nullptr) || !ValidImageName(name1) ||
                    !ValidImageName(name2)) {
                  return std::int32_t{ERR_PARAM};
                }
                if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
                return store->Clear(sel, Ident(number, name1, name2));
              });
}

KJ_BI BiESCNGetRemainingImages(std::int32_t handle, std::uint8_t* remaining) {
  return Call(
      "BiESCNGetRemainingImages", handle, Ptr(remaining),
      [=](DeviceSession& s) {
        ImageStore* store = s.imageStore();
        if (store == nullptr) return std::int32_t{ERR_NOT_SUPPORT};
        if (remaining == nullptr) return std::int32_t{ERR_PARAM};
        // Every check comes before the write, so a refused call leaves *remaining as it was.
        if (std::int32_t gate = s.monitor().CheckState(kGateOneDocument)) return gate;
        *remaining = static_cast<std::uint8_t>(ImageStore::kMaxEntries - store->count());
        return std::int32_t{0};
      },
      [remaining] { return remaining ? Arg(static_cast<std::uint32_t>(*remaining)) : Ptr(remaining); });
}
