// Property lists: the three readers, the XML writer, files written by another tool, and malformed
// input of every kind giving an error rather than a crash.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <limits>

#include "platform/AtomicFile.hpp"
#include "platform/PropertyList.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel::plist {
namespace {

using namespace std::chrono;

// Builds a Date from calendar fields counted in UTC, since sys_days carries no time zone:
// dateOf(2025, 3, 1, 9, 30, 0) is the start of 1 March 2025 plus 9 hours and 30 minutes.
Date dateOf(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return Date(sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss});
}

// One value of every kind, nested, with text that needs escaping in XML.
Value everyKind() {
    // The inner dictionary adds empty containers and a Uid, so the XML round trip below must also
    // write and read back these kinds and keep them equal.
    Dictionary inner = {{"empty", Dictionary{}}, {"list", Array{}}, {"uid", Uid{42}}};
    // The values probe edges: the largest int64 must keep every digit, 0.1 needs an exact real
    // round trip, 3.0 is a real with no fraction, and the 1990 date lies before 2001-01-01, the
    // reference date property-list dates are counted from.
    return Value(Dictionary{
        {"string", "Caf\u00e9 <&> \"quoted\" 'single'"},
        {"emptyString", ""},
        {"integer", int64_t{1234567890123}},
        {"negative", -5},
        {"largest", std::numeric_limits<int64_t>::max()},
        {"real", 0.1},
        {"wholeReal", 3.0},
        {"true", true},
        {"false", false},
        {"date", dateOf(2025, 3, 1, 9, 30, 0)},
        {"beforeReference", dateOf(1990, 7, 14, 12, 0, 1)},
        {"data", Data{0x00, 0x01, 0xFE, 0xFF}},
        {"emptyData", Data{}},
        {"array", Array{Value("a"), Value(1), Value(Array{Value(true)})}},
        {"inner", inner},
    });
}

// Writes the value, checks the document's opening, reads it back with the XML reader, then reads
// it again through read(), which must choose the reader from the content alone.
TEST(PropertyListXML, WrittenValuesReadBackUnchanged) {
    auto xml = writeXML(everyKind());
    ASSERT_TRUE(xml) << xml.error().description;
    // rfind with a start position of 0 can only match at 0, so this asserts that the text begins
    // with the XML declaration followed directly by the DOCTYPE.
    EXPECT_EQ(xml->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist", 0), 0u);
    auto back = readXML(*xml);
    ASSERT_TRUE(back) << back.error().description;
    EXPECT_EQ(*back, everyKind());
    // The content sniffing of read() picks the XML reader.
    auto sniffed = read(*xml);
    ASSERT_TRUE(sniffed);
    EXPECT_EQ(*sniffed, everyKind());
}

// Only the two outcomes are pinned: a date in 2200 makes writeXML fail and one in 2060 succeeds,
// so the writer's limit lies somewhere between them.
TEST(PropertyListXML, DatesOutsideTheWritableRangeAreAnError) {
    EXPECT_FALSE(writeXML(Value(dateOf(2200, 1, 1))));
    EXPECT_TRUE(writeXML(Value(dateOf(2060, 1, 1))));
}

// Files written by an independent implementation (Python's plistlib) read back to the same values.
class ForeignPropertyList : public ::testing::Test {
protected:
    // Each test of this fixture gets its own folder, and the / operator joins a file name onto its
    // path.
    test::TemporaryFolder folder{"vantrel-plist"};

    // Writes a Python script into the folder, runs it with the output path and "xml" or "binary",
    // and returns the path. Failures are EXPECTs, so the test goes on and the later read reports
    // the missing or broken file.
    std::string writeWithPython(const std::string& name, const std::string& format) {
        const std::string path = folder / name;
        const std::string script =
            "import plistlib, datetime, sys\n"
            "value = {\n"
            "  'Vantrel.userExclusions': ['~/Projects', '/private/tmp/cache', 'Caf\\u00e9'],\n"
            "  'DisabledFeatures': ['Clean', 'duplicates'],\n"
            "  'ScheduledScanIntervalHours': 24,\n"
            "  'Negative': -7,\n"
            "  'Ratio': 2.5,\n"
            "  'ForceOperationLog': True,\n"
            "  'LaunchAtLogin': False,\n"
            "  'When': datetime.datetime(2025, 3, 1, 9, 30, 0),\n"
            "  'Blob': b'\\x00\\x01\\xfe',\n"
            "  'Nested': {'Inner': [1, {'Deep': 'yes'}]},\n"
            "}\n"
            "if sys.argv[2] == 'binary': value['Ref'] = plistlib.UID(7)\n"
            "with open(sys.argv[1], 'wb') as f:\n"
            "  plistlib.dump(value, f, fmt=plistlib.FMT_BINARY if sys.argv[2] == 'binary' else plistlib.FMT_XML)\n";
        // Every call writes the script to the same make.py, replacing the previous one.
        const std::string scriptPath = folder / "make.py";
        EXPECT_TRUE(writeFileAtomically(scriptPath, script));
        // runProgram's status, out and err carry the exit code and both output streams.
        auto r = test::runProgram(python(), {scriptPath, path, format});
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }

    // Returns the first candidate that fopen can open for reading. If neither opens it still
    // returns the first, so a missing interpreter shows up as a failed runProgram status.
    static std::string python() {
        for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"})
            if (std::FILE* f = std::fopen(candidate, "r")) {
                std::fclose(f);
                return candidate;
            }
        return "/usr/bin/python3";
    }

    // Mirrors the dictionary in the Python script. Value::strings makes an array of strings, and
    // 2.5 is exact in binary floating point, so plain equality holds.
    static Dictionary expected(bool binary) {
        Dictionary d = {
            {"Vantrel.userExclusions", Value::strings({"~/Projects", "/private/tmp/cache", "Caf\u00e9"})},
            {"DisabledFeatures", Value::strings({"Clean", "duplicates"})},
            {"ScheduledScanIntervalHours", 24},
            {"Negative", -7},
            {"Ratio", 2.5},
            {"ForceOperationLog", true},
            {"LaunchAtLogin", false},
            {"When", dateOf(2025, 3, 1, 9, 30, 0)},
            {"Blob", Data{0x00, 0x01, 0xFE}},
            {"Nested", Dictionary{{"Inner", Array{Value(1), Value(Dictionary{{"Deep", "yes"}})}}}},
        };
        // Matches the script, which adds 'Ref' only in binary mode.
        if (binary) d["Ref"] = Uid{7};
        return d;
    }
};

// readFile must recognise on its own that plistlib wrote XML.
TEST_F(ForeignPropertyList, XMLFileReadsBack) {
    auto value = readFile(writeWithPython("foreign.xml.plist", "xml"));
    ASSERT_TRUE(value) << value.error().description;
    EXPECT_EQ(*value, Value(expected(false)));
}

TEST_F(ForeignPropertyList, BinaryFileReadsBack) {
    const std::string path = writeWithPython("foreign.binary.plist", "binary");
    auto bytes = readWholeFile(path);
    ASSERT_TRUE(bytes);
    // Confirms that plistlib wrote the binary format, so the read below exercises the binary
    // reader.
    ASSERT_EQ(bytes->substr(0, 8), "bplist00");
    auto value = readFile(path);
    ASSERT_TRUE(value) << value.error().description;
    EXPECT_EQ(*value, Value(expected(true)));
}

// The same XML list re-encoded and given a prolog, as other tools and editors save it. Each file is
// vouched for by an outside reader (plistlib told the format, or xmllint) where one understands it;
// UTF-32 with a byte-order mark is well-formed XML that neither of them decodes.
TEST_F(ForeignPropertyList, XMLInOtherEncodingsAndAfterAPrologReadsBack) {
    // The plistlib XML file is the source. The script re-encodes its body, replacing the
    // declaration with one naming the new encoding, writes each variant into the folder and prints
    // whether plistlib reads it back to the same value.
    const std::string source = writeWithPython("foreign.xml.plist", "xml");
    // The 'doctype-subset' variant puts a '>' inside a quoted attribute default in the internal
    // subset, so a reader that ended the DOCTYPE at the first '>' would fail. 'space-first' and
    // 'comment-first' put whitespace or a comment before the root with no declaration.
    const std::string script =
        "import plistlib, sys, codecs, os\n"
        "src = open(sys.argv[1], 'rb').read()\n"
        "text = src.decode('utf-8')\n"
        "decl = '<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n'\n"
        "assert text.startswith(decl)\n"
        "body = text[len(decl):]\n"
        "def declared(enc): return '<?xml version=\"1.0\" encoding=\"%s\"?>\\n' % enc + body\n"
        "comment = '<!-- kept by hand -->\\n'\n"
        "variants = {\n"
        "  'utf8-bom': codecs.BOM_UTF8 + src,\n"
        "  'utf16le-bom': codecs.BOM_UTF16_LE + declared('UTF-16').encode('utf-16-le'),\n"
        "  'utf16be-bom': codecs.BOM_UTF16_BE + declared('UTF-16').encode('utf-16-be'),\n"
        "  'utf16le-unmarked': declared('UTF-16LE').encode('utf-16-le'),\n"
        "  'utf16be-unmarked': declared('UTF-16BE').encode('utf-16-be'),\n"
        "  'utf32le-bom': codecs.BOM_UTF32_LE + declared('UTF-32').encode('utf-32-le'),\n"
        "  'utf32be-bom': codecs.BOM_UTF32_BE + declared('UTF-32').encode('utf-32-be'),\n"
        "  'ucs4be-unmarked': declared('UCS-4').encode('utf-32-be'),\n"
        "  'comment-first': (comment + body).encode('utf-8'),\n"
        "  'space-first': ('\\n \\t\\r\\n' + body).encode('utf-8'),\n"
        "  'prolog': (decl + comment + '<?editor cursor=\"3\"?>\\n' + body).encode('utf-8'),\n"
        "  'doctype-subset': (decl + '<!DOCTYPE plist [ <!ATTLIST plist note CDATA \"a>b\"> ]>\\n' + body[body.index('<plist'):]).encode('utf-8'),\n"
        "  'utf16le-comment-first': codecs.BOM_UTF16_LE + (comment + body).encode('utf-16-le'),\n"
        "}\n"
        "for name, data in variants.items():\n"
        "  open(os.path.join(sys.argv[2], name + '.plist'), 'wb').write(data)\n"
        "  try: ok = plistlib.loads(data, fmt=plistlib.FMT_XML) == plistlib.loads(src)\n"
        "  except Exception: ok = False\n"
        "  print(name, 'accepted' if ok else 'refused')\n";
    const std::string scriptPath = folder / "variants.py";
    ASSERT_TRUE(writeFileAtomically(scriptPath, script));
    // The folder path is the script's second argument, so every variant lands next to the source.
    auto made = test::runProgram(python(), {scriptPath, source, folder.path()});
    ASSERT_EQ(made.status, 0) << made.err;

    const std::string xmllint = "/usr/bin/xmllint";
    // Without an executable xmllint, the UCS-4 variant is checked by this reader alone.
    const bool haveXmllint = ::access(xmllint.c_str(), X_OK) == 0;
    // Names which outside check, if any, confirms that a variant is valid before this reader is
    // held to it.
    enum class Vouch { plistlib, xmllint, nobody };
    const struct {
        const char* name;
        Vouch vouch;
    } cases[] = {
        {"utf8-bom", Vouch::plistlib},         {"utf16le-bom", Vouch::plistlib},
        {"utf16be-bom", Vouch::plistlib},      {"utf16le-unmarked", Vouch::plistlib},
        {"utf16be-unmarked", Vouch::plistlib}, {"utf32le-bom", Vouch::nobody},
        {"utf32be-bom", Vouch::nobody},        {"ucs4be-unmarked", Vouch::xmllint},
        {"comment-first", Vouch::plistlib},    {"space-first", Vouch::plistlib},
        {"prolog", Vouch::plistlib},           {"doctype-subset", Vouch::plistlib},
        {"utf16le-comment-first", Vouch::plistlib},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / (std::string(c.name) + ".plist");
        // The script prints "<name> accepted" only when plistlib, told the format is XML, decodes
        // the variant to the same value as the source.
        if (c.vouch == Vouch::plistlib) {
            EXPECT_NE(made.out.find(std::string(c.name) + " accepted\n"), std::string::npos) << made.out;
        }
        if (c.vouch == Vouch::xmllint && haveXmllint) {
            auto lint = test::runProgram(xmllint, {"--noout", "--nonet", path});
            EXPECT_EQ(lint.status, 0) << lint.err;
        }
        // Every variant, whatever vouches for it, must read to the same dictionary. The ASSERT
        // stops the loop at the first failing variant.
        auto value = readFile(path);
        ASSERT_TRUE(value) << value.error().description;
        EXPECT_EQ(*value, Value(expected(false)));
    }
}

// Text that is not valid in the encoding it starts in is an error, never a crash or a guess; an
// old-style list saved as UTF-16 reads as one.
TEST(PropertyListReaders, TextEncodingsAreDecodedStrictly) {
    // Writes each UTF-16 code unit low byte first, after an FF FE mark when asked: '<' (0x003C)
    // becomes 3C 00.
    auto utf16LE = [](std::u16string_view text, bool mark) {
        std::string out = mark ? std::string("\xFF\xFE") : std::string();
        for (char16_t c : text) {
            out.push_back(static_cast<char>(c & 0xFF));
            out.push_back(static_cast<char>(c >> 8));
        }
        return out;
    };
    const std::string plist = "<plist version=\"1.0\"><string>x</string></plist>";
    // The first case appends one byte, leaving an odd count. The lone low surrogate has no mark,
    // so the reader has to recognise UTF-16LE from the bytes alone. The fourth starts with a
    // UTF-32BE mark and holds 0x110000.
    const std::vector<std::string> bad = {
        utf16LE(u"<plist version=\"1.0\"><string>x</string></plist>", true) + "\x3C",  // half a unit
        utf16LE(u"<plist version=\"1.0\"><string>\xD800x</string></plist>", true),     // lone high surrogate
        utf16LE(u"<plist version=\"1.0\"><string>\xDC00</string></plist>", false),     // lone low surrogate
        std::string("\x00\x00\xFE\xFF\x00\x11\x00\x00", 8),                              // beyond U+10FFFF
        std::string("\xFF\xFE", 2),                                                      // a mark and nothing
    };
    for (const auto& bytes : bad) {
        auto value = read(bytes);
        EXPECT_FALSE(value) << bytes.size();
    }
    // D83D followed by DE00 is a valid surrogate pair and must combine into the single character
    // U+1F600.
    auto pair = read(utf16LE(u"<plist version=\"1.0\"><string>\xD83D\xDE00</string></plist>", true));
    ASSERT_TRUE(pair) << pair.error().description;
    EXPECT_EQ(*pair, Value("\U0001F600"));
    // Content detection must apply to old-style text as well, once the UTF-16 is decoded.
    auto oldStyle = read(utf16LE(u"{ Name = \"Caf\u00e9\"; List = (a, b); }", true));
    ASSERT_TRUE(oldStyle) << oldStyle.error().description;
    EXPECT_EQ(*oldStyle, Value(Dictionary{{"Name", "Caf\u00e9"}, {"List", Value::strings({"a", "b"})}}));
    // Old-style data values start with '<' too, and stay old-style.
    auto data = read(std::string_view("<0001 fe>"));
    ASSERT_TRUE(data) << data.error().description;
    EXPECT_EQ(*data, Value(Data{0x00, 0x01, 0xFE}));
}

TEST_F(ForeignPropertyList, HandWrittenOldStyleFileReadsBack) {
    // The file mixes a line comment, quoted and unquoted strings, a \U escape, a trailing comma, a
    // block comment and a data value.
    const std::string path = folder / "old.plist";
    ASSERT_TRUE(writeFileAtomically(path,
                                    "// Written by hand, as an administrator might.\n"
                                    "{\n"
                                    "    \"Vantrel.userExclusions\" = (\"~/Projects\", /private/tmp/cache, \"Caf\\U00e9\");\n"
                                    "    DisabledFeatures = ( Clean, duplicates, ); /* trailing comma allowed */\n"
                                    "    Blob = <0001 fe>;\n"
                                    "    Nested = { Inner = ( 1, { Deep = yes; } ); };\n"
                                    "}\n"));
    auto value = readFile(path);
    ASSERT_TRUE(value) << value.error().description;
    // Old-style text has no integer type, so the unquoted 1 reads as the string "1", unlike the
    // Python-written files.
    EXPECT_EQ(*value, Value(Dictionary{
                          {"Vantrel.userExclusions", Value::strings({"~/Projects", "/private/tmp/cache", "Caf\u00e9"})},
                          {"DisabledFeatures", Value::strings({"Clean", "duplicates"})},
                          {"Blob", Data{0x00, 0x01, 0xFE}},
                          {"Nested", Dictionary{{"Inner", Array{Value("1"), Value(Dictionary{{"Deep", "yes"}})}}}},
                      }));
}

// The cases cover the escapes: octal \351 is 0xE9 and becomes é, \U takes four hex digits, a
// surrogate pair combines and a lone high surrogate becomes U+FFFD. A repeated key keeps its last
// value, and a leading UTF-8 mark is skipped.
TEST(PropertyListOldStyle, ParsesEveryConstruct) {
    struct Case {
        std::string text;
        Value expected;
    };
    const std::vector<Case> cases = {
        {"plain", Value("plain")},
        {"  /usr/local/bin:$PATH_x-1.2  ", Value("/usr/local/bin:$PATH_x-1.2")},
        {"\"a \\\"quoted\\\" \\\\ text\\n\\t\"", Value("a \"quoted\" \\ text\n\t")},
        {"'single \"quotes\"'", Value("single \"quotes\"")},
        {"\"\\101\\102\\351\"", Value("AB\u00e9")},
        {"\"\\U20AC \\UD83D\\UDE00\"", Value("\u20ac \U0001F600")},
        {"\"lone \\UD83D.\"", Value("lone \uFFFD.")},
        {"<>", Value(Data{})},
        {"< 0aFf\n10 >", Value(Data{0x0A, 0xFF, 0x10})},
        {"()", Value(Array{})},
        {"(a, b, )", Value(Array{Value("a"), Value("b")})},
        {"{}", Value(Dictionary{})},
        {"{ a = 1; a = 2; }", Value(Dictionary{{"a", "2"}})},
        {"/* c */ { // line\n k /* in */ = ( x /* y */ ); }", Value(Dictionary{{"k", Array{Value("x")}}})},
        // The strings-file form: pairs without braces.
        {"\"Hello\" = \"Bonjour\";\nBye = Salut;", Value(Dictionary{{"Hello", "Bonjour"}, {"Bye", "Salut"}})},
        {"\xEF\xBB\xBF(a)", Value(Array{Value("a")})},
    };
    // ASSERT so that the first rejected case stops the loop with its text and error.
    for (const auto& c : cases) {
        auto v = readOldStyle(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().description;
        EXPECT_EQ(*v, c.expected) << c.text;
    }
}

// Empty or comment-only text is refused. "(a,,b)" is refused even though a single trailing comma
// is accepted. Every error must name a line.
TEST(PropertyListOldStyle, MalformedTextIsAnErrorWithItsLine) {
    const std::vector<std::string> bad = {
        "",
        "   // only a comment",
        "\"not closed",
        "(a, b",
        "(a b)",
        "{ a = b }",
        "{ a b; }",
        "{ a = ; }",
        "<0a1>",
        "<zz>",
        "/* open comment",
        "a b",
        "{ = x; }",
        "\"trailing escape\\",
        "\"\\U\"",
        "(a,,b)",
    };
    for (const auto& text : bad) {
        auto v = readOldStyle(text);
        ASSERT_FALSE(v) << "accepted: " << text;
        EXPECT_NE(v.error().description.find("on line "), std::string::npos) << v.error().description;
    }
    auto located = readOldStyle("{\n  a = 1;\n  b = ;\n}");
    ASSERT_FALSE(located);
    EXPECT_NE(located.error().description.find("on line 3"), std::string::npos) << located.error().description;
}

TEST(PropertyListReaders, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
    // Far deeper than any real file, so a reader that recursed without a limit would overflow the
    // stack before returning.
    const int depth = 200000;
    std::string oldStyle(depth, '(');
    oldStyle += std::string(depth, ')');
    EXPECT_FALSE(readOldStyle(oldStyle));

    std::string xml = "<?xml version=\"1.0\"?><plist>";
    for (int i = 0; i < depth; ++i) xml += "<array>";
    for (int i = 0; i < depth; ++i) xml += "</array>";
    xml += "</plist>";
    EXPECT_FALSE(readXML(xml));

    // Binary: a chain of one-element arrays, each referring to the next (2-byte references and offsets
    // would not reach, so 4-byte ones are used).
    const uint32_t count = depth;
    // Object i starts at 8 + 5 * i: a marker byte, 0xA1 for a one-element array, then a 4-byte
    // reference to object i + 1. The last object is 0xA0, an empty array, one byte long.
    std::string bin = "bplist00";
    std::vector<uint32_t> offsets;
    // Despite its name, writes the low width bytes of v most significant first: 0x0102 at width 4
    // gives 00 00 01 02.
    auto be32 = [](std::string& out, uint64_t v, int width) {
        for (int k = width - 1; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    for (uint32_t i = 0; i < count; ++i) {
        offsets.push_back(static_cast<uint32_t>(bin.size()));
        if (i + 1 < count) {
            bin += '\xA1';
            be32(bin, i + 1, 4);
        } else {
            bin += '\xA0';
        }
    }
    // Here that is 8 + 5 * 199999 + 1, since the offset table follows the last object.
    const uint64_t table = bin.size();
    for (auto o : offsets) be32(bin, o, 4);
    // The 32-byte trailer: six unused bytes, 4-byte offsets, 4-byte references, then 8-byte fields
    // for the object count, the top object (0) and the table's position.
    bin += std::string(6, '\0');
    bin += '\x04';
    bin += '\x04';
    be32(bin, count, 8);
    be32(bin, 0, 8);
    be32(bin, table, 8);
    auto value = read(bin);
    // The binary reader must give the specific depth error, not some other failure on the way
    // down.
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().description.find("nested too deeply"), std::string::npos);

    // Moderate nesting is fine in every format.
    EXPECT_TRUE(readOldStyle(std::string(100, '(') + std::string(100, ')')));
}

TEST(PropertyListReaders, MalformedInputIsAnError) {
    auto good = writeXML(everyKind());
    ASSERT_TRUE(good);
    // The cases are cut-short XML, an unknown element, a mismatched closing tag, half of a valid
    // document, a bare binary header, a header followed by 0xFF bytes, and a one-pair dictionary
    // marker followed by 32 zero bytes in place of a trailer.
    const std::vector<std::string> bad = {
        "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x",  // cut short
        "<?xml version=\"1.0\"?><plist><array><unknown/></array></plist>",
        "<?xml version=\"1.0\"?><plist><integer>12</string></plist>",
        good->substr(0, good->size() / 2),
        "bplist00",
        "bplist00" + std::string(40, '\xFF'),
        std::string("bplist00\xD1\x01\x02", 11) + std::string(32, '\0'),
    };
    // Only the first 60 bytes go into the message, so long inputs stay readable.
    for (const auto& bytes : bad) EXPECT_FALSE(read(bytes)) << bytes.substr(0, 60);
}

TEST(PropertyListReaders, BytesThatAreNotUTF8BecomeReplacementCharacters) {
    // "caf" + Latin-1 e-acute + "s", as a foreign tool may leave it in a string or a key.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                            "<key>k\xE9y</key><string>caf\xE9s \xC3\xA9</string></dict></plist>";
    // A binary list of one ASCII-typed string object holding the same bytes.
    const std::string binary = std::string("bplist00") + "\x55" "caf\xE9s" + "\x08" +
                               std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x01" +
                               std::string(8, '\0') + std::string(7, '\0') + "\x0E";
    const std::string oldStyle = "{ \"k\xE9y\" = \"caf\xE9s \xC3\xA9\"; }";

    // The lone 0xE9 byte becomes U+FFFD, while the valid pair C3 A9 is kept as é.
    const Value expectedDictionary(Dictionary{{"k\uFFFDy", "caf\uFFFDs \u00e9"}});
    auto fromXML = readXML(xml);
    ASSERT_TRUE(fromXML) << fromXML.error().description;
    EXPECT_EQ(*fromXML, expectedDictionary);
    auto fromOldStyle = readOldStyle(oldStyle);
    ASSERT_TRUE(fromOldStyle) << fromOldStyle.error().description;
    EXPECT_EQ(*fromOldStyle, expectedDictionary);
    // The string marker sits at offset 8, its five bytes at 9 to 13, and the one-entry offset
    // table at 14, which is the 0x0E that ends the trailer.
    auto fromBinary = read(binary);
    ASSERT_TRUE(fromBinary) << fromBinary.error().description;
    // A byte above 0x7F in an ASCII-typed string is replaced as well.
    EXPECT_EQ(*fromBinary, Value("caf\uFFFDs"));
}

TEST(PropertyListReaders, KeysHoldingANulCharacterAreRefused) {
    // A dictionary { "a\0b" = true } in binary form.
    std::string binary = "bplist00";
    // The dictionary refers to key object 1 and value object 2, at offsets 8, 11 and 15. The
    // offset table begins at 16 (0x10), which the trailer's last field names.
    binary += std::string("\xD1\x01\x02", 3);
    binary += std::string("\x53" "a\0b", 4);
    binary += '\x09';
    binary += std::string("\x08\x0B\x0F", 3);
    binary += std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" + std::string(15, '\0') + "\x10";
    // The NUL arrives as a decimal character reference, a hexadecimal one, or a raw byte. The
    // explicit length of 70 keeps the raw NUL in the string.
    const std::vector<std::string> inputs = {
        binary,
        "<?xml version=\"1.0\"?><plist><dict><key>a&#0;b</key><true/></dict></plist>",
        "<?xml version=\"1.0\"?><plist><dict><key>a&#x000;b</key><true/></dict></plist>",
        std::string("<?xml version=\"1.0\"?><plist><dict><key>a\0b</key><true/></dict></plist>", 70),
    };
    for (const auto& bytes : inputs) {
        auto value = read(bytes);
        ASSERT_FALSE(value) << bytes.substr(0, 70);
        // The error must say why the input is refused, not only that it is.
        EXPECT_NE(value.error().description.find("NUL"), std::string::npos) << value.error().description;
    }
    // The same dictionary with an ordinary key reads.
    binary[13] = 'x';
    // Byte 13 is the NUL between 'a' and 'b', so this input differs from the refused one in that
    // byte alone.
    auto fine = read(binary);
    ASSERT_TRUE(fine) << fine.error().description;
    EXPECT_EQ(*fine, Value(Dictionary{{"axb", true}}));
}

// A missing file must give the file-domain no-such-file code. A directory only has to fail, with
// no particular code.
TEST(PropertyListFiles, MissingAndUnsuitableFilesGiveFileErrors) {
    test::TemporaryFolder folder{"vantrel-plist"};
    auto missing = readFile(folder / "missing.plist");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, Error::fileDomain);
    EXPECT_EQ(missing.error().code, Error::fileReadNoSuchFile);

    auto directory = readFile(folder.path());
    EXPECT_FALSE(directory);
}

}  // namespace
}  // namespace vantrel::plist
