#pragma once
// What becomes of a task's output file when the task does not end with a
// complete video. Shared by the window and the companion, so both leave
// the same thing behind.
#include <string>
#include <system_error>

namespace app {

// Removes the output file of a task that failed or was interrupted: a
// partial file (header only, no index, half the pictures) must not look
// like a result. Call it after the task's termination event, when the
// engine has closed the file. A file that is not there is fine. Returns
// the reason when the file is there and stays, an empty code otherwise.
// Any thread; touches nothing but the file.
std::error_code DiscardTaskOutput(const std::string& path);

}  // namespace app
