/*
 * Reads the NUL-separated command line from /proc/self/cmdline and returns it split into strings.
 */
#include "platform/process_args.hpp"

#include <fstream>
#include <iterator>

namespace lumora::platform {

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  // The first entry is the program name; an unreadable or empty file yields an empty list.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace lumora::platform
