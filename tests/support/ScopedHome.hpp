#pragma once
// Points this test program's HOME at a fixture home for the lifetime of the guard, and every per-user
// XDG base directory (cache, config, data, state) inside it, so code that reads the Trash, settings or
// state through the XDG variables stays inside the fixture even when the environment the tests were
// started from set them. Everything is put back afterwards.
//
//   test::ScopedHome home(fixture.home);   // HOME, XDG_DATA_HOME=home/.local/share, …

#include <stdlib.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace vantrel::test {

class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        for (auto& [name, value, saved] : variables_) {
            if (const char* old = ::getenv(name)) saved = old;
            ::setenv(name, (home + value).c_str(), 1);
        }
    }
    ~ScopedHome() {
        for (auto& [name, value, saved] : variables_) {
            if (saved) ::setenv(name, saved->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    struct Variable {
        const char* name;
        const char* below;  // appended to the home
        std::optional<std::string> saved;
    };
    std::array<Variable, 5> variables_{{{"HOME", "", std::nullopt},
                                        {"XDG_CACHE_HOME", "/.cache", std::nullopt},
                                        {"XDG_CONFIG_HOME", "/.config", std::nullopt},
                                        {"XDG_DATA_HOME", "/.local/share", std::nullopt},
                                        {"XDG_STATE_HOME", "/.local/state", std::nullopt}}};
};

}  // namespace vantrel::test
