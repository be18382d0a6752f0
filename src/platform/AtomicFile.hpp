#pragma once
// Whole-file reads and writes. A write never leaves a half-written file behind: the bytes go to a
// temporary file in the same folder, are flushed to the disk, and the temporary file is renamed
// over the target. Readers see the old contents or the new ones, never a mix.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/Expected.hpp"

namespace vantrel {

// Replaces (or creates) `path` with `bytes`; the new file gets permission bits `mode`. The parent
// folder must exist. A symbolic link at `path` is replaced by the file, never written through.
// Errors are file-domain write errors (Error::fromWriting) for `path`.
Expected<void> writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// The whole contents of the regular file at `path`. A file larger than `maxBytes` and anything that
// is not a regular file (a folder, a device, a pipe) is refused. Errors are file-domain read errors
// (Error::fromReading) for `path`.
Expected<std::string> readWholeFile(const std::string& path,
                                    size_t maxBytes = std::numeric_limits<size_t>::max());

}  // namespace vantrel
