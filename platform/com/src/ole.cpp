/*
 * Keeps streams and named storage in memory behind the COM stream and storage interfaces, and
 * copies bitmaps onto a canvas. A storage hands out the same stream object it keeps in its map, so
 * openers of one name share its bytes and its position. Streams report a fault once an access
 * would pass fail_after_.
 */
#include "platform/com/ole.h"

#include <algorithm>
#include <cstring>

namespace platform::com {

void* MemoryStream::FindInterface(const Guid& iid) {
  if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
    return static_cast<IStream*>(this);
  }
  return nullptr;
}

HRESULT MemoryStream::Read(void* data, std::uint32_t size, std::uint32_t* read) {
  if (read != nullptr) *read = 0;
  if (data == nullptr && size != 0) return E_POINTER;
  // A position past the end leaves nothing to read; a bare subtraction would wrap.
  const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  const std::size_t n = std::min<std::size_t>(size, left);
  // Checked before the copy, so a fault moves neither data nor position. With position 8 and
  // fail_after_ 10, a read of 4 available bytes faults because 12 is past 10.
  if (position_ + n > fail_after_) return STG_E_READFAULT;
  if (n != 0) std::memcpy(data, bytes_.data() + position_, n);
  position_ += n;
  if (read != nullptr) *read = static_cast<std::uint32_t>(n);
  return n == size ? S_OK : S_FALSE;
}

HRESULT MemoryStream::Write(const void* data, std::uint32_t size, std::uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (data == nullptr && size != 0) return E_POINTER;
  if (position_ + size > fail_after_) return STG_E_WRITEFAULT;
  // Only grows, so overwriting the middle keeps the bytes after it.
  if (bytes_.size() < position_ + size) bytes_.resize(position_ + size);
  if (size != 0) std::memcpy(bytes_.data() + position_, data, size);
  position_ += size;
  if (written != nullptr) *written = size;
  return S_OK;
}

void* MemoryStorage::FindInterface(const Guid& iid) {
  if (iid == IID_IUnknown || iid == IID_IStorage) return static_cast<IStorage*>(this);
  return nullptr;
}

HRESULT MemoryStorage::CreateStream(const std::u16string& name, IStream** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto stream = ComObject<MemoryStream>::Create();
  if (!stream) return E_OUTOFMEMORY;
  // Replaces an existing entry of that name; the map and the caller each hold a reference.
  streams_[name] = stream;
  *out = ComPtr<IStream>(stream).Detach();
  return S_OK;
}

HRESULT MemoryStorage::OpenStream(const std::u16string& name, IStream** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  MemoryStream* stream = Find(name);
  if (stream == nullptr) return STG_E_FILENOTFOUND;
  stream->AddRef();
  *out = stream;
  return S_OK;
}

MemoryStream* MemoryStorage::Find(const std::u16string& name) {
  auto it = streams_.find(name);
  if (it == streams_.end()) return nullptr;
  it->second->Rewind();
  return it->second.get();
}

void Canvas::Blit(const Bitmap& picture, std::int32_t x, std::int32_t y, std::int32_t w,
                  std::int32_t h) {
  // Crops to the picture without scaling; the loops then skip targets off the surface. With x =
  // -2, columns 0 and 1 are dropped and column 2 lands at 0.
  w = std::min(w, picture.width);
  h = std::min(h, picture.height);
  for (std::int32_t row = 0; row < h; ++row) {
    const std::int32_t ty = y + row;
    if (ty < 0 || ty >= surface.height) continue;
    for (std::int32_t col = 0; col < w; ++col) {
      const std::int32_t tx = x + col;
      if (tx < 0 || tx >= surface.width) continue;
      surface.pixels[static_cast<std::size_t>(ty) * static_cast<std::size_t>(surface.width) +
                     static_cast<std::size_t>(tx)] = picture.at(col, row);
    }
  }
}

}  // namespace platform::com
