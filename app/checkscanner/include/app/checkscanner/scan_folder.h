// The private folder that holds one payment's scan results: the check images and the MICR dump.
//
// The folder is made inside the company's log folder with a name of its own (mode 0700); every
// file in it is written anew with mode 0600 (an earlier file of the name is deleted first, so a
// failed write never leaves an earlier check's bytes under the name). Discard deletes the files
// and the folder: the check-scan window calls it once the payment is submitted or abandoned, and
// the destructor does the same for a window that ends without either.
//
// One thread at a time (the window's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "platform/base/status.h"

namespace kj::checkscanner {

class ScanFolder {
 public:
  // A new private folder under `parent` (made, privately, when missing).
  static kj::base::StatusOr<std::unique_ptr<ScanFolder>> Create(
      const std::filesystem::path& parent);
  ~ScanFolder();
  ScanFolder(const ScanFolder&) = delete;
  ScanFolder& operator=(const ScanFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path PathOf(std::string_view name) const { return path_ / name; }

  // Deletes the file of that name; no file is no failure.
  kj::base::Status Remove(std::string_view name) const;
  // Deletes any earlier file of the name, then writes `bytes` into a new file (0600, never
  // through a link) and checks that the file holds exactly them.
  kj::base::Status Write(std::string_view name, std::span<const std::uint8_t> bytes) const;
  // Deletes every file and the folder; later writes fail. Safe to call twice.
  kj::base::Status Discard();

 private:
  explicit ScanFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool discarded_ = false;
};

}  // namespace kj::checkscanner
