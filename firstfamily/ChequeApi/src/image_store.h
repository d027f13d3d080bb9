// ImageStore: images of documents kept under an identification the application chooses (a
// number and two names), in memory (mode 0) or as temporary files (mode 1); one per session, at
// most 255 entries.
//
// Files are private to the user: they live in a folder of their own (mode 0700) made inside the
// driver's Temp folder at the first store, are created 0600 without following links, and are
// removed when cleared and, with the folder, when the store is destroyed (the session's end).
//
// Thread safety: every member from any thread; the entry list has one lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace chequeapi {

struct ImageIdentification {
  std::int32_t number = 0;
  std::string name1, name2;  // empty: not given
  bool hasName1 = false, hasName2 = false;
};

class ImageStore {
 public:
  static constexpr int kMaxEntries = 255;

  ImageStore(int mode, std::int32_t handle, std::filesystem::path temp_folder);
  ~ImageStore();
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;

  int mode() const { return mode_; }
  int count() const;
  bool Full() const;
  bool Exists(const ImageIdentification& id) const;

  // Keeps the bytes under the identification; `extension` names the file in mode 1.
  // 0, ERR_ENTRY_OVER, ERR_EXIST, ERR_DISK_FULL, ERR_IMAGE_FILEOPEN or ERR_IMAGE_FAILED.
  std::int32_t Add(const ImageIdentification& id, const std::vector<std::uint8_t>& bytes,
                   const char* extension);
  // Copies the first matching image into buffer (capacity *size); *size becomes its size.
  std::int32_t Retrieve(const ImageIdentification& id, std::uint32_t* size, void* buffer) const;
  // selection bits: 1 number, 2 name1, 4 name2; 0 clears everything.
  std::int32_t Clear(std::uint8_t selection, const ImageIdentification& id);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Entry {
    ImageIdentification id;
    std::vector<std::uint8_t> bytes;  // mode 0
    std::filesystem::path path;       // mode 1
    std::uint32_t size = 0;
  };
  static bool Matches(const Entry& e, const ImageIdentification& id);
  void Delete(const Entry& e);
  std::int32_t WriteFile(const ImageIdentification& id, const std::vector<std::uint8_t>& bytes,
                         const char* extension, std::filesystem::path& path);

  const int mode_;
  const std::int32_t handle_;
  const std::filesystem::path tempFolder_;
  mutable std::mutex mu_;
  std::list<Entry> entries_;
  std::filesystem::path folder_;  // made at the first file
};

// Names: at most 64 characters, none of \ / : , ; * ? " < > |.
bool ValidImageName(const char* name);

}  // namespace chequeapi
