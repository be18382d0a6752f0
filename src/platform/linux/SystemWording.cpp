// A Linux desktop: no Full Disk Access, no Finder, no Apple menu. The system's own refusals come from
// security modules and file flags; the Trash is the desktop's, opened in whatever file manager the
// desktop has; recent files are the desktop's list.
#include "platform/SystemWording.hpp"

namespace vantrel::SystemWording {

const char* protectedBySystem() {
    return "Protected by the system (a security policy or a file flag); no setting can change this.";
}

const char* permissionDeniedBySystem() { return "Permission denied \u2014 the system blocked access to this item."; }

const char* emptyTrashYourself() {
    return "Open the Trash in your file manager and choose Empty Trash. Items Vantrel cannot remove belong to "
           "another account and need an administrator.";
}

const char* moveToTrashYourself() {
    return "Move this item to the Trash in your file manager; if it belongs to another account, an administrator "
           "has to move it.";
}

const char* checkTheTrash() { return "Check the Trash in your file manager."; }

const char* developerCachesExplanation() {
    return "Selected build caches and package downloads. Skipped while build tools run. Docker storage and project "
           "outputs are not included.";
}

const char* foldersBlockedLabel() { return "Folders the system is blocking"; }

const char* recentItemsExplanation() {
    return "The desktop's lists of recently used files, shown in Open dialogs and file managers.";
}

}  // namespace vantrel::SystemWording
