#pragma once
// Well-formed XML property lists as other programs save them, written and checked by Python's
// plistlib rather than by our own writer.

#include <string>
#include <vector>

namespace vantrel::test {

// Writes four preference files into `folder`, all holding {Volume = 3; Name = "Café"}: UTF-16 with a
// byte-order mark in both byte orders, UTF-32 with a mark, and UTF-8 with a comment before the
// document. plistlib reads each back (except UTF-32, which its XML reader cannot decode). Returns
// their paths; a failure of Python fails the calling test.
std::vector<std::string> writeForeignPreferenceFiles(const std::string& folder);

}  // namespace vantrel::test
