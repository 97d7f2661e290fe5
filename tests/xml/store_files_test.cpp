// The XML store's files: encodings on load and save, document types kept inert, unreadable files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/recording_sink.h"
#include "support/xml/msxml6_store.h"
#include "temp_machine_root.h"

namespace {

using testing_support::Narrow;

// The fixture maps drive C: to the folder c below a temporary root. Tests pass Windows paths to
// the store and reach the same files through host paths.
class StoreFilesTest : public testing_support::MachineRootTest {
protected:
    // Writes bytes to C:\data\<name> and gives its Windows path.
    std::u16string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::filesystem::path folder = root_.path() / "c" / "data";
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed before its path is returned
        // to a test that opens it.
        std::ofstream(folder / name, std::ios::binary) << bytes;
        // Widens byte by byte, which is right for ASCII names only.
        return u"C:\\data\\" + std::u16string(name.begin(), name.end());
    }

    // A file that cannot be opened gives an empty string.
    std::string ReadFile(const std::string& name)
    {
        std::ifstream file(root_.path() / "c" / "data" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // The path is relative to the store's current node. A failed read is reported, and the test
    // then goes on with the text as it is.
    std::u16string Text(const char16_t* path)
    {
        std::u16string text;
        EXPECT_TRUE(store_.GetValue(path, text));
        return text;
    }

    MSXML6StoreSTL store_;
};

// Writes the low byte first: U+20AC becomes AC 20. A character beyond U+FFFF goes out as its two
// surrogates. The caller adds the byte order mark.
std::string Utf16Le(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST_F(StoreFilesTest, ByteOrderMarksAndDeclaredEncodingsDecideHowAFileReads)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // All five files hold the same two characters. For the euro sign, that is AC 20 in UTF-16, E2
    // 82 AC in UTF-8 and the single byte 80 in windows-1252, so a wrong choice of encoding gives
    // other text.
    const Case cases[] = {
        {"utf16le.xml", "\xFF\xFE" + Utf16Le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00E9\u20AC</a>")},
        {"utf16nobom.xml", Utf16Le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00E9\u20AC</a>")},
        {"utf8bom.xml", "\xEF\xBB\xBF<a>\xC3\xA9\xE2\x82\xAC</a>"},
        {"utf8plain.xml", "<?xml version='1.0'?>\r\n<a>\xC3\xA9\xE2\x82\xAC</a>"},
        {"cp1252.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xE9\x80</a>"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store_.LoadFile(WriteFile(c.name, c.bytes).c_str())) << c.name;
        ASSERT_TRUE(store_.SelectNode(u"/a")) << c.name;
        EXPECT_EQ(Text(u"."), u"\u00E9\u20AC") << c.name;
    }
}

TEST_F(StoreFilesTest, SavedFilesUseTheDeclaredEncodingAndLoadBack)
{
    struct Case {
        const char16_t* document;
        std::string expectedStart;
    };
    // ISO-8859-1 has é as the byte E9 but no euro sign, so that one is written as the reference
    // &#8364;, which is U+20AC in decimal. UTF-16 output starts with a byte order mark.
    const Case cases[] = {
        {u"<a>\u00E9</a>", "<a>\xC3\xA9</a>"},
        {u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00E9</a>",
         "\xFF\xFE" + Utf16Le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>")},
        {u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00E9\u20AC</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9&#8364;</a>"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store_.LoadXML(c.document));
        // The earlier content is longer than some of the new texts. If the save did not cut the
        // file, the rest would follow the root element and the load below would fail.
        std::u16string path = WriteFile("saved.xml", "old content that is longer than the new one, to be cut");
        ASSERT_TRUE(store_.SaveFile(path.c_str()));
        std::string saved = ReadFile("saved.xml");
        EXPECT_EQ(saved.substr(0, c.expectedStart.size()), c.expectedStart);

        std::u16string before, after;
        // The text is taken before the load replaces the document, so that both sides of the round
        // trip can be compared.
        ASSERT_TRUE(store_.GetXML(before));
        ASSERT_TRUE(store_.LoadFile(path.c_str()));
        ASSERT_TRUE(store_.GetXML(after));
        EXPECT_EQ(after, before);
    }
}

TEST_F(StoreFilesTest, SaveFailsWithoutADocumentOrAWritablePath)
{
    // The store has not loaded anything yet, so there is nothing to write.
    EXPECT_FALSE(store_.SaveFile(u"C:\\data\\x.xml"));
    ASSERT_TRUE(store_.LoadXML(u"<a/>"));
    EXPECT_FALSE(store_.SaveFile(u"C:\\missing folder\\x.xml"));
    EXPECT_FALSE(store_.SaveFile(u"Q:\\x.xml"));
    // The text is already UTF-16 in memory, so the unknown encoding name does not stop the load.
    // It matters when the text has to be converted for saving.
    ASSERT_TRUE(store_.LoadXML(u"<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><a/>"));
    EXPECT_FALSE(store_.SaveFile(WriteFile("enc.xml", "").c_str()));
}

TEST_F(StoreFilesTest, UnloadableFilesFailSilentlyAndLeaveAnEmptyDocument)
{
    auto sink = std::make_shared<testing_support::RecordingSink>();
    GetGlobalLogObject()->Set(sink);
    // Turns error records on. Otherwise the empty sink checked below would prove nothing.
    RegisterFeature(u"MSXML6StoreSTL")->store(LEC_ERROR);
    std::filesystem::create_directories(root_.path() / "c" / "data" / "folder");
    const std::u16string paths[] = {
        u"C:\\data\\missing.xml",
        WriteFile("broken.xml", "<a><b></a>"),
        u"C:\\data\\folder",
        u"Q:\\nowhere.xml",
    };
    for (const std::u16string& path : paths) {
        // Loads a good document before each attempt, so the failing SelectRoot shows that the
        // failed load removed it.
        ASSERT_TRUE(store_.LoadXML(u"<old/>"));
        EXPECT_FALSE(store_.LoadFile(path.c_str())) << Narrow(path);
        EXPECT_FALSE(store_.SelectRoot()) << Narrow(path);
    }
    EXPECT_FALSE(store_.LoadFile(nullptr));
    EXPECT_TRUE(sink->Records().empty());
    // The level and the log object are global, so both are put back for the tests that follow.
    RegisterFeature(u"MSXML6StoreSTL")->store(0);
    GetGlobalLogObject()->Reset();
}

TEST_F(StoreFilesTest, DocumentTypesLoadButStayInert)
{
    std::string secret = "secret-marker-text";
    WriteFile("secret.txt", secret);
    // The entity names the file by its host path, where it really exists. The marker's absence
    // then shows that the entity was not read, not that the file was missing.
    std::filesystem::path secretHost = root_.path() / "c" / "data" / "secret.txt";
    std::string document =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE a [\n"
        "  <!ENTITY file SYSTEM \"file://" + secretHost.string() + "\">\n"
        "  <!ENTITY remote SYSTEM \"http://192.0.2.1/x.xml\">\n"
        "  <!ENTITY inner \"inner text\">\n"
        "  <!ATTLIST a id ID #IMPLIED>\n"
        "  <!ENTITY % dtd SYSTEM \"http://192.0.2.1/x.dtd\"> %dtd;\n"
        "]>\n"
        "<a id=\"k\"><f>&file;</f><r>&remote;</r><i>&inner;</i></a>";
    // The load succeeds although external entities are declared and used: they are neither fetched
    // nor treated as an error.
    ASSERT_TRUE(store_.LoadFile(WriteFile("dtd.xml", document).c_str()));
    std::u16string xml;
    ASSERT_TRUE(store_.GetXML(xml));
    EXPECT_EQ(Narrow(xml).find(secret), std::string::npos);
    ASSERT_TRUE(store_.SelectNode(u"/a"));
    EXPECT_EQ(Text(u"f"), u"");
    EXPECT_EQ(Text(u"i"), u"") << "entity references are not substituted";
    // The ATTLIST line declares id as an ID attribute, which is what lets id() find the element.
    ASSERT_TRUE(store_.SelectNode(u"id('k')"));
    ASSERT_TRUE(store_.SetAttribute(u"id", u"m"));
    EXPECT_TRUE(store_.SelectNode(u"id('m')"));
    EXPECT_TRUE(store_.RemoveAttribute(u"id"));
    EXPECT_FALSE(store_.SelectNode(u"id('m')"));

    // The first node of this document is its XML declaration, so the next sibling is the document
    // type. It has the same name as the root element.
    ASSERT_TRUE(store_.SelectRoot());
    ASSERT_TRUE(store_.MoveToNextSibling());
    std::u16string name;
    ASSERT_TRUE(store_.GetNodeName(name));
    EXPECT_EQ(name, u"a") << "the document type node";
    EXPECT_FALSE(store_.RemoveNode()) << "entity references depend on it";
    ASSERT_TRUE(store_.SelectNode(u"/a/i"));
    ASSERT_TRUE(store_.MoveToFirstChild());
    ASSERT_TRUE(store_.GetNodeName(name));
    EXPECT_EQ(name, u"inner") << "the entity reference";
    EXPECT_FALSE(store_.MoveToFirstChild()) << "its content is the declaration's";
    EXPECT_FALSE(store_.SelectNode(u"node()")) << "nor is the entity's content reached by XPath";
    EXPECT_FALSE(store_.SelectNode(u"node()/node()"));

    // The document's ID table follows every change of an ID attribute.
    ASSERT_TRUE(store_.SelectNode(u"/a"));
    ASSERT_TRUE(store_.SetAttribute(u"id", u"n"));
    ASSERT_TRUE(store_.SelectNode(u"@id"));
    // An attribute's value is a text node below it. The steps below change the value through that
    // node, which bypasses SetAttribute.
    ASSERT_TRUE(store_.MoveToFirstChild());
    ASSERT_TRUE(store_.SetText(u"p")) << "the attribute's text is its value";
    EXPECT_FALSE(store_.RemoveNode());
    EXPECT_FALSE(store_.SelectNode(u"id('n')"));
    ASSERT_TRUE(store_.SelectNode(u"id('p')"));
    ASSERT_TRUE(store_.RemoveNode()) << "frees the element with the ID attribute";
    // The element that carried the ID is gone, so an entry left in the table would lead to a freed
    // node.
    EXPECT_FALSE(store_.SelectNode(u"id('p')"));
    EXPECT_FALSE(store_.SelectNode(u"id('n')"));
}

TEST_F(StoreFilesTest, SchemasNeverReadOtherFiles)
{
    WriteFile("types.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\">"
                           "<xs:simpleType name=\"T\"><xs:restriction base=\"xs:int\"/></xs:simpleType></xs:schema>");
    // The import names an existing, well-formed schema by its host path. If imports were read, t:T
    // would be found and adding the schema would succeed.
    std::string imported = (root_.path() / "c" / "data" / "types.xsd").string();
    std::u16string schema = u"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:t=\"urn:t\">"
                            u"<xs:import namespace=\"urn:t\" schemaLocation=\"" +
                            std::u16string(imported.begin(), imported.end()) +
                            u"\"/><xs:element name=\"a\" type=\"t:T\"/></xs:schema>";
    ASSERT_TRUE(store_.LoadXML(u"<a>1</a>"));
    EXPECT_FALSE(store_.AddSchema(u"", schema.c_str()));
    // The value 1 would fit the imported type, so the failure comes from the refused schema and
    // not from the document.
    EXPECT_FALSE(store_.Validate());
}

TEST_F(StoreFilesTest, DeclarationsAreNoNodesOfTheDocument)
{
    std::u16string path = WriteFile("decl.xml", "<!DOCTYPE a [<!ENTITY e \"t\">]><a><b>&e;</b></a>");
    ASSERT_TRUE(store_.LoadFile(path.c_str()));
    // This file has no XML declaration, so the first node is the document type, and the two
    // searches below start from it.
    ASSERT_TRUE(store_.SelectRoot());
    EXPECT_FALSE(store_.SelectNode(u".//node()")) << "from the document type: its declarations and their content";
    EXPECT_FALSE(store_.SelectNode(u"node()"));
    ASSERT_TRUE(store_.SelectNode(u"/a"));
    std::u16string xml;
    ASSERT_TRUE(store_.GetXML(xml));
    // The entity reference is written back as a reference, not as the text it stands for.
    EXPECT_EQ(xml, u"<a><b>&e;</b></a>");
}

TEST_F(StoreFilesTest, EntityExpansionBombsStayBounded)
{
    std::string document = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
    // Each entity refers ten times to the one before it. With eleven such levels, e11 would expand
    // to 10^11 copies of e0, from a file of a few hundred bytes.
    for (int i = 1; i < 12; ++i)
        document += "<!ENTITY e" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int j = 0; j < 10; ++j) refs += "&e" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    document += "]><a>&e11;</a>";
    std::u16string path = WriteFile("bomb.xml", document);
    EXPECT_FALSE(store_.LoadFile(path.c_str())) << "libxml2's amplification limit refuses it";
    EXPECT_FALSE(store_.SelectRoot());
}

} // namespace
