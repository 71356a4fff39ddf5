#pragma once
#include <string>
#include <vector>

namespace lumora {

// The running executable, resolved at start: after an update has replaced the file, the new
// program is found at the same path.
const std::string& executable_path();

// Starts the program again from the same executable with the start arguments, less those that
// belong to this run only (a WebDriver session, deep links already handled).
void relaunch(const std::vector<std::string>& args);

}  // namespace lumora
