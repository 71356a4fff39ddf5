#include "platform/atomic_file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace lumora::platform {

namespace {

std::system_error os_error(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

}  // namespace

StagedFile::StagedFile(const std::filesystem::path& target) {
  std::error_code ec;
  target_ = std::filesystem::canonical(target, ec);
  if (ec) throw std::system_error(ec, "cannot find " + target.string());
  struct stat old {};
  if (::stat(target_.c_str(), &old) != 0) throw os_error("cannot inspect " + target_.string());
  if (!S_ISREG(old.st_mode)) {
    throw std::invalid_argument(target_.string() + " is not a regular file");
  }
  uid_ = old.st_uid;
  gid_ = old.st_gid;
  mode_ = old.st_mode & 07777;
  // Beside the target, so the final rename stays on one file system; hidden, so nobody takes a
  // half-written file for a program.
  std::string stem = target_.filename().string();
  path_ = (target_.parent_path() / ("." + stem + ".update-XXXXXX")).string();
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  if (fd_ < 0) throw os_error("cannot create a temporary file beside " + stem);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!placed_) ::unlink(path_.c_str());
}

void StagedFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) throw std::system_error(EBADF, std::generic_category(), "the file is finished");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error("cannot write " + path_);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
}

void StagedFile::replace_target() {
  if (fd_ < 0) throw std::system_error(EBADF, std::generic_category(), "the file is finished");
  // Owner first: changing the owner may clear the set-id bits the mode then puts back. Only a
  // privileged process can give a file away; otherwise the file stays the caller's own.
  if (::fchown(fd_, uid_, gid_) != 0 && errno != EPERM) {
    throw os_error("cannot set the owner of " + path_);
  }
  if (::fchmod(fd_, mode_) != 0) throw os_error("cannot set the mode of " + path_);
  // On disk before the rename, so a crash cannot leave a renamed but empty file behind.
  if (::fsync(fd_) != 0) throw os_error("cannot flush " + path_);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw os_error("cannot finish writing " + path_);
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    throw os_error("cannot put the new file in place of " + target_.string());
  }
  placed_ = true;
  // The rename itself is made durable by flushing the directory; the replacement has already
  // happened, so a failure here is not one of the replace.
  int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void replace_file_atomically(const std::filesystem::path& target,
                             std::span<const std::uint8_t> contents) {
  StagedFile staged(target);
  staged.write(contents);
  staged.replace_target();
}

}  // namespace lumora::platform
