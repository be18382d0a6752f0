#pragma once
// How this system runs one shell command with administrator rights after the user authenticates.
// The command travels as the single argument after `leadingArguments`: either byte for byte (an
// argument vector, no quoting of ours between the caller's text and the shell) or, where the prompt
// is a script runner, inside the script text that core builds with the escaping rule.

#include <string>
#include <vector>

namespace vantrel::AdministratorShell {

struct Launcher {
    // The program that shows the system's administrator prompt and then runs the shell.
    std::string executable;
    // Arguments before the command itself.
    std::vector<std::string> leadingArguments;
    enum class CommandForm { argument, scriptText };
    CommandForm form = CommandForm::argument;
    // The exit status by which the launcher reports that the user dismissed the prompt.
    int dismissedStatus = -1;
};

Launcher launcher();

}  // namespace vantrel::AdministratorShell
