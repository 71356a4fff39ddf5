#pragma once
#include <string>
#include <vector>

namespace lumora::platform {

// The arguments the process was started with, without the program name.
std::vector<std::string> process_args();

}  // namespace lumora::platform
