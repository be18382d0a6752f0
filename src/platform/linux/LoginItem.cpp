/*
 * Manages the XDG autostart desktop entry that launches the application at login. status parses
 * the file and reports enabled only when a [Desktop Entry] group is present and neither hidden nor
 * switched off. Registering and unregistering both rewrite the whole entry atomically, differing
 * only in the Hidden and X-GNOME-Autostart-enabled values. The entry lives under XDG_CONFIG_HOME
 * when that is absolute, otherwise under ~/.config.
 */
#include "platform/LoginItem.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/AtomicFile.hpp"
#include "platform/Paths.hpp"

namespace vantrel {

namespace {

// An XDG autostart entry. Unregistering never deletes the file: it rewrites it with Hidden=true,
// which the XDG autostart standard defines as "treat this entry as deleted". That keeps the
// switch reversible and touches nothing but our own entry.
class AutostartEntry final : public LoginItem {
public:
    AutostartEntry(std::string path, std::string command) : path_(std::move(path)), command_(std::move(command)) {}

    Status status() const override {
        // Whenever readWholeFile yields nothing, the item counts as not registered.
        auto text = readWholeFile(path_, 64 * 1024);
        if (!text) return Status::notRegistered;
        return isActive(*text) ? Status::enabled : Status::notRegistered;
    }

    Expected<void> registerItem() override { return write(true); }

    Expected<void> unregisterItem() override {
        if (!readWholeFile(path_, 64 * 1024)) return {};  // nothing registered: nothing to undo
        return write(false);
    }

private:
    // Active when the file is a desktop entry that is neither hidden nor switched off.
    static bool isActive(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        bool inMainGroup = false;
        bool sawMainGroup = false;
        bool active = true;
        while (std::getline(in, line)) {
            // Drops a carriage return so files saved with CRLF endings still match the key names.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.front() == '#') continue;
            if (line.front() == '[') {
                // Keys count only inside [Desktop Entry]; any other group header turns matching
                // off until that header appears again.
                inMainGroup = line == "[Desktop Entry]";
                sawMainGroup = sawMainGroup || inMainGroup;
                continue;
            }
            if (!inMainGroup) continue;
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq);
            std::string value = line.substr(eq + 1);
            while (!key.empty() && key.back() == ' ') key.pop_back();
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            // Either key alone switches the entry off. Nothing sets active back to true, so a
            // later Hidden=false cannot undo an earlier Hidden=true.
            if (key == "Hidden" && value == "true") active = false;
            if (key == "X-GNOME-Autostart-enabled" && value == "false") active = false;
        }
        return sawMainGroup && active;
    }

    Expected<void> write(bool enabled) {
        if (auto made = makeParents(); !made) return made;
        std::string entry = "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Vantrel\n"
                            "Comment=Start Vantrel when you log in\n"
                            "Exec=" + command_ + "\n"
                            "Terminal=false\n";
        entry += enabled ? "Hidden=false\nX-GNOME-Autostart-enabled=true\n" : "Hidden=true\nX-GNOME-Autostart-enabled=false\n";
        return writeFileAtomically(path_, entry, 0644);
    }

    Expected<void> makeParents() const {
        // Starts searching at index 1 so the root of an absolute path is not tried. Each folder up
        // to the last slash is made with 0700; an existing folder is accepted and keeps its mode.
        for (size_t slash = path_.find('/', 1); slash != std::string::npos; slash = path_.find('/', slash + 1)) {
            const std::string folder = path_.substr(0, slash);
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Error::fromWriting(errno, folder);
        }
        return {};
    }

    std::string path_;
    std::string command_;
};

std::string autostartEntryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored and the home folder's .config is used
    // instead.
    std::string base = (config != nullptr && config[0] == '/') ? std::string(config) : Paths::home() + "/.config";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/autostart/" + LoginItem::entryName;
}

}  // namespace

std::shared_ptr<LoginItem> LoginItem::application() { return atLocation(autostartEntryPath()); }

std::shared_ptr<LoginItem> LoginItem::atLocation(std::string location, std::string command) {
    return std::make_shared<AutostartEntry>(std::move(location), std::move(command));
}

}  // namespace vantrel
