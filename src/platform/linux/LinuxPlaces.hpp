#pragma once
// The places a Linux home keeps what the areas look for, beside the macOS-shaped places the areas
// already know. Data only: each table says where, relative to which base folder, and why removing
// it is safe; the areas do the looking. Base folders follow the XDG base directories, and a program
// packaged as a flatpak (~/.var/app/ID) or a snap (~/snap/NAME/common, ~/snap/NAME/current) keeps
// the same folders inside its sandbox home.
//
// Path patterns are relative to their base folder, components separated by "/". A component with
// one "*" matches every visible name of its folder with the text before the "*" as prefix and the
// text after it as suffix ("*" alone: every visible name, e.g. each browser profile; "*.log": every
// log file). Every other component is literal.

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::LinuxPlaces {

enum class Base { home, cache, config, data, state };

// One user's base folders, or those of one sandbox home.
struct BaseFolders {
    std::string home;
    std::string cache;
    std::string config;
    std::string data;
    std::string state;

    const std::string& operator[](Base base) const;

    // The folders of `home`: for the current user's home (Paths::home()) the XDG variables as
    // Paths::xdg*Home reads them; for any other home the defaults below it (.cache, .config,
    // .local/share, .local/state), since another account's variables are not ours to read.
    static BaseFolders of(const std::string& home);
    // The defaults below `root` (what a snap's home inside ~/snap/NAME/… uses).
    static BaseFolders defaultsBelow(const std::string& root);
    // A flatpak sandbox home ~/.var/app/ID: cache, config and data are its own folders of those
    // names; state follows the defaults below it.
    static BaseFolders flatpak(const std::string& sandboxHome);
};

struct Place {
    Base base;
    std::string path;  // a pattern, see above
};

// A program whose caches are offered: where it keeps them, and what identifies it while it runs (its
// caches are in use then and are left alone).
struct Program {
    std::string_view name;
    std::vector<std::string_view> processNames;  // process short names (at most 15 bytes, as the kernel keeps them)
    std::vector<std::string_view> flatpakIDs;    // ~/.var/app/ID, and the application ID of a running sandbox
    std::vector<std::string_view> snapNames;     // ~/snap/NAME
    std::vector<Place> places;                   // in each of its homes: native, every flatpak ID, every snap
    std::string_view why;
};

// The snap homes of one snap, relative to ~/snap/NAME: the data shared by every revision, and the
// current revision's (a link to it).
const std::vector<std::string_view>& snapHomes();
// The sandbox folders, relative to the home.
inline constexpr std::string_view flatpakAppsFolder = ".var/app";
inline constexpr std::string_view snapFolder = "snap";

// The disk caches of web browsers, never their profiles (history, cookies, passwords, bookmarks,
// sessions and settings live beside them).
const std::vector<Program>& browserCaches();
// The media and download caches of chat, music and meeting programs.
const std::vector<Program>& appSpecificCaches();

// A place that needs no program row: the user's own, natively.
struct NativePlace {
    Base base;
    std::string path;
    std::string_view why;
};

// Package downloads and build caches that their tools re-create, each documented by its tool as
// safe to remove. Offered only while no build tool runs (the Clean area's build-activity rule).
const std::vector<NativePlace>& developerCaches();

// The user's own logs; the Clean area offers only those untouched for three days.
const std::vector<NativePlace>& userLogs();
// Names directly in the state folder that are never looked into for logs (our own operation log).
const std::vector<std::string_view>& stateFoldersNeverOffered();

// The desktop's recent-files lists. Also looked for in every flatpak sandbox home's data folder,
// where sandboxed programs keep their own.
const std::vector<NativePlace>& recentFileLists();

// Folders directly in the user's cache folder that the user-cache section leaves to other sections
// or never offers.
struct OwnedCache {
    std::string_view name;
    std::string_view why;
};
const std::vector<OwnedCache>& cachesOwnedByOtherSections();

// Folders below the home that hold secrets and keys: never offered, never moved, with everything
// inside them (and every folder above them, which would take them along).
const std::vector<std::string_view>& secretFolders();
// Folders below the home that a Linux desktop relies on being there: protected as themselves only.
const std::vector<std::string_view>& homeContainers();

// Whether a name matches one pattern component (see above).
bool componentMatches(std::string_view pattern, std::string_view name);

}  // namespace vantrel::LinuxPlaces
