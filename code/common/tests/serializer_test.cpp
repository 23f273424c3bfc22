// The key-path document: paths, value forms, the number writer, remove and
// child listing, load and save, and the text helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "serializer/Serializer.h"
#include "serializer/Utils.h"

#include <w32/testing.h>

using tarnix::serializer::NameTable;
using tarnix::serializer::Serializer;
using tarnix::utils::Utils;
namespace fs = std::filesystem;

namespace {

// Exercises an XML document addressed by dotted key paths, together with its text helpers. Values
// go in through store and come back through restore into a caller's variable, with a default for
// what cannot be read. A last path segment without an index names an attribute, while one with an
// index names an element's text. Most checks look at the document through these calls, and the
// rest compare the saved text. Reading can itself create elements, so the order of calls within a
// test matters.
struct TempDir : w32::testing::TempDir {
    TempDir() : w32::testing::TempDir("serializer-test") { }
};

using w32::testing::readFile;

using w32::testing::writeFile;

// The document as saved.
std::string text(Serializer& s)
{
    // Each call saves into a directory of its own, so the result depends on the document alone and
    // two snapshots can be compared for equality.
    TempDir dir;
    EXPECT_TRUE(s.save(dir.file("doc.xml")));
    return readFile(dir.file("doc.xml"));
}

// Two names share the value 1 so that the tests can tell reading, where either name gives 1, from
// writing, where one of them has to be chosen.
const NameTable kWords = {{"zero", 0}, {"one", 1}, {"uno", 1}};

} // namespace

TEST(Serializer, AttributesElementsAndCounts)
{
    Serializer s("ostrevi2");
    s.store(".channel.btr0", 28);
    EXPECT_EQ(text(s), "<ostrevi2 version=\"1.0\">\n    <channel btr0=\"28\" />\n</ostrevi2>\n");
    int v = 0;
    s.restore("channel.btr0", &v, 0); // the leading dot is optional
    EXPECT_EQ(v, 28);
    EXPECT_EQ(s.count(".channel"), 1u);
    // Empty segments are dropped wherever they stand, so this names the same attribute as
    // "channel.btr0".
    s.restore("..channel..btr0.", &v, 0);
    EXPECT_EQ(v, 28);

    s.store("list.item[3]", std::string("x"));
    EXPECT_EQ(s.count("list.item"), 1u); // one element appended, whatever the index
    std::string x;
    s.restore("list.item[0]", &x, "none");
    EXPECT_EQ(x, "x");

    // The variable still holds 28 from before, so a 7 shows that the default was really assigned.
    s.restore("missing.value", &v, 7);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(s.count("missing"), 1u); // reading made the element on the way

    // No b exists yet, so index 1 appends a single one, which then stands at index 0. The next
    // store therefore finds that same element and replaces 5 with 4.
    s.store("a.b[1].c", 5); // a second b is appended and taken
    s.store("a.b[0].c", 4);
    EXPECT_EQ(s.count("a.b"), 1u);
    s.restore("a.b[0].c", &v, 0);
    EXPECT_EQ(v, 4); // the only b holds the later value
}

TEST(Serializer, ValueFormsReadBack)
{
    Serializer s("ostrevi2");
    bool b = false;
    s.store("k.flag", std::string("1"));
    s.restore("k.flag", &b, false);
    EXPECT_TRUE(b); // attribute: the integer 1 is true
    // The attribute flag and the child element flag[0] live side by side under one name. This
    // store leaves the attribute alone.
    s.store("k.flag[0]", std::string("1"));
    // The default is true here so that false can only come from the text itself.
    s.restore("k.flag[0]", &b, true);
    EXPECT_FALSE(b); // element text: only "true"
    s.store("k.yes", true);
    s.restore("k.yes", &b, false);
    EXPECT_TRUE(b);
    s.restore("k.absent", &b, true);
    EXPECT_TRUE(b);

    std::string str;
    s.store("k.empty", std::string());
    s.restore("k.empty", &str, "fallback");
    EXPECT_EQ(str, ""); // an empty attribute is a value
    s.store("k.empty[0]", std::string());
    s.restore("k.empty[0]", &str, "fallback");
    EXPECT_EQ(str, "fallback"); // empty element text is not
    s.store("k.odd", std::string("a \"b\" & <c> 'd'\n"));
    s.restore("k.odd", &str, "");
    EXPECT_EQ(str, "a \"b\" & <c> 'd'\n");

    int v = 0;
    s.store("k.word", 1, &kWords);
    EXPECT_NE(text(s).find("word=\"uno\""), std::string::npos); // the last name of the value
    s.restore("k.word", &v, 9, &kWords);
    EXPECT_EQ(v, 1);
    // The earlier "uno" stays in place, which is why the read below gives 1 and not the default 9.
    s.store("k.word", 5, &kWords); // not in the table: nothing written
    s.restore("k.word", &v, 9, &kWords);
    EXPECT_EQ(v, 1);
    // Text that is no name in the table is still tried as a number, and its leading digits count:
    // "12abc" gives 12. Text without leading digits gives the default.
    s.store("k.num", std::string("12abc"));
    s.restore("k.num", &v, 9, &kWords);
    EXPECT_EQ(v, 12);
    s.store("k.num", std::string("garbage"));
    s.restore("k.num", &v, 9, &kWords);
    EXPECT_EQ(v, 9);
    s.store("k.num", std::string("99999999999")); // beyond an int: not a number
    s.restore("k.num", &v, 9);
    EXPECT_EQ(v, 9);
    s.store("k.w[0]", std::string("one"));
    s.restore("k.w[0]", &v, 9, &kWords);
    EXPECT_EQ(v, 1);

    unsigned char byte = 0;
    s.store("k.byte", 255);
    s.restore("k.byte", &byte, 3);
    EXPECT_EQ(byte, 255);
    // Values outside 0 to 255 give the default instead of wrapping. Cut to eight bits, 256 would
    // read as 0, -1 as 255 and 300 as 44.
    for (int out : {256, -1, 300}) {
        s.store("k.byte", out);
        s.restore("k.byte", &byte, 3);
        EXPECT_EQ(byte, 3) << out;
    }

    double d = 0;
    // A leading blank is skipped and reading stops at the first character that does not belong to
    // the number.
    s.store("k.d", std::string(" 2.5xyz"));
    s.restore("k.d", &d, 1.0);
    EXPECT_EQ(d, 2.5);
    s.store("k.d", std::string("x"));
    s.restore("k.d", &d, 1.0);
    EXPECT_EQ(d, 1.0);
}

TEST(Serializer, DoublesKeepTheirValue)
{
    struct Case {
        double value;
        const char* written;
    };
    // Fixed-point with the digits of the 15-digit form; forms with an exponent
    // in their shortest exact spelling, so that small factors survive.
    const Case cases[] = {
        {0.125, "0.125"},   {3.0, "3"},          {-40.0, "-40"},   {0.1, "0.1"},        {1234.5678, "1234.5678"},
        {0.00001, "1e-05"}, {1.5e-7, "1.5e-07"}, {1e-20, "1e-20"}, {1.5e20, "1.5e+20"}, {0.30000000000000004, "0.3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::formatDouble(c.value), c.written) << c.value;
        Serializer s("ostrevi2");
        s.store("v.x", c.value);
        s.store("v.y[0]", c.value);
        EXPECT_NE(text(s).find(std::string("x=\"") + c.written + "\""), std::string::npos);
        // No case has the value -1, so a read that fell back to its default would show up in the
        // comparisons below.
        double back = 0, backText = 0;
        s.restore("v.x", &back, -1);
        s.restore("v.y[0]", &backText, -1);
        // Compared with the written text, not with the original value: 0.30000000000000004 is
        // written as "0.3", so its last digits are meant to be gone.
        EXPECT_DOUBLE_EQ(back, std::stod(c.written));
        EXPECT_DOUBLE_EQ(backText, back);
    }
}

TEST(Serializer, Vectors)
{
    Serializer s("ostrevi2");
    s.store("v.n", std::vector<int>{1, 2, 3, 4, 5});
    // A shorter vector replaces the longer one whole: the five elements become three, with no 4 or
    // 5 left at the end.
    s.store("v.n", std::vector<int>{7, 8, 9});
    EXPECT_EQ(s.count("v.n"), 3u);
    std::vector<int> ints;
    s.restore("v.n", &ints);
    EXPECT_EQ(ints, (std::vector<int>{7, 8, 9}));
    // A vector read takes no default, so an unreadable element becomes 0 and keeps its place; the
    // elements after it do not move up.
    s.store("v.n[1]", std::string("x")); // not a number: 0
    s.restore("v.n", &ints);
    EXPECT_EQ(ints, (std::vector<int>{7, 0, 9}));

    s.store("v.d", std::vector<double>{0.5, 1.5e-7});
    std::vector<double> ds;
    s.restore("v.d", &ds);
    EXPECT_EQ(ds, (std::vector<double>{0.5, 1.5e-7}));
    s.store("v.b", std::vector<bool>{true, false});
    std::vector<bool> bs;
    s.restore("v.b", &bs);
    EXPECT_EQ(bs, (std::vector<bool>{true, false}));
    // The empty string must survive as an element of its own. Reading a single empty element text
    // gives the default instead.
    s.store("v.s", std::vector<std::string>{"a", "", "c"});
    std::vector<std::string> ss;
    s.restore("v.s", &ss);
    EXPECT_EQ(ss, (std::vector<std::string>{"a", "", "c"}));
}

TEST(Serializer, RemoveAndListChildren)
{
    Serializer s("ostrevi2");
    s.store("row[0]", std::string("a"));
    s.store("t.row[0].x", 1);
    s.store("t.row[1].x", 2);
    s.store("t.display[0].x", 3);
    s.store("t.row[2].x", 4);
    // Children come in document order, but the index counts within each name: the display between
    // the rows does not interrupt their numbering, so the last one is row[2].
    EXPECT_EQ(s.getVectorOfChilds("t"), (std::vector<std::string>{"row[0]", "row[1]", "display[0]", "row[2]"}));
    EXPECT_EQ(s.getVectorOfChilds(""), (std::vector<std::string>{"row[0]", "t[0]"}));
    // This row has only the attribute x, and attributes are not listed as children.
    EXPECT_EQ(s.getVectorOfChilds("t.row[1]"), std::vector<std::string>{});
    EXPECT_EQ(s.getVectorOfChilds("nothing"), s.getVectorOfChilds("")); // no such element: the root

    EXPECT_TRUE(s.remove("t.row[2]", false)); // attributes only: no content
    // The child gives the row content, which is what makes the unforced remove below refuse it.
    s.store("t.row[1].cell[0]", 1);
    EXPECT_FALSE(s.remove("t.row[1]", false)); // has content, not forced
    EXPECT_EQ(s.count("t.row"), 2u);
    EXPECT_TRUE(s.remove("t.row[1]", true));
    EXPECT_EQ(s.count("t.row"), 1u);
    EXPECT_TRUE(s.remove("t.row[9]", false)); // nothing there: unchanged
    EXPECT_FALSE(s.remove("none.row[0]", true)); // no parent: nothing created
    // Still only row and t: the refused remove made no "none" on its way, unlike a restore through
    // a missing element.
    EXPECT_EQ(s.getVectorOfChilds("").size(), 2u);
    // Without an index the path means all elements of that name. The one row left has only an
    // attribute, so no force is needed.
    EXPECT_TRUE(s.remove("t.row", false)); // every row
    EXPECT_EQ(s.count("t.row"), 0u);
    s.store("t.attr", 1);
    EXPECT_TRUE(s.remove("t.attr", false)); // no such children: the attribute
    int v = 0;
    s.restore("t.attr", &v, 6);
    EXPECT_EQ(v, 6);

    EXPECT_EQ(Serializer::getNameFromPath("signals.message[2].name"), "name");
    EXPECT_EQ(Serializer::getNameFromPath("name"), "name");

    Serializer other("ostrevi2");
    other.store("signals_layout.row[0].x", 1);
    other.store("signals_layout.row[1].x", 2);
    s.insert(other, "signals_layout.row");
    // The copies land directly under the root, without their signals_layout parent, next to the
    // row stored at the start of the test.
    EXPECT_EQ(s.count("row"), 3u); // one already there, two copied to the root's end
}

TEST(Serializer, AttributesAreListedAndElementsCopiedBetweenDocuments)
{
    Serializer from("ostrevi2");
    from.store("layout.display[0].name", std::string("A"));
    from.store("layout.display[1].name", std::string("B"));
    from.store("layout.display[1].font", 6);
    from.store("layout.display[1].section.color", std::string("red"));
    // Attributes are expected in the order they were stored, and the child element section is not
    // among them.
    const std::vector<std::pair<std::string, std::string>> attributes = {{"name", "B"}, {"font", "6"}};
    EXPECT_EQ(from.getAttributes("layout.display[1]"), attributes);
    EXPECT_TRUE(from.getAttributes("layout.display[5]").empty());
    EXPECT_EQ(from.count("layout.display"), 2u) << "listing creates nothing";
    EXPECT_EQ(from.getAttributes(""), (std::vector<std::pair<std::string, std::string>>{{"version", "1.0"}}));

    Serializer to("store");
    // The last argument names the parent to copy into, created when absent. The copied element
    // keeps its own name below it, hence carried.row.section.
    to.copyElement(from, "layout.display[1].section", "carried.row");
    to.copyElement(from, "layout.display[1]", "");
    // A source that does not exist must not leave its destination behind either, as the count at
    // the end checks.
    to.copyElement(from, "layout.missing", "nowhere");
    std::string color;
    to.restore("carried.row.section.color", &color, std::string());
    EXPECT_EQ(color, "red");
    EXPECT_EQ(to.getVectorOfChilds(""), (std::vector<std::string>{"carried[0]", "display[0]"}));
    EXPECT_EQ(to.getAttributes("display"), attributes);
    EXPECT_EQ(to.count("nowhere"), 0u);
}

TEST(Serializer, MalformedPathsAreRefused)
{
    Serializer s("ostrevi2");
    const std::string before = text(s);
    for (const char* bad :
         {"a[x].b", "a[", "a[1", "a[-1].b", "a[]", "a b.c", "a.<b>", "a.1st", "a[99999999999999999999999]", "a.b&c"}) {
        s.store(bad, 1);
        // The suffix moves the malformed segment from the end of the path into its middle, so it
        // is tried both as the target and as a step on the way.
        s.store(std::string(bad) + ".v", std::string("x"));
        int v = 0;
        s.restore(bad, &v, 4);
        EXPECT_EQ(v, 4) << bad;
        EXPECT_EQ(s.count(bad), 0u);
        EXPECT_FALSE(s.remove(bad, true));
    }
    s.store("", 1);
    // The saved text must be unchanged, so a path refused late may not leave its good beginning
    // behind: "a[x].b" makes no a.
    EXPECT_EQ(text(s), before);
}

TEST(Serializer, LoadAndSave)
{
    TempDir dir;
    Serializer s("ostrevi2");
    s.store("channel.btr0", 28);
    s.store("channel.name", std::string("<\"GW & A\">"));
    s.store("signals.message[0].signal[0]", std::string("x"));
    s.store("signals.message[0].factor", 1.5e-7);
    std::string none;
    // Puts an element without text or attributes into the file, so the round trip below covers
    // that form too.
    s.restore("signals.message[1].signal[0]", &none, ""); // leaves an empty element
    ASSERT_TRUE(s.save(dir.file("p.xml")));
    const std::string first = readFile(dir.file("p.xml"));
    EXPECT_EQ(first.rfind("<?xml", 0), std::string::npos); // no declaration line

    // Starts with another root name, so the identical second file also proves that load takes over
    // the root.
    Serializer t("other");
    ASSERT_TRUE(t.load(dir.file("p.xml")));
    EXPECT_EQ(t.getVectorOfChilds("").size(), 2u);
    ASSERT_TRUE(t.save(dir.file("q.xml")));
    EXPECT_EQ(readFile(dir.file("q.xml")), first); // saved, loaded and saved again: identical
    // An independent parser confirms the file is well formed. The check needs xmllint on the
    // search path, since a command that is not found also returns a nonzero status.
    EXPECT_EQ(std::system(("xmllint --noout " + dir.file("q.xml") + " 2>/dev/null").c_str()), 0);
    std::string name;
    t.restore("channel.name", &name, "");
    EXPECT_EQ(name, "<\"GW & A\">");

    // Whatever the root is called, it replaces the document.
    writeFile(dir.file("r.xml"), "<?xml version=\"1.0\"?>\r\n<layout a=\"1\">\r\n  <row x=\"2\"/>\r\n</layout>\r\n");
    ASSERT_TRUE(t.load(dir.file("r.xml")));
    int v = 0;
    t.restore("row.x", &v, 0);
    EXPECT_EQ(v, 2);

    // A failed load keeps the document as it was.
    const std::string kept = text(t);
    std::string deep;
    // One level deeper than the limit, with matching end tags, so that depth is the only reason to
    // refuse it.
    for (int i = 0; i < Serializer::kMaxDepth + 1; ++i)
        deep += "<a>";
    for (int i = 0; i < Serializer::kMaxDepth + 1; ++i)
        deep += "</a>";
    const char* bad[] = {
        "", "not xml", "<a><b></a>", "<a x=\"1></a>", "<!-- only a comment -->", "\xef\xbb\xbf<a>&#xZZ;"};
    for (const char* content : bad) {
        writeFile(dir.file("bad.xml"), content);
        EXPECT_FALSE(t.load(dir.file("bad.xml"))) << content;
        EXPECT_EQ(text(t), kept);
    }
    writeFile(dir.file("bad.xml"), deep);
    EXPECT_FALSE(t.load(dir.file("bad.xml")));
    EXPECT_FALSE(t.load(dir.file("absent.xml")));
    EXPECT_EQ(text(t), kept);

    // A document nested to the limit still loads.
    std::string limit;
    for (int i = 0; i < Serializer::kMaxDepth; ++i)
        limit += "<a>";
    for (int i = 0; i < Serializer::kMaxDepth; ++i)
        limit += "</a>";
    writeFile(dir.file("limit.xml"), limit);
    EXPECT_TRUE(t.load(dir.file("limit.xml")));

    // A save that cannot be written leaves the old file whole.
    EXPECT_FALSE(s.save(dir.file("no-such-folder/p.xml")));
    EXPECT_EQ(readFile(dir.file("p.xml")), first);
    // Makes sure the folder is not empty, as the loop below would otherwise pass without checking
    // anything.
    EXPECT_EQ(fs::directory_iterator(dir.file("")) != fs::directory_iterator(), true);
    for (const auto& entry : fs::directory_iterator(dir.file("")))
        EXPECT_EQ(entry.path().string().find(".xml."), std::string::npos) << "temporary file left behind";
}

TEST(Utils, TextHelpers)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Utils::splitString("a.b.c", "."), (V{"a", "b", "c"}));
    EXPECT_EQ(Utils::splitString(".a..b", "."), (V{"a", "b"}));
    // Separators at the front and in a row add no empty parts, but one at the very end does.
    EXPECT_EQ(Utils::splitString("a.", "."), (V{"a", ""}));
    EXPECT_EQ(Utils::splitString("", "."), (V{""}));
    EXPECT_EQ(Utils::splitString("a::b", "::"), (V{"a", "b"}));

    struct P {
        double v;
        int digits;
    };
    // The count is of the characters after the point in the written form, exponent included:
    // "1.5e-07" has "5e-07" there, which is 5, while "1e-07" has no point and gives 0.
    for (const P& p : {P{0.25, 2}, P{1000, 0}, P{1e-07, 0}, P{1.5e-07, 5}, P{3.0, 0}, P{0.125, 3}, P{-0.5, 1}})
        EXPECT_EQ(Utils::getPrecision(p.v), p.digits) << p.v;

    EXPECT_EQ(Utils::xml_unescape("a &amp; b &lt;c&gt; lt;"), "a & b <c> lt;");
    // An entity outside the five of XML and a lone ampersand pass through unchanged.
    EXPECT_EQ(Utils::xml_unescape("&quot;&apos;&nbsp;&"), "\"'&nbsp;&");
    const std::string all = "\"&'<> x";
    // Each character is replaced once: the ampersand that begins "&quot;" must not be escaped
    // again into "&amp;quot;".
    EXPECT_EQ(Utils::xml_escape(all), "&quot;&amp;&apos;&lt;&gt; x");
    EXPECT_EQ(Utils::xml_unescape(Utils::xml_escape(all)), all);
    EXPECT_EQ(Utils::fourCC('S', 'S', 'T', 0), 0x53 * (1 << 24) + 0x53 * (1 << 16) + 0x54 * (1 << 8));
    // The first character is the highest byte. The character '0' gives 0x30 in the lowest byte,
    // where the number 0 above leaves it zero.
    EXPECT_EQ(Utils::fourCC('S', 'S', 'T', '0'), 0x53535430);
}
