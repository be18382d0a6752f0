#pragma once
// User-visible texts that name something only one operating system has (its name, its file manager,
// its menus). Everything else the program says is the same on every system and stays where it is
// used; only these few sentences differ, and each system's implementation gives its own.

namespace vantrel::SystemWording {

// A read refused by the system although the user's own access rights would allow it.
// macOS: "Protected by macOS, even with Full Disk Access."
const char* protectedBySystem();
// A removal refused because the system blocked access.
// macOS: "Permission denied — macOS blocked access to this item."
const char* permissionDeniedBySystem();
// What to do with an item inside a Trash that could not be removed.
// macOS: "Open the Trash in Finder and choose Empty Trash. Finder can request administrator approval for
// items Vantrel cannot remove."
const char* emptyTrashYourself();
// What to do with an item outside a Trash that could not be moved.
// macOS: "Move this item to the Trash in Finder, which can request administrator approval."
const char* moveToTrashYourself();
// The end of a put-back refusal that can only be sorted out by looking into the Trash.
// macOS: "Check the Trash in Finder."
const char* checkTheTrash();
// The Clean area's developer section, explained.
// macOS: "Selected Mac build caches and package downloads. Skipped while build tools run. Docker storage and
// project outputs are not included."
const char* developerCachesExplanation();
// The diagnostics report's row of the folders the system keeps the program from reading.
// macOS: "Folders macOS is blocking"
const char* foldersBlockedLabel();
// The Clean area's recent-items section, explained.
// macOS: "The Recent Items lists in the Apple menu and Open dialogs."
const char* recentItemsExplanation();

}  // namespace vantrel::SystemWording
