#pragma once
// Dates of fixture items: age files and folders so that rules about "untouched for N days" can be
// exercised without waiting. Set the dates after the tree is complete — adding an entry to a
// folder changes the folder's own modification time.

#include <chrono>
#include <string>

namespace vantrel::test {

// Sets the modification time of the item (a final symbolic link is followed). Aborts the test
// program when the date cannot be set: a fixture that silently kept its date would test nothing.
void setModificationTime(const std::string& path, std::chrono::system_clock::time_point when);

}  // namespace vantrel::test
