/*
 * Deletes a task's output file, reporting a failed removal as an error code.
 */
#include "app/TaskOutput.h"

#include <filesystem>

namespace app {

std::error_code DiscardTaskOutput(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove(path, ec);
  return ec;
}

}  // namespace app
