/*
 * Builds what polkit needs to authorise one right. checkCommand forms the pkcheck command line for
 * a subject process. definition renders the XML action file that grants the right only after
 * administrator authentication, and define makes the folder and writes that file atomically.
 * isDefined reports whether a file already sits at the path.
 */
#include "platform/AuthorizationAuthority.hpp"

#include <sys/stat.h>

#include <string>

#include "platform/AtomicFile.hpp"

namespace vantrel::AuthorizationAuthority {

namespace {

// Escapes the characters that would end element text or a double-quoted attribute early; "a&b"
// becomes "a&amp;b". Apostrophes need no escape because attributes here use double quotes.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// polkit: pkcheck answers 0 when the subject is authorised, and shows the authentication agent of
// the subject's session when interaction is allowed.
CheckCommand checkCommand(const std::string& right, const PeerIdentity& subject, bool allowInteraction,
                          const Details& details) {
    CheckCommand c;
    c.executable = "/usr/bin/pkcheck";
    // The subject is passed as "pid,start-time,uid", for example "4242,987654,1000". The start
    // time tells apart a later process that reuses the same id.
    c.arguments = {"--action-id", right, "--process",
                   std::to_string(subject.processID) + "," + std::to_string(subject.startTime) + "," +
                       std::to_string(subject.userID)};
    if (allowInteraction) c.arguments.push_back("--allow-user-interaction");
    // Each value is one argument of its own, taken as it stands even when it begins with "-".
    for (const auto& [key, value] : details) c.arguments.insert(c.arguments.end(), {"--detail", key, value});
    return c;
}

std::string defaultDefinitionsFolder() { return "/usr/share/polkit-1/actions"; }

// The right is inserted unescaped: folder "/f" and right "x.y" give "/f/x.y.policy".
std::string definitionPath(const std::string& folder, const std::string& right) { return folder + "/" + right + ".policy"; }

// All three defaults demand administrator authentication, whether the session is active, inactive
// or anything else.
std::string definition(const std::string& right, const std::string& description) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
           "<policyconfig>\n"
           "  <vendor>Quillmere</vendor>\n"
           "  <action id=\"" + xmlEscaped(right) + "\">\n"
           "    <description>" + xmlEscaped(description) + "</description>\n"
           "    <message>" + xmlEscaped(description) + "</message>\n"
           "    <defaults>\n"
           "      <allow_any>auth_admin</allow_any>\n"
           "      <allow_inactive>auth_admin</allow_inactive>\n"
           "      <allow_active>auth_admin</allow_active>\n"
           "    </defaults>\n"
           "  </action>\n"
           "</policyconfig>\n";
}

bool isDefined(const std::string& folder, const std::string& right) {
    struct stat st {};
    // lstat counts a link, even a dangling one, as defined without following it. Any failure of
    // lstat answers false.
    return ::lstat(definitionPath(folder, right).c_str(), &st) == 0;
}

Expected<void> define(const std::string& folder, const std::string& right, const std::string& description) {
    // The authority's folder may not exist yet where its daemon was never installed.
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') ::mkdir(folder.substr(0, i).c_str(), 0755);
    }
    // Mode 0644 lets the authority's daemon and other users read the definition.
    return writeFileAtomically(definitionPath(folder, right), definition(right, description), 0644);
}

}  // namespace vantrel::AuthorizationAuthority
