// `vantrel diagnostics [--json]`: the support report — versions, machine, access, storage, the
// settings that change behaviour, the administrator policy and the state of the operation log. It
// only reads.
//
// JSON (one document): {"report": the report's text, exactly as printed without --json}.
#include <CLI/CLI.hpp>

#include "features/diagnostics/DiagnosticsReport.hpp"
#include "frontend/Frontend.hpp"

namespace vantrel::frontend {

void addDiagnosticsCommand(Registry& registry) {
    registry.add("diagnostics", "Print the support report: versions, access, storage, settings, policy, log state",
                 [](Run& run) {
                     const auto report = DiagnosticsReport::generate(frontendVersion, frontendVersion);
                     if (run.output.json()) {
                         run.output.emit({{"report", report}});
                     } else {
                         run.context.out << report;  // the report ends with its own line feed
                         run.context.out.flush();
                     }
                     return ExitStatus::done;
                 });
}

}  // namespace vantrel::frontend
