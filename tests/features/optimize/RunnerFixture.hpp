#pragma once
// A maintenance runner wired to a temporary world: the deleter fixture's home, Trash and log, a
// clock the test moves, and system tools answered by the test (every call recorded as
// "path arg arg …").

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/ProcessRunner.hpp"
#include "features/optimize/MaintenanceRunner.hpp"
#include "features/optimize/NetworkPrivacyFindingStore.hpp"
#include "platform/PreferenceStore.hpp"
#include "support/DeleterFixture.hpp"

namespace vantrel::test {

struct FakeTools {
    using Answer = std::function<ProcessRunner::Output(const std::string& path, const std::vector<std::string>& args)>;
    std::vector<std::string> calls;
    std::vector<double> timeouts;
    Answer answer;  // none: every tool exits 0 without output

    ProcessRunner::Runner runner();
    static ProcessRunner::Output exit(int code, std::string out = {}, std::string err = {});
    static ProcessRunner::Output launchFailure();
};

struct RunnerFixture {
    DeleterFixture f{"vantrel-care"};
    FakeTools tools;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1'760'000'000);
    std::set<std::string> executables;  // what the executable test answers true for
    std::shared_ptr<InMemoryPreferenceStore> defaults = std::make_shared<InMemoryPreferenceStore>();
    NetworkPrivacyFindingStore findingStore{defaults};
    std::string archive;  // the privacy archive the runner reads (absent unless a test writes it)

    RunnerFixture();
    MaintenanceRunner::Environment environment();
    MaintenanceRunner runner();

    // A successful real run of `taskID` that happened `ago` before now, written to the log.
    void succeededAgo(const std::string& taskID, std::chrono::system_clock::duration ago);
    // The runner's own entries ("optimize.*" without a path), oldest first.
    std::vector<OperationLog::Entry> runEntries();
};

}  // namespace vantrel::test
