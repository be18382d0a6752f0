/*
 * Builds a Recovery backup in one pass. prepare keeps the source paths that currently resolve and
 * creates a per-second folder, named by folderName, under the chosen root. It copies each kept
 * file with its permission bits and reads every copy back to hash it. It then writes a sorted
 * checksum list and the text from instructions. Every failure returns at once as an Error, and
 * nothing already written is removed.
 */
#include "features/optimize/NetworkPrivacyRepairAssistant.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "core/OperationLog.hpp"
#include "core/PathText.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"

namespace vantrel {

namespace fs = std::filesystem;
using Assistant = NetworkPrivacyRepairAssistant;

// A function-local static, built once on the first call and shared by every caller after that.
const std::vector<std::string>& Assistant::systemPreferenceFiles() {
    static const std::vector<std::string> files = {
        "/Library/Preferences/com.apple.networkextension.plist",
        "/Library/Preferences/com.apple.networkextension.uuidcache.plist",
        "/Library/Preferences/com.apple.networkextension.cache.plist",
        "/Library/Preferences/com.apple.networkextension.control.plist",
        "/Library/Preferences/com.apple.networkextension.necp.plist",
    };
    return files;
}

// There is only one preparation error, so the argument is never consulted.
std::string Assistant::description(PreparationError) {
    return "No Network Extension preference files were available to back up.";
}

// The code is the enumerator's integer value, which is 0 for noSourceFiles.
Error Assistant::error(PreparationError e) { return Error(preparationErrorDomain, static_cast<int>(e), description(e)); }

std::string Assistant::folderName(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    // Flooring drops fractions of a second, so two dates within the same second yield the same
    // name; prepare relies on this to refuse a second backup in that second.
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto day = floor<days>(seconds);
    const year_month_day ymd(day);
    // The time of day is what remains after the start of the day: 03:04:05.7 past midnight gives
    // 3, 4 and 5, formatted as 030405.
    const hh_mm_ss<std::chrono::seconds> time(seconds - day);
    return fmt::format("Network-Privacy-Repair-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

std::string Assistant::instructions(const std::string& directory) {
    const std::vector<std::string> lines = {
        "Vantrel \u2014 Local Network Privacy guided repair",
        "",
        "Backup directory:",
        directory,
        "",
        "WHY THIS IS GUIDED",
        "macOS provides no supported per-app reset for Local Network privacy.",
        "The preference store is protected by System Integrity Protection (SIP).",
        "Vantrel has created a verified backup but will not disable SIP or delete",
        "protected system settings without your explicit Recovery actions.",
        "",
        "IMPACT",
        "This resets Local Network privacy entries for all apps. VPN, DNS-filter,",
        "and network-filter apps may ask to be approved or re-enabled afterward.",
        "",
        "STEPS",
        "1. Shut down the Mac. Hold the power button until startup options appear.",
        "2. Choose Options > Continue, then Utilities > Terminal.",
        "3. Run: csrutil disable",
        "4. Reboot normally.",
        "5. In Terminal, run these commands individually:",
        "   sudo rm -f /Library/Preferences/com.apple.networkextension.plist",
        "   sudo rm -f /Library/Preferences/com.apple.networkextension.uuidcache.plist",
        "   sudo reboot",
        "6. After login, open the affected app and approve Local Network access.",
        "7. Confirm the app works before continuing.",
        "8. Return to Recovery and run:",
        "   csrutil enable",
        "   reboot",
        "9. Verify in normal macOS: csrutil status",
        "   It must report: System Integrity Protection status: enabled.",
        "",
        "Keep this backup until the repaired apps and network extensions work.",
    };
    // Lines are joined with a newline between each pair and none after the last, so n lines give
    // n-1 separators.
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

Expected<Assistant::PreparedRepair> Assistant::prepare(const std::vector<std::string>& sourceFiles,
                                                       const std::optional<std::string>& destinationRoot,
                                                       std::chrono::system_clock::time_point date) {
    // A source counts only if following its links reaches something; missing files and dangling
    // links are dropped silently, so one absent file out of five still gives a backup of four.
    std::vector<std::string> kept;
    for (const auto& source : sourceFiles)
        if (FileSystem::statusFollowingLinks(source)) kept.push_back(source);
    if (kept.empty()) return error(PreparationError::noSourceFiles);

    const std::string root = destinationRoot ? *destinationRoot : PathText::join(Paths::home(), "Documents/Vantrel Repairs");
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return Error::fromWriting(ec.value(), root);

    // Never with parents, never over an existing folder: a second preparation within the same
    // second fails instead of mixing two backups.
    const std::string directory = PathText::join(root, folderName(date));
    // create_directory returns false without setting ec when the folder already exists, so EEXIST
    // is supplied for that case.
    if (!fs::create_directory(directory, ec)) return Error::fromWriting(ec ? ec.value() : EEXIST, directory);

    std::vector<std::string> copies;
    std::vector<std::string> checksumLines;
    for (const auto& source : kept) {
        const std::string name = PathText::lastComponent(source);
        const std::string copy = PathText::join(directory, name);
        // Two sources of the same name: the second must not take the first one's place.
        if (FileSystem::exists(copy)) return Error::fromWriting(EEXIST, copy);
        auto bytes = readWholeFile(source);
        if (!bytes) return bytes.error();
        // The copy keeps the original's permission bits, so a file only its owner could read stays so.
        const auto info = FileSystem::statusFollowingLinks(source);
        // Masking with 0777 keeps only the read, write and execute bits; if the status cannot be
        // read at this point, 0600 gives owner-only access.
        const unsigned mode = info ? (info->mode & 0777) : 0600;
        if (auto written = writeFileAtomically(copy, *bytes, mode); !written) return written.error();
        // The checksum is of what landed on the disk, read back.
        auto back = readWholeFile(copy);
        if (!back) return back.error();
        // Each line holds the hash, two spaces and the bare file name, so the list is checked from
        // inside the backup folder wherever that folder later sits.
        checksumLines.push_back(OperationLog::hash(*back) + "  " + name);
        copies.push_back(copy);
    }

    // Sorting whole lines orders the list by hash, not by name, so the same files give the same
    // list whatever order the sources came in.
    std::sort(checksumLines.begin(), checksumLines.end());
    std::string sums;
    for (const auto& line : checksumLines) sums += line + "\n";
    const std::string checksumsURL = PathText::join(directory, "SHA256SUMS.txt");
    if (auto written = writeFileAtomically(checksumsURL, sums); !written) return written.error();
    const std::string instructionsURL = PathText::join(directory, "RECOVERY-INSTRUCTIONS.txt");
    if (auto written = writeFileAtomically(instructionsURL, instructions(directory)); !written) return written.error();

    // Copies are reported by file name regardless of source order; two copies never share a name,
    // because the loop rejects a second source of the same name.
    std::sort(copies.begin(), copies.end(), [](const std::string& a, const std::string& b) {
        return PathText::lastComponent(a) < PathText::lastComponent(b);
    });
    return PreparedRepair{directory, std::move(copies), checksumsURL, instructionsURL};
}

}  // namespace vantrel
