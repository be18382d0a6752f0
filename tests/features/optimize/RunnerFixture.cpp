/*
 * Fakes process running and the environment for MaintenanceRunner tests. FakeTools records each
 * call's command line and timeout, then answers through the optional answer callback or else with
 * a zero exit. RunnerFixture's environment replaces the system one's process runner, executable
 * check, clock, user ID, archive path, application folders and finding store with fixture state.
 * succeededAgo seeds a successful optimize log entry, and runEntries reads such entries back.
 */
#include "RunnerFixture.hpp"

namespace vantrel::test {

ProcessRunner::Runner FakeTools::runner() {
    // Each call is recorded before it is answered, so calls and timeouts line up by index.
    return [this](const std::string& path, const std::vector<std::string>& args, double timeout) {
        std::string call = path;
        for (const auto& a : args) call += " " + a;
        calls.push_back(call);
        timeouts.push_back(timeout);
        return answer ? answer(path, args) : exit(0);
    };
}

ProcessRunner::Output FakeTools::exit(int code, std::string out, std::string err) {
    ProcessRunner::Output o;
    o.exitCode = code;
    o.stdout = std::move(out);
    o.stderr = std::move(err);
    return o;
}

ProcessRunner::Output FakeTools::launchFailure() {
    ProcessRunner::Output o;
    o.launchFailed = true;
    o.stderr = "No such file or directory";
    return o;
}

RunnerFixture::RunnerFixture() : archive(f.root / "networkextension.plist") {}

// The lambdas capture this and read executables and now when called. The fixture must therefore
// outlive the runner, and changes made after building it still take effect.
MaintenanceRunner::Environment RunnerFixture::environment() {
    MaintenanceRunner::Environment env = MaintenanceRunner::Environment::system();
    env.runProcess = tools.runner();
    env.isExecutable = [this](const std::string& path) { return executables.count(path) > 0; };
    env.now = [this] { return now; };
    env.userID = [] { return 501u; };
    env.networkArchiveURL = archive;
    env.applicationFolders = std::vector<std::string>{f.root / "Applications"};
    env.findingStore = &findingStore;
    return env;
}

MaintenanceRunner RunnerFixture::runner() { return MaintenanceRunner(f.home, f.deleter, f.log, environment()); }

void RunnerFixture::succeededAgo(const std::string& taskID, std::chrono::system_clock::duration ago) {
    OperationLog::Entry entry;
    entry.timestamp = now - ago;
    entry.action = "optimize." + taskID;
    entry.outcome = OperationLog::Outcome::success;
    f.log.append(entry);
    f.log.flush();
}

// Keeps only entries without a path whose action starts with optimize., the form succeededAgo
// writes.
std::vector<OperationLog::Entry> RunnerFixture::runEntries() {
    std::vector<OperationLog::Entry> out;
    for (auto& e : f.entries())
        if (e.path.empty() && e.action.rfind("optimize.", 0) == 0) out.push_back(std::move(e));
    return out;
}

}  // namespace vantrel::test
