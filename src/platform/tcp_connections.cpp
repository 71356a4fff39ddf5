/*
 * Counts this process's open TCP connections by collecting the socket inodes behind its file
 * descriptors and looking them up in the kernel's IPv4 and IPv6 TCP tables; nullopt when the
 * descriptors or both tables cannot be read.
 */
#include "platform/tcp_connections.hpp"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace lumora::platform {

namespace {

// Inodes of the sockets among this process's open files.
std::optional<std::set<unsigned long>> own_socket_inodes() {
  // Each entry links to its target; sockets read as socket:[inode], and entries such as . and ..
  // fail readlink and are skipped.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  std::set<unsigned long> inodes;
  while (const dirent* entry = ::readdir(dir)) {
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  ::closedir(dir);
  return inodes;
}

}  // namespace

std::optional<std::size_t> own_tcp_connections() {
  auto inodes = own_socket_inodes();
  if (!inodes) return std::nullopt;
  std::size_t count = 0;
  bool listed = false;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    if (!in) continue;
    listed = true;
    std::string line;
    std::getline(in, line);  // the column heads
    while (std::getline(in, line)) {
      // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      // Lines with fewer than ten fields are skipped; state is the kernel's two-digit hexadecimal
      // code.
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode)) {
        continue;
      }
      // 01 established, 08 closed by the peer and still open here.
      if ((state == "01" || state == "08") && inodes->count(inode)) ++count;
    }
  }
  // One readable table is enough for a count.
  if (!listed) return std::nullopt;
  return count;
}

}  // namespace lumora::platform
