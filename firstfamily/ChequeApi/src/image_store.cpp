/*
 * Keeps document images in one list and finds them again by a partly filled identification.
 * Matches decides every lookup: the duplicate check in Add, and the hits in Exists, Retrieve and
 * Clear. In mode 1 WriteFile puts the bytes on disk before the entry is listed, and the entry
 * holds only the path; otherwise the entry holds the bytes. The private helpers run with the mutex
 * already held, so they must not call count() or Exists(), which would lock it again.
 */
#include "image_store.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chequeapi/result_codes.h"

namespace chequeapi {

// A null name counts as not given and is valid.
bool ValidImageName(const char* name) {
  if (name == nullptr) return true;
  // Looks at 65 bytes at most, so a long name is refused without being read to its end: 64
  // characters pass, 65 fail.
  if (::strnlen(name, 65) > 64) return false;
  // Names become part of the file name in WriteFile, where a slash would lead into another
  // directory.
  return std::strpbrk(name, "\\/:,;*?\"<>|") == nullptr;
}

ImageStore::ImageStore(int mode, std::int32_t handle, std::filesystem::path temp_folder)
    : mode_(mode), handle_(handle), tempFolder_(std::move(temp_folder)) {}

ImageStore::~ImageStore() {
  std::lock_guard guard(mu_);
  for (const Entry& e : entries_) Delete(e);
  entries_.clear();
  // rmdir removes only an empty folder, so the files have to be deleted first.
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

int ImageStore::count() const {
  std::lock_guard guard(mu_);
  return static_cast<int>(entries_.size());
}

// The answer may be outdated once the lock is released; Add checks the limit again under its own
// lock.
bool ImageStore::Full() const { return count() >= kMaxEntries; }

// Compares only what id gives: number 0 and a name without its flag match anything. With only
// number 5 given, an entry with number 5 matches whatever its names are. Names ignore case.
bool ImageStore::Matches(const Entry& e, const ImageIdentification& id) {
  if (id.number != 0 && e.id.number != id.number) return false;
  if (id.hasName1 && ::strcasecmp(e.id.name1.c_str(), id.name1.c_str()) != 0) return false;
  if (id.hasName2 && ::strcasecmp(e.id.name2.c_str(), id.name2.c_str()) != 0) return false;
  return true;
}

bool ImageStore::Exists(const ImageIdentification& id) const {
  std::lock_guard guard(mu_);
  for (const Entry& e : entries_) {
    if (Matches(e, id)) return true;
  }
  return false;
}

// Removes the file only; the caller drops the entry from the list.
void ImageStore::Delete(const Entry& e) {
  if (!e.path.empty()) ::unlink(e.path.c_str());
}

std::int32_t ImageStore::WriteFile(const ImageIdentification& id,
                                   const std::vector<std::uint8_t>& bytes, const char* extension,
                                   std::filesystem::path& path) {
  if (folder_.empty()) {
    // A folder only this user can enter, so no other user can see, replace or pre-place a file.
    std::string pattern = (tempFolder_ / "ChequeApi-XXXXXX").string();
    // mkdtemp writes the final name into pattern. On failure folder_ stays empty, so the next
    // store tries again.
    if (::mkdtemp(pattern.data()) == nullptr) return ERR_IMAGE_FILEOPEN;
    folder_ = pattern;
  }
  struct statvfs fs {};
  if (::statvfs(folder_.c_str(), &fs) != 0) return ERR_IMAGE_FILEOPEN;
  // Widened before multiplying so that a large volume's free space does not overflow.
  if (static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < bytes.size()) {
    return ERR_DISK_FULL;
  }
  char name[256];
  std::snprintf(name, sizeof name, "%dESCN%d_%s_%s%s", handle_, id.number, id.name1.c_str(),
                id.name2.c_str(), extension);
  path = folder_ / name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ERR_IMAGE_FILEOPEN;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return ERR_IMAGE_FAILED;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return 0;
}

std::int32_t ImageStore::Add(const ImageIdentification& id, const std::vector<std::uint8_t>& bytes,
                             const char* extension) {
  std::lock_guard guard(mu_);
  if (entries_.size() >= kMaxEntries) return ERR_ENTRY_OVER;
  for (const Entry& e : entries_) {
    if (Matches(e, id)) return ERR_EXIST;
  }
  Entry entry;
  entry.id = id;
  entry.size = static_cast<std::uint32_t>(bytes.size());
  if (mode_ == 1) {
    // A failed write returns before push_back, so no entry points to a missing or partial file.
    if (std::int32_t rc = WriteFile(id, bytes, extension, entry.path)) return rc;
  } else {
    entry.bytes = bytes;
  }
  entries_.push_back(std::move(entry));
  return 0;
}

std::int32_t ImageStore::Retrieve(const ImageIdentification& id, std::uint32_t* size,
                                  void* buffer) const {
  std::lock_guard guard(mu_);
  for (const Entry& e : entries_) {
    if (!Matches(e, id)) continue;
    // Nothing is copied into a short buffer; the caller learns the needed size and can call again.
    if (*size < e.size) {
      *size = e.size;
      return ERR_BUFFER_OVER_FLOW;
    }
    if (mode_ == 1) {
      const int fd = ::open(e.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return errno == ENOENT ? ERR_IMAGE_FILEREAD : ERR_IMAGE_FILEOPEN;
      std::size_t done = 0;
      while (done < e.size) {
        const ssize_t n = ::read(fd, static_cast<std::uint8_t*>(buffer) + done, e.size - done);
        if (n <= 0) {
          ::close(fd);
          return ERR_IMAGE_FILEREAD;
        }
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    } else if (e.size != 0) {
      std::memcpy(buffer, e.bytes.data(), e.size);
    }
    *size = e.size;
    return 0;
  }
  return ERR_NOT_FOUND;
}

std::int32_t ImageStore::Clear(std::uint8_t selection, const ImageIdentification& id) {
  std::lock_guard guard(mu_);
  if (selection == 0) {
    if (entries_.empty()) return ERR_NOT_FOUND;
    for (const Entry& e : entries_) Delete(e);
    entries_.clear();
    return 0;
  }
  ImageIdentification wanted;
  if (selection & 1) wanted.number = id.number;
  // The flag is set even for an empty name, which then matches only entries whose name is empty
  // too.
  if (selection & 2) wanted.name1 = id.name1, wanted.hasName1 = true;
  if (selection & 4) wanted.name2 = id.name2, wanted.hasName2 = true;
  bool deleted = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (Matches(*it, wanted)) {
      Delete(*it);
      it = entries_.erase(it);
      deleted = true;
    } else {
      ++it;
    }
  }
  return deleted ? 0 : ERR_NOT_FOUND;
}

}  // namespace chequeapi
