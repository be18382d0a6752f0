#pragma once
// Textual path handling: no file-system access, no symbolic links resolved.

#include <string>
#include <string_view>

namespace vantrel::PathText {

// Removes "." and ".." components and repeated "/" textually; ".." at the root stays at the root.
// A relative path stays relative. Trailing "/" is dropped (except for "/" itself).
std::string standardize(std::string_view path);
// "~" or "~/..." becomes the current user's home folder (Paths::home) followed by the rest.
std::string expandTilde(std::string_view path);
// A relative path is joined to the current directory; an absolute one is returned as is.
std::string absolute(std::string_view path);
// Joins `child` to `parent` with exactly one "/" between them.
std::string join(std::string_view parent, std::string_view child);
// The last component ("" for "/"); the parent folder ("/" for a top-level item).
std::string lastComponent(std::string_view path);
std::string parent(std::string_view path);
// True when `path` equals `folder` or lies below it (component-wise, case-sensitive).
bool isSameOrInside(std::string_view path, std::string_view folder);

// The extension of a file name: the text after its last ".", or "" when there is none or the name
// only starts with a dot (".app" has none). Works on the last component of a path.
std::string pathExtension(std::string_view name);
// The last component without "." and its extension ("Foo.app" → "Foo").
std::string deletingPathExtension(std::string_view name);

// A name as a line of text may show it: control characters (a file name may hold a line feed, a
// carriage return or an escape that a terminal would obey), C1 controls (U+0085 ends a line for
// some readers), the line and paragraph separators and the bidirectional marks and controls are
// written as escapes (\n, \r, \t, \x1b, \u2028) and a backslash as \\, so no name can forge a line
// of its own, hide one or show itself in another order. Everything else stays as it is.
std::string displayable(std::string_view text);

}  // namespace vantrel::PathText
