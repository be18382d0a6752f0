/*
 * Has Python's plistlib write one property list in four encodings into a folder, then returns the
 * file paths the script prints, one per line.
 */
#include "support/ForeignPropertyLists.hpp"

#include <gtest/gtest.h>

#include "support/FixtureHome.hpp"

namespace vantrel::test {

std::vector<std::string> writeForeignPreferenceFiles(const std::string& folder) {
    // The script asserts that each file except the UTF-32 one reads back equal to the value, so a
    // disagreement makes Python exit nonzero. The target folder arrives as sys.argv[1].
    const std::string script =
        "import plistlib, sys, codecs, os\n"
        "value = {'Volume': 3, 'Name': 'Caf\\u00e9'}\n"
        "text = plistlib.dumps(value).decode('utf-8')\n"
        "decl = '<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n'\n"
        "assert text.startswith(decl)\n"
        "body = text[len(decl):]\n"
        "def declared(enc): return decl.replace('UTF-8', enc) + body\n"
        "files = {\n"
        "  'org.example.utf16le.plist': codecs.BOM_UTF16_LE + declared('UTF-16').encode('utf-16-le'),\n"
        "  'org.example.utf16be.plist': codecs.BOM_UTF16_BE + declared('UTF-16').encode('utf-16-be'),\n"
        "  'org.example.utf32.plist': codecs.BOM_UTF32_LE + declared('UTF-32').encode('utf-32-le'),\n"
        "  'org.example.comment.plist': ('<!-- kept by hand -->\\n' + body).encode('utf-8'),\n"
        "}\n"
        "for name, data in files.items():\n"
        "  if 'utf32' not in name: assert plistlib.loads(data, fmt=plistlib.FMT_XML) == value, name\n"
        "  open(os.path.join(sys.argv[1], name), 'wb').write(data)\n"
        "  print(os.path.join(sys.argv[1], name))\n";
    const auto r = runProgram("/usr/bin/python3", {"-c", script, folder});
    // A failing EXPECT is recorded on the test but does not stop it, so whatever paths were
    // printed are still returned.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> paths;
    // Splits standard output on newlines. Text after the last newline is not taken as a path.
    for (size_t start = 0; start < r.out.size();) {
        const size_t end = r.out.find('\n', start);
        if (end == std::string::npos) break;
        paths.push_back(r.out.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

}  // namespace vantrel::test
