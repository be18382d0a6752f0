// `vantrel-cli policy`: the administrator policy in effect, as text or JSON.
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.hpp"
#include "core/ManagedPolicy.hpp"

namespace vantrel::cli {

namespace {

// A single snapshot of every policy value, so the JSON and the text output show the same readings.
// The flags default to false and the optionals stay empty when the policy leaves them unset.
struct PolicyReport {
    bool managed = false;
    std::vector<std::string> disabledFeatures;
    std::vector<std::string> protectedPaths;
    std::vector<std::string> protectedBundlePrefixes;
    bool forceOperationLog = false;
    bool disableAutomaticUpdates = false;
    bool disablePrivilegedTools = false;
    bool disableNetworkLookups = false;
    std::optional<int64_t> scheduledScanIntervalHours;
    std::optional<bool> launchAtLogin;
    std::optional<std::string> organisationName;
    std::optional<std::string> supportContact;

    // Each accessor is read once, in turn. The path and prefix lists keep the order the policy
    // returns them in.
    static PolicyReport read(const ManagedPolicy& policy) {
        PolicyReport r;
        r.managed = policy.isManaged();
        const auto features = policy.disabledFeatures();  // a std::set: already ascending
        r.disabledFeatures.assign(features.begin(), features.end());
        r.protectedPaths = policy.protectedPaths();
        r.protectedBundlePrefixes = policy.protectedBundlePrefixes();
        r.forceOperationLog = policy.forceOperationLog();
        r.disableAutomaticUpdates = policy.disableAutomaticUpdates();
        r.disablePrivilegedTools = policy.disablePrivilegedTools();
        r.disableNetworkLookups = policy.disableNetworkLookups();
        r.scheduledScanIntervalHours = policy.scheduledScanIntervalHours();
        r.launchAtLogin = policy.launchAtLogin();
        r.organisationName = policy.organisationName();
        r.supportContact = policy.supportContact();
        return r;
    }

    // The eight fixed keys appear even when `managed` is false, so a script can read them without
    // checking for their presence.
    nlohmann::json toJSON() const {
        nlohmann::json j = {
            {"managed", managed},
            {"disabledFeatures", disabledFeatures},
            {"protectedPaths", protectedPaths},
            {"protectedBundlePrefixes", protectedBundlePrefixes},
            {"forceOperationLog", forceOperationLog},
            {"disableAutomaticUpdates", disableAutomaticUpdates},
            {"disablePrivilegedTools", disablePrivilegedTools},
            {"disableNetworkLookups", disableNetworkLookups},
        };
        // Absent optionals are left out, never written as null.
        if (scheduledScanIntervalHours) j["scheduledScanIntervalHours"] = *scheduledScanIntervalHours;
        if (launchAtLogin) j["launchAtLogin"] = *launchAtLogin;
        if (organisationName) j["organisationName"] = *organisationName;
        if (supportContact) j["supportContact"] = *supportContact;
        return j;
    }
};

// Separates items with ", " and leaves no separator at the end: {"a", "b"} gives "a, b", and an
// empty list gives "". It is still called for empty lists, because `line` receives the
// already-built string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out;
}

}  // namespace

// JSON mode always emits the full report, managed or not; only text mode has the short message for
// an unmanaged machine.
void runPolicy(Context& context) {
    const PolicyReport report = PolicyReport::read(ManagedPolicy::shared());
    if (context.json) {
        emit(context, report.toJSON());
        return;
    }
    if (!report.managed) {
        context.out << "No administrator policy is in effect.\n";
        return;
    }
    std::string text = "Administrator policy in effect:\n";
    // Appends an indented line only when `when` holds, so unset flags and empty lists leave no
    // trace in the text.
    auto line = [&](bool when, const std::string& body) {
        if (when) text += "  " + body + "\n";
    };
    line(!report.disabledFeatures.empty(), "Disabled features: " + joined(report.disabledFeatures));
    line(!report.protectedPaths.empty(), "Protected paths: " + joined(report.protectedPaths));
    line(!report.protectedBundlePrefixes.empty(), "Protected software: " + joined(report.protectedBundlePrefixes));
    line(report.forceOperationLog, "Operation log: always on");
    line(report.disableAutomaticUpdates, "Automatic updates: off");
    line(report.disablePrivilegedTools, "Administrator actions: disabled");
    line(report.disableNetworkLookups, "Network lookups: disabled");
    // These four are wrapped in an `if` because the body dereferences the optional, which must be
    // checked first. An interval of 24 prints "  Background scan: every 24 hours".
    if (report.scheduledScanIntervalHours)
        line(true, "Background scan: every " + std::to_string(*report.scheduledScanIntervalHours) + " hours");
    // A `launchAtLogin` set to false still prints "off"; only an absent value is skipped.
    if (report.launchAtLogin) line(true, std::string("Launch at login: ") + (*report.launchAtLogin ? "on" : "off"));
    if (report.organisationName) line(true, "Organisation: " + *report.organisationName);
    if (report.supportContact) line(true, "Support: " + *report.supportContact);
    // A managed policy that sets nothing prints just the header line.
    context.out << text;
}

}  // namespace vantrel::cli
