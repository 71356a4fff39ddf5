#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace lumora::platform {

// A new file made beside the regular file it will replace (a symbolic link is followed, so the file
// it names is the target). It is written in pieces, read back for checking, and finally put in
// place of the target in one step: flushed to disk, given the old file's mode and owner, then
// renamed over it. Readers see either the old file or the new one, never a mix, and a running
// program keeps its old image. Until then, and on any failure, the target stays as it was; the new
// file is removed when the object goes without having been put in place.
class StagedFile {
 public:
  // Throws std::system_error when the target cannot be found or nothing can be made beside it,
  // std::invalid_argument when the target is not a regular file.
  explicit StagedFile(const std::filesystem::path& target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Throws std::system_error; also once the file was put in place.
  void write(std::span<const std::uint8_t> bytes);
  // Bytes written so far.
  std::uint64_t size() const { return size_; }
  // The new file's own path, to read it back (valid until it is put in place or dropped).
  const std::string& path() const { return path_; }
  // The target it will replace (its real path).
  const std::filesystem::path& target() const { return target_; }
  // Puts the file in place of the target. Throws std::system_error; afterwards nothing more can
  // be written or put in place.
  void replace_target();

 private:
  std::filesystem::path target_;
  std::string path_;
  int fd_ = -1;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  mode_t mode_ = 0;
  std::uint64_t size_ = 0;
  bool placed_ = false;
};

// The same in one call, for contents already in memory. Any failure leaves the old file as it was
// and the temporary file removed, and throws std::system_error (std::invalid_argument when the
// target is not a regular file).
void replace_file_atomically(const std::filesystem::path& target,
                             std::span<const std::uint8_t> contents);

}  // namespace lumora::platform
