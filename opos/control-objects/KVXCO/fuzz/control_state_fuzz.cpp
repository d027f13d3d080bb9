// The control's persisted state as a container hands it back: any bytes, through a stream and
// through a storage's "Contents". A load takes at most the state's 12 bytes and either takes
// the extent or leaves the control as it was; a save after it writes a state that loads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KVXCO/DAZIDUZ.h"

namespace pc = platform::com;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto control = pc::ComObject<KVXCO::CDAZIDUZ>::Create();
  auto persist = control.As<pc::IPersistStreamInit>();
  auto ole = control.As<pc::IOleObject>();
  const std::vector<std::uint8_t> bytes(data, data + size);

  pc::Extent before, after;
  (void)ole->GetExtent(pc::DVASPECT_CONTENT, &before);
  auto stream = pc::ComObject<pc::MemoryStream>::Create(bytes);
  const pc::HRESULT hr = persist->Load(stream.get());
  (void)ole->GetExtent(pc::DVASPECT_CONTENT, &after);
  if (stream->position() > pc::OleControl::kStateSize) std::abort();
  if (pc::FAILED(hr) && !(after == before)) std::abort();
  if (after.cx < 0 || after.cy < 0 || after.cx > pc::OleControl::kMaxExtent ||
      after.cy > pc::OleControl::kMaxExtent) {
    std::abort();
  }

  auto storage = pc::ComObject<pc::MemoryStorage>::Create();
  pc::ComPtr<pc::IStream> contents;
  if (storage->CreateStream(u"Contents", contents.put()) != pc::S_OK) std::abort();
  (void)contents->Write(data, static_cast<std::uint32_t>(size), nullptr);
  (void)control.As<pc::IPersistStorage>()->Load(storage.get());

  auto saved = pc::ComObject<pc::MemoryStream>::Create();
  if (persist->Save(saved.get(), true) != pc::S_OK) std::abort();
  saved->Rewind();
  if (persist->Load(saved.get()) != pc::S_OK) std::abort();
  return 0;
}
