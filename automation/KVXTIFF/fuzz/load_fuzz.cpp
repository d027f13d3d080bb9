// The TIFF object's load paths on arbitrary bytes: a load from memory and from a file, then what
// a client does next with a loaded document (every page selected, its tags read, the page
// inflated when it says Group 4).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "TiffDocument.h"
#include "TiffFiles.h"

namespace {

void Explore(kvxtiff::TiffDocument& doc) {
  const std::int32_t pages = std::min(doc.page_count(), 8);
  for (std::int32_t i = 0; i < pages; ++i) {
    (void)doc.SelectPage(i);
    for (std::uint32_t tag : {256u, 259u, 262u, 271u, 282u}) (void)doc.ReadTag(tag, false);
    (void)doc.ReadTag(1001, true);
    (void)doc.Inflate();
  }
}

std::string ScratchFile() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  return (dir / ("kvxtiff_load_fuzz_" + std::to_string(::getpid()) + ".tif")).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    kvxtiff::TiffDocument doc;
    if (doc.LoadCopy(std::span<const std::uint8_t>(data, size)).ok()) Explore(doc);
  }
  static const std::string path = ScratchFile();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    kvxtiff::StatusOr<std::vector<std::uint8_t>> bytes =
        kvxtiff::FilePolicy::Open().ReadImage(path);
    if (bytes.ok()) {
      kvxtiff::TiffDocument doc;
      if (doc.LoadCopy(*bytes).ok()) Explore(doc);
    }
    std::remove(path.c_str());
  }
  return 0;
}
