#include "platform/AdministratorShell.hpp"

namespace vantrel::AdministratorShell {

// polkit's pkexec shows the authentication agent, then runs "/bin/sh -c COMMAND" as root.
// It exits with 126 when the user dismissed the authentication dialog.
Launcher launcher() { return Launcher{"/usr/bin/pkexec", {"/bin/sh", "-c"}, Launcher::CommandForm::argument, 126}; }

}  // namespace vantrel::AdministratorShell
