// libtiff over a growing memory buffer, for the benchmarks' reference side.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kvx::bench {

// Lets libtiff read and write a TIFF held in a vector: OpenMemory hands the MemFile to libtiff as
// its client handle, and the read, write and seek callbacks share its one position.
struct MemFile {
  std::vector<uint8_t> data;
  toff_t pos = 0;
};

inline tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  const tsize_t avail = static_cast<tsize_t>(f->data.size()) - static_cast<tsize_t>(f->pos);
  // With 100 bytes and the position at 90, a request for 20 yields 10; at or past the end it
  // yields 0.
  if (n > avail) n = avail < 0 ? 0 : avail;
  std::memcpy(buf, f->data.data() + f->pos, static_cast<size_t>(n));
  f->pos += static_cast<toff_t>(n);
  return n;
}
inline tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  // Growing zero-fills any gap a seek past the end left.
  if (f->pos + n > f->data.size()) f->data.resize(f->pos + n);
  std::memcpy(f->data.data() + f->pos, buf, static_cast<size_t>(n));
  f->pos += static_cast<toff_t>(n);
  return n;
}
inline toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  if (whence == SEEK_SET) f->pos = off;
  if (whence == SEEK_CUR) f->pos += off;
  if (whence == SEEK_END) f->pos = f->data.size() + off;
  return f->pos;
}
// Frees nothing, so the bytes remain readable after TIFFClose.
inline int MemClose(thandle_t) { return 0; }
inline toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Returning 0 declines mapping, so libtiff goes through MemRead and MemSeek.
inline int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
inline void MemUnmap(thandle_t, tdata_t, toff_t) {}

// `f` must outlive the returned handle.
inline TIFF* OpenMemory(MemFile& f, const char* mode) {
  return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                        MemUnmap);
}

}  // namespace kvx::bench
