// The TIFF object's files: the file name a client passes, reading a whole image file
// and appending bytes to a file, under one of two policies.
//
// - Open (KVXTIFF): the file name is a path as the program writes it (Windows form allowed,
//   platform/win ToNativePath); a write creates the missing folders of the path.
// - Confined (KVXTIFF_U, the build scripts may call): every path lies in one base folder. The
//   base is canonicalised once; a file name is taken relative to it (an absolute one must
//   name a place under it), any ".." part is refused, and the path is walked one folder at a
//   time from the base without following a symbolic link at any step (O_NOFOLLOW on each
//   openat), so neither a link nor a rename race leads out. A write creates missing folders only
//   in that walk, i.e. under the base. A refused path fails with -13044.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "TiffFailures.h"
#include "platform/com/bstr.h"

namespace kvxtiff {

class FilePolicy {
 public:
  static FilePolicy Open() { return FilePolicy(); }
  // `base` need not be canonical; a base that does not exist refuses every path.
  static FilePolicy Confined(std::filesystem::path base);

  bool confined() const { return confined_; }
  const std::filesystem::path& base() const { return base_; }

  // The whole file, read with "File_ReadImage - " in front of a failure's text.
  StatusOr<std::vector<std::uint8_t>> ReadImage(const std::string& file_name) const;
  // Appends `bytes` to the file (created when missing), with "File_WriteImage - " or
  // "File_Create - " in front of a failure's text.
  Status WriteImage(const std::string& file_name, std::span<const std::uint8_t> bytes) const;

 private:
  bool confined_ = false;
  std::filesystem::path base_;  // canonical; empty when the configured base does not exist
};

// The file name of a BSTR argument as ANSI text: at most 1023 characters (-13040).
StatusOr<std::string> FileNameOf(const platform::com::Bstr& file_name);

}  // namespace kvxtiff
