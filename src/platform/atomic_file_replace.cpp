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

// Closes the descriptor and removes the temporary file unless the rename made it the target.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& directory, const std::string& stem) {
    path_ = (directory / ("." + stem + ".update-XXXXXX")).string();
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) throw os_error("cannot create a temporary file beside " + stem);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw os_error("cannot finish writing " + path_);
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

void write_all(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error("cannot write " + path);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

}  // namespace

void replace_file_atomically(const std::filesystem::path& target,
                             std::span<const std::uint8_t> contents) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(target, ec);
  if (ec) throw std::system_error(ec, "cannot find " + target.string());
  struct stat old {};
  if (::stat(real.c_str(), &old) != 0) throw os_error("cannot inspect " + real.string());
  if (!S_ISREG(old.st_mode)) throw std::invalid_argument(real.string() + " is not a regular file");

  TempFile temp(real.parent_path(), real.filename().string());
  write_all(temp.fd(), contents, temp.path());
  // Owner first: changing the owner may clear the set-id bits the mode then puts back. Only a
  // privileged process can give a file away; otherwise the file stays the caller's own.
  if (::fchown(temp.fd(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
    throw os_error("cannot set the owner of " + temp.path());
  }
  if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) {
    throw os_error("cannot set the mode of " + temp.path());
  }
  // On disk before the rename, so a crash cannot leave a renamed but empty file behind.
  if (::fsync(temp.fd()) != 0) throw os_error("cannot flush " + temp.path());
  temp.close();
  if (::rename(temp.path().c_str(), real.c_str()) != 0) {
    throw os_error("cannot put the new file in place of " + real.string());
  }
  temp.keep();
  // The rename itself is made durable by flushing the directory; the replacement has already
  // happened, so a failure here is not one of the replace.
  int dir = ::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace lumora::platform
