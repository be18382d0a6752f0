#pragma once
// Prepares the user for resetting the system's Network Extension preference files by hand, the
// only cure for contradicting or runaway Local Network privacy records: the files are guarded by
// System Integrity Protection and the system offers no per-application reset. The assistant copies
// them into a new dated backup folder in the user's Documents, writes a checksum list of the copies
// (verifiable with the usual SHA-256 checksum tools) and an instruction sheet for the Recovery
// steps. It never touches the originals.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel {

struct NetworkPrivacyRepairAssistant {
    // The five preference files, in this order.
    static const std::vector<std::string>& systemPreferenceFiles();

    struct PreparedRepair {
        std::string directory;               // the new backup folder
        std::vector<std::string> copiedFiles;  // the copies, sorted by file name
        std::string checksumsURL;            // directory + "SHA256SUMS.txt"
        std::string instructionsURL;         // directory + "RECOVERY-INSTRUCTIONS.txt"
        bool operator==(const PreparedRepair&) const = default;
    };

    enum class PreparationError { noSourceFiles };
    static constexpr const char* preparationErrorDomain = "Vantrel.NetworkPrivacyRepairAssistant.PreparationError";
    static std::string description(PreparationError error);
    static Error error(PreparationError error);

    // No destination root: "Documents/Vantrel Repairs" in the current user's home. A backup folder
    // of the same second that already exists is an error, never overwritten. Failures after the
    // folder was made leave what was copied so far; the checksum list and the instruction sheet are
    // written only after every copy was read back.
    static Expected<PreparedRepair> prepare(const std::vector<std::string>& sourceFiles,
                                            const std::optional<std::string>& destinationRoot,
                                            std::chrono::system_clock::time_point date);

    // "Network-Privacy-Repair-yyyyMMdd-HHmmss" of the date in UTC.
    static std::string folderName(std::chrono::system_clock::time_point date);
    // The instruction sheet for a backup folder.
    static std::string instructions(const std::string& directory);
};

}  // namespace vantrel
