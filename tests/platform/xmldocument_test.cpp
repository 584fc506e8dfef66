/*
 * Checks the DOM wrapper over libxml2, the conversion of HTML descriptions to plain text and the
 * walk that turns a feed into news lines. Most tests run a table of inputs with their expected
 * results through one call, under a SCOPED_TRACE that names the failing row. The XmlDoc fixture
 * writes bytes to a scratch file and loads them, so those cases take the path from disk to node
 * handles. Replacements for the libc open and connect functions feed process-wide counters, which
 * tests compare before and after a load. A closing test shows that the open counter reacts to the
 * loader at all.
 */
#include "Unit1Walk.h"
#include "htmltext.h"
#include "stringlist.h"
#include "testsupport.h"
#include "xmldocument.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

using plat::EDOMParseError;
using plat::EXMLDocError;
using plat::XMLDocument;
using plat::XMLNode;
using plat::XMLNodeType;

// Readable QString values in failure messages.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Every open and connect of this process passes through here, so a test can
// prove that no document ever makes the parser touch /etc/passwd or the
// network. libxml2 opens files with fopen64/open64, zlib with open.
namespace {
// Holds a bare pointer, so the string must outlive its time here. A test that points it at a local
// buffer has to put the literal back before the buffer goes away.
std::atomic<const char *> watchedPath{"/etc/passwd"};
std::atomic<int> watchedOpens{0};
// Counts attempts to any address, local sockets included, so a test looks at the difference across
// a load and not at the total.
std::atomic<int> connects{0};

// Compares the spelling byte for byte: another spelling of the same file, such as a relative path
// or a symbolic link, is not counted.
void notePath(const char *path)
{
    // A null path is passed on uncounted, as strcmp may not be given one.
    if (path && std::strcmp(path, watchedPath) == 0)
        ++watchedOpens;
}

// The mode argument exists only when a file may be created.
bool takesMode(int flags)
{
    // O_TMPFILE shares a bit with O_DIRECTORY on Linux, so all of its bits must be present. A
    // plain bit test would take opening a directory for creating a file.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

// Finds the definition that follows this one in the loader's search order, normally the one in
// libc. Calling open by name from the hook would only reach the hook again, without end.
template<typename Fn>
Fn *next(const char *name)
{
    return reinterpret_cast<Fn *>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
// A definition in the executable comes before the shared libraries in symbol lookup, so calls from
// libraries bind to it too. It has C linkage because the symbol must carry the unmangled name.
int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    // Reading an argument the caller did not pass is undefined, so the mode is fetched only when
    // the flags call for one. Otherwise 0 is handed on, which open ignores without those flags.
    const mode_t mode = takesMode(flags) ? va_arg(args, mode_t) : 0;
    va_end(args);
    notePath(path);
    // Looked up on the first call and kept. The initialisation of a local static is thread-safe,
    // so several threads may open files at once.
    static auto *real = next<int(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

// Needs a hook of its own: open and open64 are separate symbols, and a library built for large
// files calls the second.
int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = takesMode(flags) ? va_arg(args, mode_t) : 0;
    va_end(args);
    notePath(path);
    static auto *real = next<int(const char *, int, ...)>("open64");
    return real(path, flags, mode);
}

// libc's fopen reaches the kernel without going through the public open symbol, so hooking open
// alone would miss it.
FILE *fopen(const char *path, const char *mode)
{
    notePath(path);
    static auto *real = next<FILE *(const char *, const char *)>("fopen");
    return real(path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    notePath(path);
    static auto *real = next<FILE *(const char *, const char *)>("fopen64");
    return real(path, mode);
}

int connect(int fd, const struct sockaddr *addr, unsigned len)
{
    // Counted before the call is forwarded, so a refused or unreachable connection counts as well.
    ++connects;
    static auto *real = next<int(int, const struct sockaddr *, unsigned)>("connect");
    return real(fd, addr, len);
}
} // extern "C"

namespace {

// The text both the element and the mixed-content cases of Text() must report, compared in full.
const QString NotSingleText = QStringLiteral("Element does not contain a single text node");

// Documents are written to a scratch file and loaded the way the refresh does.
class XmlDoc : public testing::Test
{
protected:
    // Reuses one file name, so a later load in the same test overwrites the earlier content.
    // Exceptions from the loader pass through to the caller. The node returned comes from m_doc,
    // so tests are done with it before they load the next document.
    XMLNode load(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("doc.xml"));
        if (!WriteScratchFile(path, bytes))
            ADD_FAILURE() << "cannot write " << path.toStdString();
        m_doc.LoadFromFile(path);
        return m_doc.DocumentElement();
    }

    // Turns an expected parse failure into a value that can be examined, and checks on the way
    // that the document ended up inactive. An exception of another type is not caught here and
    // fails the test.
    EDOMParseError loadError(const QByteArray &bytes)
    {
        try {
            load(bytes);
        } catch (const EDOMParseError &error) {
            EXPECT_FALSE(m_doc.Active());
            return error;
        }
        ADD_FAILURE() << "loaded: " << bytes.left(80).toStdString();
        return EDOMParseError(QString(), 0, QString());
    }

    // Declared before m_doc and therefore destroyed after it, so the directory is still there
    // while the document is torn down.
    QTemporaryDir m_dir;
    XMLDocument m_doc;
};

// --- Lookups by name ------------------------------------------------------

struct FindCase
{
    const char *xml;
    const char *name;
    const char *foundText; // nullptr: no match
};

// Each row searches the children of the root element. A match needs both the right name, in the
// same case, and the namespace of the parent. In the row with the m: and r: descriptions, the
// first child has the right local name but the namespace urn:mod, so the search goes on to the
// second and finds 2.
TEST_F(XmlDoc, FindNodeMatchesNameAndParentNamespace)
{
    const FindCase cases[] = {
        {"<r><a>1</a><title>2</title></r>", "title", "2"},
        {"<r><Title>1</Title></r>", "title", nullptr},
        {"<r><title>1</title></r>", "TITLE", nullptr},
        {"<r><!--title--><title>2</title></r>", "title", "2"},
        // Local name, or the name with its prefix.
        {"<p:r xmlns:p='urn:a'><p:title>1</p:title></p:r>", "title", "1"},
        {"<p:r xmlns:p='urn:a'><p:title>1</p:title></p:r>", "p:title", "1"},
        {"<p:r xmlns:p='urn:a'><p:title>1</p:title></p:r>", "q:title", nullptr},
        // The child must share the parent's namespace, compared ignoring case.
        {"<r xmlns:p='urn:a'><p:title>1</p:title></r>", "title", nullptr},
        {"<p:r xmlns:p='urn:a'><title>1</title></p:r>", "title", nullptr},
        {"<p:r xmlns:p='urn:A'><q:title xmlns:q='URN:a'>1</q:title></p:r>", "title", "1"},
        {"<r xmlns='urn:a'><title xmlns=''>1</title><title>2</title></r>", "title", "2"},
        {"<r:item xmlns:r='urn:rss' xmlns:m='urn:mod'><m:description>1</m:description>"
         "<r:description>2</r:description></r:item>",
         "description", "2"},
        {"<r/>", "title", nullptr},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.xml << " / " << c.name);
        const XMLNode found = load(c.xml).ChildNodes().FindNode(QString::fromUtf8(c.name));
        // No match is reported as a null handle and not as an exception, which sets FindNode apart
        // from Nodes when it may not create.
        if (c.foundText == nullptr)
            EXPECT_TRUE(found.isNull());
        else
            EXPECT_EQ(found.Text(), QString::fromUtf8(c.foundText));
    }
}

struct AutoCreateCase
{
    const char *xml;
    // The name the new element must carry, including the prefix of its parent: under r:item,
    // asking for title creates r:title.
    const char *nodeName;
    const char *namespaceURI;
};

// Nodes first searches as FindNode does and, when nothing matches, adds an element and returns it.
// A call meant as a lookup can therefore change the tree.
TEST_F(XmlDoc, NodesCreatesMissingChildInParentNamespace)
{
    const AutoCreateCase cases[] = {
        {"<item><link>l</link></item>", "title", ""},
        {"<item xmlns='urn:a'><link>l</link></item>", "title", "urn:a"},
        {"<r:item xmlns:r='urn:a'><r:link>l</r:link></r:item>", "r:title", "urn:a"},
        // A differently cased child does not count, so "title" is still missing.
        {"<item><Title>T</Title></item>", "title", ""},
    };
    for (const AutoCreateCase &c : cases) {
        SCOPED_TRACE(c.xml);
        // Taken before the element is created. The count read from this same list afterwards goes
        // from 1 to 2, so the list follows the tree and is no snapshot.
        const plat::XMLNodeList children = load(c.xml).ChildNodes();
        const int before = children.Count();

        const XMLNode created = children.Nodes(QStringLiteral("title"));
        ASSERT_FALSE(created.isNull());
        EXPECT_EQ(created.NodeType(), XMLNodeType::Element);
        EXPECT_EQ(created.NodeName(), QString::fromUtf8(c.nodeName));
        EXPECT_EQ(created.NamespaceURI(), QString::fromUtf8(c.namespaceURI));
        EXPECT_EQ(created.Text(), QString());

        // It joined the tree: appended last, and found from now on.
        EXPECT_EQ(children.Count(), before + 1);
        EXPECT_TRUE(created.NextSibling().isNull());
        EXPECT_EQ(children.FindNode(QStringLiteral("title")), created);
        // The second request must find the element just made. If creation gave it the wrong
        // namespace, this call would add another and the count below would be off.
        EXPECT_EQ(children.Nodes(QStringLiteral("title")), created);
        EXPECT_EQ(children.Count(), before + 1);
    }
}

TEST_F(XmlDoc, NodesWithoutAutoCreateOrOnLeafThrows)
{
    // The root's one child is a comment, a node kind that cannot hold children, so automatic
    // creation has to fail there even though it is switched on.
    const XMLNode root = load("<r><!--c--></r>");
    try {
        root.ChildNodes().First().ChildNodes().Nodes(QStringLiteral("title"));
        ADD_FAILURE() << "a comment took a child";
    } catch (const EXMLDocError &) {
    }

    // With the options emptied, a missing name makes Nodes throw. The root handle stays usable,
    // and the count of 1 below shows that neither failed request left an element behind.
    m_doc.SetOptions({});
    EXPECT_THROW(root.ChildNodes().Nodes(QStringLiteral("title")), EXMLDocError);
    EXPECT_EQ(root.ChildNodes().Count(), 1);
    EXPECT_TRUE(root.ChildNodes().FindNode(QStringLiteral("title")).isNull());
}

// --- Text ----------------------------------------------------------------

struct TextCase
{
    const char *xml;
    std::optional<QString> text; // nullopt: EXMLDocError
};

// Text() joins text and CDATA children in order: "a ", "<b>", " c" and "d" read as "a <b> cd".
// Blank text around a CDATA section is dropped, yet a blank CDATA section keeps its space. An
// element, comment or processing instruction among the children makes the call throw, even when it
// stands beside usable text.
TEST_F(XmlDoc, TextOfElement)
{
    const TextCase cases[] = {
        {"<t/>", QString()},
        {"<t>abc</t>", QStringLiteral("abc")},
        {"<t>  a\n b  </t>", QStringLiteral("  a\n b  ")},
        {"<t>&amp;&lt;&#233;&#x20AC;</t>", QStringLiteral("&<\u00e9\u20ac")},
        {"<!DOCTYPE t [<!ENTITY e 'v'>]><t>a&e;b</t>", QStringLiteral("avb")},
        // Whitespace-only content reads as an empty element.
        {"<t> \t\r\n </t>", QString()},
        // CDATA counts as text, alone or mixed with text.
        {"<t><![CDATA[<b>x</b>]]></t>", QStringLiteral("<b>x</b>")},
        {"<t>a <![CDATA[<b>]]> c<![CDATA[d]]></t>", QStringLiteral("a <b> cd")},
        {"<t>\n  <![CDATA[x]]>\n</t>", QStringLiteral("x")},
        {"<t><![CDATA[ ]]></t>", QStringLiteral(" ")},
        {"<t>a<b/>c</t>", std::nullopt},
        {"<t><b>x</b></t>", std::nullopt},
        {"<t><![CDATA[x]]><b/></t>", std::nullopt},
        {"<t>a<!--c-->b</t>", std::nullopt},
        {"<t><?pi x?></t>", std::nullopt},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.xml);
        const XMLNode root = load(c.xml);
        // A row with a value must be read without an exception. One without must throw, and the
        // message is compared too, so that an EXMLDocError raised for some other cause does not
        // pass.
        if (c.text) {
            EXPECT_EQ(root.Text(), *c.text);
            continue;
        }
        try {
            root.Text();
            ADD_FAILURE() << "no exception";
        } catch (const EXMLDocError &error) {
            EXPECT_EQ(error.Message(), NotSingleText);
        }
    }
}

// Reading the text of an empty element has a side effect: it puts an empty text node into the
// tree. Code that counts children after Text() sees that node.
TEST_F(XmlDoc, TextOfEmptyElementAddsEmptyTextNode)
{
    const XMLNode root = load("<t/>");
    EXPECT_EQ(root.Text(), QString());
    const XMLNode child = root.ChildNodes().First();
    ASSERT_FALSE(child.isNull());
    EXPECT_EQ(child.NodeType(), XMLNodeType::Text);
    EXPECT_EQ(root.ChildNodes().Count(), 1);
    // The second read must use the node the first one added. Adding one per read would raise the
    // count below to 2.
    EXPECT_EQ(root.Text(), QString());
    EXPECT_EQ(root.ChildNodes().Count(), 1);
}

// --- Child lists ------------------------------------------------------------

TEST_F(XmlDoc, ChildNodesKeepAllKindsButBlankText)
{
    // The indentation between the children is blank text and must vanish, while the blank CDATA
    // section stays because it was written on purpose as CDATA. "stray" survives as a text node,
    // since its text is more than white space. That leaves six children.
    const XMLNode channel = load("<rss>\n  <channel>\n    <item/>\r\n\t<!-- c -->\n    <?cms x?>\n"
                                 "    stray\n    <![CDATA[ ]]>\n    <x:y xmlns:x='urn:x'/>\n  </channel>\n</rss>\n")
                                .ChildNodes()
                                .First();
    ASSERT_EQ(channel.NodeName(), QStringLiteral("channel"));
    // The line break between the closing channel and rss tags is blank text as well, so it must
    // not show up as a sibling.
    EXPECT_TRUE(channel.NextSibling().isNull());

    struct Expected
    {
        XMLNodeType type;
        const char *name;
    };
    const Expected expected[] = {
        {XMLNodeType::Element, "item"},
        {XMLNodeType::Comment, "#comment"},
        {XMLNodeType::ProcessingInstr, "cms"},
        {XMLNodeType::Text, "#text"},
        {XMLNodeType::CData, "#cdata-section"},
        {XMLNodeType::Element, "x:y"},
    };
    XMLNode node = channel.ChildNodes().First();
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.name);
        // Fatal on purpose: a list that ends too soon would otherwise go on comparing a null node
        // with every remaining row.
        ASSERT_FALSE(node.isNull());
        EXPECT_EQ(node.NodeType(), e.type);
        EXPECT_EQ(node.NodeName(), QString::fromUtf8(e.name));
        node = node.NextSibling();
    }
    EXPECT_TRUE(node.isNull());
    EXPECT_EQ(channel.ChildNodes().Count(), 6);
}

// A null node hands out an empty child list, and looking in that list gives null nodes again.
// Callers can thus chain lookups through elements that may be absent and test only the final
// result.
TEST_F(XmlDoc, NullHandlesAreSafe)
{
    const XMLNode root = load("<r/>");
    EXPECT_TRUE(root.ChildNodes().First().isNull());
    const XMLNode none;
    EXPECT_TRUE(none.ChildNodes().First().isNull());
    EXPECT_TRUE(none.ChildNodes().FindNode(QStringLiteral("a")).isNull());
    EXPECT_TRUE(none.NextSibling().isNull());
    EXPECT_EQ(none.Text(), QString());
}

// --- Loading ----------------------------------------------------------------

TEST_F(XmlDoc, LoadReplacesEarlierDocument)
{
    // Before the first load there is no root to hand out, and asking for it throws instead of
    // returning a null node.
    EXPECT_THROW(m_doc.DocumentElement(), EXMLDocError);
    EXPECT_EQ(load("<first/>").NodeName(), QStringLiteral("first"));
    // Same file name, new content: the refresh must see the new file.
    EXPECT_EQ(load("<second/>").NodeName(), QStringLiteral("second"));
    // A failed load leaves nothing behind from the earlier one.
    loadError("<broken>");
    EXPECT_THROW(m_doc.DocumentElement(), EXMLDocError);

    // Setting the name and activating is the second way to load. A file that does not exist is
    // reported with the same exception type as a malformed one, so callers need one handler for
    // both.
    m_doc.SetFileName(m_dir.filePath(QStringLiteral("missing.xml")));
    EXPECT_THROW(m_doc.SetActive(true), EDOMParseError);
}

// The parser library is in memory only while a document is active.
TEST_F(XmlDoc, ParserIsLoadedWhileADocumentIsActive)
{
    // Holds only if no other document in the process is active at this point. A document kept
    // alive between tests would break it.
    EXPECT_FALSE(XMLDocument::ParserLoaded());
    EXPECT_EQ(load("<first><a/></first>").ChildNodes().First().NodeName(), QStringLiteral("a"));
    EXPECT_TRUE(XMLDocument::ParserLoaded());
    {
        // A second active document shares the library. Deactivating it must not unload what m_doc
        // still uses, since m_doc's tree and the code that frees it depend on the library.
        XMLDocument other;
        other.LoadFromFile(m_doc.FileName());
        other.SetActive(false);
        EXPECT_TRUE(XMLDocument::ParserLoaded()); // still needed by m_doc
    }
    m_doc.SetActive(false);
    EXPECT_FALSE(XMLDocument::ParserLoaded());
    // The failed load has to bring the library in to parse at all, so this checks that the error
    // path releases it again.
    loadError("<broken>");
    EXPECT_FALSE(XMLDocument::ParserLoaded());

    // Loaded afresh, it still refuses what is outside the document.
    loadError("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>");
    EXPECT_EQ(load("<again/>").NodeName(), QStringLiteral("again"));
}

TEST_F(XmlDoc, MissingParserLibraryMeansNoDom)
{
    // The setting is static and so applies to every document in the process. It has to be reset
    // before anything else is loaded.
    XMLDocument::SetParserLibrary(QStringLiteral("libxml2-not-installed.so.2"));
    try {
        load("<r/>");
        ADD_FAILURE() << "loaded without a parser";
    } catch (const EDOMParseError &) {
        ADD_FAILURE() << "a parse error instead";
    } catch (const plat::Exception &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Microsoft MSXML is not installed"));
    }
    XMLDocument::ResetParserLibrary();
    // The document object survives the failure: once the library name is reset, the same object
    // loads normally.
    EXPECT_FALSE(m_doc.Active());
    EXPECT_EQ(load("<r/>").NodeName(), QStringLiteral("r"));
}

// SrcText holds the whole faulty line, while Message quotes its first 40 characters: <item> is 6,
// <title> 7 and "Forty characters are quoted" 27. The three parts of the message are joined by a
// carriage return and line feed.
TEST_F(XmlDoc, ParseErrorMessageQuotesFaultyLine)
{
    const EDOMParseError error = loadError("<rss>\n<channel>\n"
                                           "<item><title>Forty characters are quoted, no more than that</item>\n"
                                           "</channel></rss>\n");
    EXPECT_EQ(error.Line(), 3);
    EXPECT_FALSE(error.Reason().isEmpty());
    // Messages from libxml2 end in a line feed, which would put an empty line before "Line:" if it
    // were kept.
    EXPECT_FALSE(error.Reason().endsWith(QLatin1Char('\n')));
    EXPECT_EQ(error.SrcText(), QStringLiteral("<item><title>Forty characters are quoted, no more than that</item>"));
    EXPECT_EQ(error.Message(), error.Reason() + QStringLiteral("\r\nLine: 3\r\n<item><title>Forty characters are quoted"));

    // A "%2" in the reason was once taken for the line number's place.
    const EDOMParseError percent(QStringLiteral("refused: a%2Fb"), 2, QStringLiteral("%p;]><r/>"));
    EXPECT_EQ(percent.Message(), QStringLiteral("refused: a%2Fb\r\nLine: 2\r\n%p;]><r/>"));
}

// The byte e9 is é in ISO-8859-1 but no complete character in UTF-8, so the quoted line must go
// through the declared encoding. The file's lines end in a carriage return and line feed, and
// neither may be part of the quote.
TEST_F(XmlDoc, ParseErrorQuotesDecodedText)
{
    const EDOMParseError error = loadError("<?xml version='1.0' encoding='ISO-8859-1'?>\r\n<r>\r\n"
                                           "<t>caf\xe9</x></r>\r\n");
    EXPECT_EQ(error.Line(), 3);
    EXPECT_EQ(error.SrcText(), QStringLiteral("<t>caf\u00e9</x></r>"));
}

struct RejectCase
{
    const char *what;
    // A QByteArray and not a C string, because some rows contain NUL bytes. The NUL row passes its
    // length of 8, 3 for the start tag, 1 for the NUL and 4 for the end tag, as the literal would
    // otherwise stop at the NUL.
    QByteArray bytes;
    int line;
    const char *srcText; // nullptr: not checked
};

// Ten levels of ten references each: a billion characters if expanded.
QByteArray entityBomb()
{
    QByteArray dtd = "<!DOCTYPE r [\n<!ENTITY e0 'lol'>\n";
    for (int level = 1; level <= 9; ++level) {
        dtd += "<!ENTITY e" + QByteArray::number(level) + " '";
        // Ten references to the level below, so e1 stands for 10 copies of e0, e2 for 100 and e9
        // for 1,000,000,000.
        for (int i = 0; i < 10; ++i)
            dtd += "&e" + QByteArray::number(level - 1) + ';';
        dtd += "'>\n";
    }
    return dtd + "]>\n<r>\n<t>&e9;</t></r>\n";
}

TEST_F(XmlDoc, RejectsMalformedAndUnsafeDocuments)
{
    const RejectCase cases[] = {
        {"empty file", "", 1, ""},
        {"mismatched tag", "<r>\n<a></b>\n</r>", 2, "<a></b>"},
        {"unclosed root", "<r>\n<a/>\n", 3, nullptr},
        {"declaration after a line break", "\n<?xml version='1.0'?><r/>", 2, nullptr},
        {"undeclared entity", "<r>\n&uuml;</r>", 2, "&uuml;</r>"},
        // With an external DTD libxml2 only warns, as the entity might be there.
        {"undeclared entity beside an external DTD",
         "<!DOCTYPE r PUBLIC '-//N//DTD R//EN' 'http://example.invalid/r.dtd'>\n<r>&uuml;</r>", 2, nullptr},
        {"undeclared prefix", "<r>\n<a:b/></r>", 2, nullptr},
        {"external general entity",
         "<!DOCTYPE r [<!ENTITY x SYSTEM 'http://example.invalid/x'>]>\n<r>&x;</r>", 2, "<r>&x;</r>"},
        // Skipped, so what it might have declared is not there.
        {"entity of a skipped external parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM 'http://example.invalid/p'>\n%p;]>\n<r>&fromP;</r>", 3, "<r>&fromP;</r>"},
        // The place of the reference in the file, not inside the entity text.
        {"entity bomb", entityBomb(), 14, "<t>&e9;</t></r>"},
        {"bytes invalid in UTF-8", "<r>\n\xda\x61</r>", 2, nullptr},
        {"bytes invalid in the declared encoding",
         "<?xml version='1.0' encoding='EUC-KR'?>\n<r>\n<t>ok \xff\xfe\xfd</t></r>", 3, "<t>ok "},
        {"unknown encoding", "<?xml version='1.0' encoding='x-none'?><r/>", 1, nullptr},
        {"NUL byte", QByteArray("<r>\0</r>", 8), 1, nullptr},
        {"gzip data", QByteArray::fromHex("1f8b0800000000000003b3294ad5b7d1a7010000"), 1, nullptr},
        {"UTF-32 mark", QByteArray::fromHex("0000feff0000003c00000072"), 1, nullptr},
    };
    for (const RejectCase &c : cases) {
        SCOPED_TRACE(c.what);
        const EDOMParseError error = loadError(c.bytes);
        EXPECT_EQ(error.Line(), c.line) << error.Reason().toStdString();
        EXPECT_FALSE(error.Reason().isEmpty());
        if (c.srcText) {
            EXPECT_EQ(error.SrcText(), QString::fromUtf8(c.srcText));
        }
    }
}

// Both parameter entities are declared and also referenced, so a parser that followed them would
// have to act. The file one would show up as a watched open, the http one as a connect. The
// content below needs neither, so the load must succeed.
TEST_F(XmlDoc, SkipsUnneededExternalParameterEntityUnopened)
{
    // The counters run for the whole process, so only the change across this load tells anything.
    const int opensBefore = watchedOpens, connectsBefore = connects;
    const XMLNode root = load("<!DOCTYPE rss [<!ENTITY % ext SYSTEM \"file:///etc/passwd\">\n%ext;\n"
                              "<!ENTITY % net SYSTEM \"http://127.0.0.1:9/p\"> %net;]>\n"
                              "<rss><channel><item><title>ok</title></item></channel></rss>");
    EXPECT_EQ(root.ChildNodes().First().ChildNodes().First().ChildNodes().First().Text(), QStringLiteral("ok"));
    EXPECT_EQ(watchedOpens, opensBefore);
    EXPECT_EQ(connects, connectsBefore);
}

TEST_F(XmlDoc, AcceptsWhatOnlyLooksOdd)
{
    // The external DTD is never fetched, and its absence is no error.
    EXPECT_EQ(load("<!DOCTYPE r SYSTEM 'http://example.invalid/r.dtd'>\n<r>ok</r>").Text(), QStringLiteral("ok"));
    // A namespace name is compared, never resolved: it need not be a URI.
    EXPECT_EQ(load("<r xmlns:a='not a uri'><a:b>ok</a:b></r>").ChildNodes().First().NamespaceURI(),
              QStringLiteral("not a uri"));
}

struct EncodingCase
{
    const char *what;
    QByteArray bytes;
    QString text;
};

// Puts the byte order mark in front and writes each 16-bit unit in the chosen order. U+041F
// becomes 04 1F in big-endian and 1F 04 in little-endian order. A character beyond U+FFFF passes
// through as its two surrogates.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes;
    for (const QChar c : QChar(0xFEFF) + text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    }
    return bytes;
}

// The same Russian word arrives in KOI8-R, windows-1251 and both UTF-16 orders and must give equal
// text. The big-endian row and the UTF-8 row with a mark have no XML declaration, so there the
// mark alone decides. The last row checks that a four-byte UTF-8 sequence comes out as one
// character made of two QChars.
TEST_F(XmlDoc, DecodesDeclaredEncoding)
{
    const QString russian = QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442");
    const EncodingCase cases[] = {
        {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><t>caf\xe9</t>", QStringLiteral("caf\u00e9")},
        {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><t>\x80\x96</t>", QStringLiteral("\u20ac\u2013")},
        {"KOI8-R", "<?xml version='1.0' encoding='KOI8-R'?><t>\xf0\xd2\xc9\xd7\xc5\xd4</t>", russian},
        {"windows-1251", "<?xml version='1.0' encoding='windows-1251'?><t>\xcf\xf0\xe8\xe2\xe5\xf2</t>", russian},
        {"UTF-8 with mark", "\xef\xbb\xbf<t>caf\xc3\xa9</t>", QStringLiteral("caf\u00e9")},
        {"UTF-16LE with mark", utf16(QStringLiteral("<?xml version='1.0' encoding='UTF-16'?><t>") + russian + "</t>", false),
         russian},
        {"UTF-16BE with mark", utf16(QStringLiteral("<t>") + russian + "</t>", true), russian},
        {"astral plane", "<t>\xf0\x9f\x93\xb0</t>", QStringLiteral("\U0001F4F0")},
    };
    for (const EncodingCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.bytes).Text(), c.text);
    }
}

// --- Descriptions as text ----------------------------------------------------

struct DescriptionCase
{
    const char *html;
    const char *text;
};

// Inline tags vanish without a trace, while block tags, table cells and line breaks separate words
// by one space. Runs of ordinary white space shrink to one space and are trimmed at the ends, but
// a no-break space is kept. Numeric references to zero, to a surrogate, past U+10FFFF or too large
// for 32 bits become U+FFFD, and a reference without digits yields nothing.
TEST(HtmlFragmentToText, GivesTheTextAReaderSees)
{
    const DescriptionCase cases[] = {
        {"plain words", "plain words"},
        {"  runs of\t\twhite \r\n\f space  ", "runs of white space"},
        {" \t\r\n ", ""},
        {"", ""},
        {"<p>One <b>bold <i>and</i> nested</b> tag</p><p>Two</p>", "One bold and nested tag Two"},
        {"a<span>b</span>c", "abc"},
        {"line<br>break<br/>twice", "line break twice"},
        {"<ul><li>a</li><li>b</li></ul><h2>c</h2><table><tr><td>d</td><td>e</td></tr></table>", "a b c d e"},
        {"Tom &amp; Jerry &lt;3 &eacute;&#233;&#xE9; &quot;q&quot;", "Tom & Jerry <3 \u00e9\u00e9\u00e9 \"q\""},
        {"no&nbsp;break&#160; stays", "no\u00a0break\u00a0 stays"},
        {"before<script>var a = '<p>x</p>';</script><style>p { color: red }</style>after", "beforeafter"},
        {"a<!-- a comment -->b", "ab"},
        {"unclosed <div>tags <p>and <b>markup", "unclosed tags and markup"},
        {"<img src=\"x.png\" width=\"1\" height=\"1\" />", ""},
        {"caf\u00e9 \u65b0\u805e \U0001F4F0", "caf\u00e9 \u65b0\u805e \U0001F4F0"},
        // Numeric references as HTML reads them: 128-159 as Windows-1252,
        // with or without the semicolon; a code it leaves undefined stays.
        {"don&#146;t &#x92;&#X92; &#150;&#0150 &#128;&#159;", "don\u2019t \u2019\u2019 \u2013\u2013 \u20ac\u0178"},
        {"&#129;&#x8d;", "\u0081\u008d"},
        {"a&#0;b&#xD800;c&#x110000;d&#99999999999;e", "a\ufffdb\ufffdc\ufffdd\ufffde"},
        {"&#160;&#x2019;&#;&#x;", "\u00a0\u2019"},
        // A literal C1 control is a character of the text, not a reference.
        {"don\u0092t", "don\u0092t"},
    };
    for (const DescriptionCase &c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(plat::HtmlFragmentToText(QString::fromUtf8(c.html)), QString::fromUtf8(c.text));
    }
}

// Nesting far past any stack's depth, inside a description: libxml2 drops
// what lies past its depth limit, the rest is read as usual.
TEST(HtmlFragmentToText, DeepNestingIsCutNotFollowed)
{
    const int depth = 200000;
    // The four divs at the start stay within the depth limit, so their text must survive. "deep"
    // sits 200,000 levels further down and is lost.
    const QString html = QStringLiteral("before <div>").repeated(4) + QStringLiteral("<div>").repeated(depth)
        + QStringLiteral("deep") + QStringLiteral("</div>").repeated(depth);
    EXPECT_EQ(plat::HtmlFragmentToText(html), QStringLiteral("before before before before"));
}

// Markup that would cost libxml2 time in the square of its size, or a tree
// many times its size: the conversion stops there, and what was read up to
// that point is the text.
TEST(HtmlFragmentToText, HostileMarkupEndsTheConversionEarly)
{
    // Numbering gives each attribute its own name, so all of them count as distinct attributes of
    // one tag.
    const auto attributes = [](int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += QStringLiteral(" a%1").arg(i);
        return text;
    };
    const struct
    {
        const char *what;
        QString html;
        QString text;
    } cases[] = {
        {"128 attributes", "one <p" + attributes(128) + ">two", "one two"},
        {"129 attributes", "one <p" + attributes(129) + ">two", "one"},
        {"200,000 attributes", "one <p" + attributes(200000) + ">two", "one"},
        {"many elements", QStringLiteral("<p>x").repeated(300000), QStringLiteral("x ").repeated(299999) + "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plat::HtmlFragmentToText(c.html), c.text);
    }
}

// The flag is set before the call, so none of the 100,000 words may come back. Cancelling yields
// an empty string here, whereas loading a document throws EAbort.
TEST(HtmlFragmentToText, CancelEndsTheConversion)
{
    const std::atomic<bool> cancelled = true;
    const QString html = QStringLiteral("word ").repeated(100000);
    EXPECT_EQ(plat::HtmlFragmentToText(html, &cancelled), QString());
}

// The program is ending: the load and the walk stop, silently.
TEST(WalkNews, CancelStopsTheLoadAndTheWalk)
{
    const QByteArray feed = "<rss><channel>" + QByteArray("<item><title>t</title></item>").repeated(10000)
        + "</channel></rss>";
    std::atomic<bool> cancelled = true;
    plat::StringList news;
    plat::XMLDocument doc;
    // The document keeps the address of the flag, not its value, so the changes below take effect
    // without another call. The flag is declared first and therefore outlives the document.
    doc.SetCancelFlag(&cancelled);
    EXPECT_THROW(doc.LoadFromXML(feed), plat::EAbort);
    EXPECT_FALSE(doc.Active());

    // Cleared for the load and set again afterwards, so that the walk itself has to notice it.
    // Left set, the load would throw and the walk would not be reached.
    cancelled = false;
    doc.LoadFromXML(feed);
    cancelled = true;
    EXPECT_THROW(WalkNews(doc, news, &cancelled), plat::EAbort);
    EXPECT_EQ(news.Count(), 0);
}

// --- Hostile shapes: each document is walked or refused with a reason -------

QByteArray channelOf(const QByteArray &items, const QByteArray &dtd = {})
{
    return dtd + "<rss><channel><title>c</title>" + items + "</channel></rss>\n";
}

// Gives name0="", name1="" and so on. With "xmlns:p" as the name the same loop produces namespace
// declarations instead of ordinary attributes.
QByteArray attributes(int count, const char *name)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += ' ' + QByteArray(name) + QByteArray::number(i) + "=\"\"";
    return text;
}

QByteArray nested(int depth)
{
    return QByteArray("<d>").repeated(depth) + QByteArray("</d>").repeated(depth);
}

// An entity of many nodes, referenced over and over: libxml2 copies the nodes
// for each reference.
QByteArray copiedEntity(int references)
{
    // Each reference stands for 100 elements, so 20,000 of them make 2,000,000 nodes from a file
    // of little more than 80 KB. The size of the input is thus no measure of the size of the tree.
    return channelOf("<item><description>" + QByteArray("&e;").repeated(references) + "</description></item>",
                     "<!DOCTYPE rss [<!ENTITY e '" + QByteArray("<a/>").repeated(100) + "'>]>");
}

struct HostileCase
{
    const char *what;
    QByteArray bytes;
    const char *reason;   // part of the parse error's reason; nullptr: walked
    // The expected first news line. A row where this and the reason are both null must be walked,
    // but its text is not compared.
    const char *line0;    // when walked
};

// Rows come on both sides of a limit where they can: 256 attributes are walked and 257 refused.
// 100,000 full items make 500,000 nodes, five for each item, and stay under the limit of
// 1,000,000, while 1,000,000 empty items pass it through the few nodes around them. A description
// of 2 MB is accepted, a title of 12 MB is not.
TEST(HostileDocuments, AreWalkedOrRefusedWithAReason)
{
    const HostileCase cases[] = {
        {"100,000 attributes on one item",
         channelOf("<item" + attributes(100000, "a") + "><title>t</title></item>"), "more than 256 attributes", nullptr},
        {"257 attributes", channelOf("<item" + attributes(257, "a") + "><title>t</title></item>"),
         "more than 256 attributes", nullptr},
        {"256 attributes", channelOf("<item" + attributes(256, "a") + "><title>t</title></item>"), nullptr, "t - "},
        {"100,000 namespace declarations",
         channelOf("<item" + attributes(100000, "xmlns:p") + "><title>t</title></item>"), "namespace", nullptr},
        {"1,000,000 empty items", channelOf(QByteArray("<item/>").repeated(1000000)), "more than 1000000 nodes",
         nullptr},
        {"100,000 items", channelOf(QByteArray("<item><title>t</title><link>l</link></item>").repeated(100000)),
         nullptr, "t - "},
        {"100,000 levels deep", channelOf("<item><title>t</title>" + nested(100000) + "</item>"), "Excessive depth",
         nullptr},
        {"a 12 MB text node", channelOf("<item><title>" + QByteArray(12 << 20, 'W') + "</title></item>"),
         "huge text node", nullptr},
        {"a 2 MB description", channelOf("<item><title>t</title><description>" + QByteArray(2 << 20, 'W')
                                         + "</description></item>"),
         nullptr, nullptr},
        {"an entity copied a million times over", copiedEntity(20000), "more than 1000000 nodes", nullptr},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hostile.xml"));
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteScratchFile(path, c.bytes));
        // A new document and list for each row, so that nothing a refused row leaves behind can
        // influence the next.
        XMLDocument doc;
        plat::StringList news;
        try {
            LoadNews(doc, path, news);
            // Getting here means the load and the walk both finished, which is a failure for a row
            // that names a reason.
            EXPECT_EQ(c.reason, nullptr) << "walked";
            ASSERT_EQ(news.Count(), 2);
            if (c.line0) {
                EXPECT_EQ(news[0], QByteArray(c.line0));
            }
        } catch (const EDOMParseError &error) {
            ASSERT_NE(c.reason, nullptr) << error.Message().toStdString();
            EXPECT_TRUE(error.Reason().contains(QLatin1String(c.reason))) << error.Reason().toStdString();
            // A refused document must not leave half a result in the list.
            EXPECT_EQ(news.Count(), 0);
        }
    }
    // On Linux ru_maxrss is in KiB, so the bound is 300 MiB. It is the highest value since the
    // process started, so tests that ran earlier in the same process count towards it too.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "peak resident KiB";
}

// Without this the checks of the open hooks could pass with the hooks not in
// place.
TEST(OpenHooks, SeeTheLoader)
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("probe.xml")).toLocal8Bit();
    // Written before the path is watched, so the opens made by writing the file are not taken for
    // the loader's.
    ASSERT_TRUE(WriteScratchFile(QString::fromLocal8Bit(path), "<r/>"));

    watchedPath = path.constData();
    const int before = watchedOpens;
    XMLDocument doc;
    doc.LoadFromFile(QString::fromLocal8Bit(path));
    // Must come before path is destroyed, as the hooks would otherwise compare with freed memory.
    watchedPath = "/etc/passwd";
    // Asks for at least one open and no exact number, since how often the loader opens the file is
    // its own affair.
    EXPECT_GT(watchedOpens, before);
}

} // namespace
