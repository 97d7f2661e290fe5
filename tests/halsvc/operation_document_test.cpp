// The Read's "Operation" document: chunk Results in the driver's plain form are taken as they
// stand, anything else through the document model; either way the document, every chunk's
// fields and the first Address are what the document model alone gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operation_document.h"
#include "operation_reference.h"
#include "support/xml/msxml6_store.h"

namespace halsvc {
namespace {

// A chunk's Result as the driver writes it.
constexpr char16_t kDriverResult[] =
    u"<Result><Address><Page>1</Page><Image>1</Image><Side>Front</Side><ScanMode>Simplex</ScanMode>"
    u"<NumberOfLines>51</NumberOfLines><ImageSourceFrontSide/><DocumentSource>ADF Front</DocumentSource>"
    u"<LinesPerSide>16</LinesPerSide><ImageFromTheStream>1</ImageFromTheStream></Address><Format><Pixels>RGB</Pixels>"
    u"<Interleave>Pixel</Interleave><Compression>None</Compression><BytesPerLine>7440</BytesPerLine>"
    u"<BitsPerPixel>24</BitsPerPixel></Format><ImageDimensions><Width>2480</Width><Length>3508</Length>"
    u"</ImageDimensions><Resolutions><X>300</X><Y>300</Y></Resolutions><EstimateLength>3508</EstimateLength></Result>";
// Its Side is Back where the driver's sample has Front, so a document holding both shows which
// Address came first: with this one ahead of the other, the side must be Back.
constexpr char16_t kBackResult[] =
    u"<Result><Address><Side>Back</Side><ScanMode>Simplex</ScanMode></Address></Result>";

// The chunks of a case go in order into one document, so a refused text also tests that the texts
// after it are still taken: the last case ends with a driver Result that must be appended as if
// the refused ones had not been there.
struct Case {
    const char* what;
    std::vector<std::u16string> chunks;
};

// Texts in the plain form, texts the document model writes otherwise, and texts that are no
// document; a document may mix them.
const Case kCases[] = {
    {"driver chunks", {kDriverResult, kDriverResult, kBackResult}},
    {"references and nested field text",
     {u"<Result><Format><Pixels>R<b>G</b>B</Pixels><Note>a &amp; b &lt;c&gt;\tx\ny</Note></Format></Result>"}},
    {"empty and repeated fields, two Address groups",
     {u"<Result><Address><Side/><Side>Back</Side></Address><Address><ScanMode>Duplex</ScanMode><Page>2</Page>"
      u"</Address></Result>"}},
    {"first Address in a later Result", {u"<Result><Format/></Result>", kBackResult, kDriverResult}},
    {"mixed text in the groups", {u"<Result>lead<Address>x<Side>Front</Side>y</Address>tail</Result>"}},
    {"other document elements", {u"<Other><Address><Side>Back</Side></Address></Other>", kBackResult}},
    {"open and closed empty element", {u"<Result><Address><Side></Side></Address></Result>"}},
    {"whitespace between elements", {u"<Result>\n  <Address>\n    <Side>Back</Side>\n  </Address>\n</Result>"}},
    {"attributes and spaces in tags",
     {u"<Result a=\"1\"><Address><Side >Back</Side></Address></Result>", u"<Result xmlns=\"urn:x\"><Format/></Result>",
      u"<Result>  <Address a=\"\uFFFD1\"><Side>Back</Side></Address></Result>",
      u"<Result>  <Address a=\"\u008E1\"><Side>Back</Side></Address></Result>"}},
    {"other references and characters",
     {u"<Result><Format><Pixels>&quot;&#65;&#x42;</Pixels><Note>1 > 0 \u00e9</Note></Format></Result>",
      u"<Result><Format><Pixels>a\r\nb</Pixels></Format></Result>"}},
    {"sections, comments and a declaration",
     {u"<Result><Format><Pixels><![CDATA[<RGB>]]></Pixels><!-- c --></Format></Result>",
      u"<?xml version=\"1.0\"?><Result><Address><ScanMode>Duplex</ScanMode></Address></Result>",
      u"<!-- lead --><Result><Address><Side>Back</Side></Address></Result>"}},
    {"no documents",
     {u"", u"text", u"<Result><Side>Back</Result>", u"<Result>", u"<Result/><Result/>", u"<Result/>x",
      u"<Result>&bogus;</Result>", u"<Result><1/></Result>", u" <Result/>", kDriverResult}},
};

TEST(OperationDocumentTest, EveryTextGivesWhatTheDocumentModelGives)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        OperationDocument operation;
        MSXML6StoreSTL store;
        testing_reference::ModelOperation model;
        for (const std::u16string& chunk : c.chunks) {
            // The narrowing keeps the low byte of each UTF-16 unit, so U+FFFD shows as 0xFD. That
            // is enough for a trace; the comparisons use the full text.
            SCOPED_TRACE(std::string(chunk.begin(), chunk.end()));
            // Fresh for each chunk, so a field left over from the previous chunk can't hide one
            // that was not read.
            ChunkFields fields, modelFields;
            const bool modelAppended = model.AppendResult(chunk.c_str(), modelFields);
            EXPECT_EQ(operation.AppendResult(chunk.c_str(), store, fields), modelAppended);
            // The model returns before reading fields when it refuses a text, so there is nothing
            // to compare then; only the refusal itself has to agree.
            if (modelAppended) {
                EXPECT_EQ(fields, modelFields);
            }
        }
        // Compared once after all chunks, which also catches a refused chunk that left part of
        // itself in the document, since the model appends nothing for it.
        EXPECT_EQ(operation.Text(), model.Text());
        EXPECT_EQ(operation.Address(), model.Address());
    }
}

TEST(OperationDocumentTest, TheDriversResultsAreTakenAsTheyStand)
{
    MSXML6StoreSTL store;
    // The store serves as a probe: AppendResult loads a text into it only when it needs the
    // document model, so this marker survives as long as the plain reading is enough.
    ASSERT_TRUE(store.LoadXML(u"<Untouched/>"));
    OperationDocument operation;
    ChunkFields fields;
    ASSERT_TRUE(operation.AppendResult(kDriverResult, store, fields));
    std::u16string held;
    ASSERT_TRUE(store.GetXML(held));
    EXPECT_EQ(held, u"<Untouched/>");
    ASSERT_NE(fields.Text(u"Format/BytesPerLine"), nullptr);
    // The value agrees with the sample's other fields: 2480 pixels of 24 bits, or 3 bytes, make
    // 7440 bytes per line. The second argument, 0, differs from it, so a fallback would show.
    EXPECT_EQ(fields.Int(u"Format/BytesPerLine", 0), 7440);

    // One space between the tags takes the text out of the plain form, so it goes through the
    // store. The marker is replaced by the loaded Result, which is written back without the space
    // because the model drops whitespace between elements.
    ASSERT_TRUE(operation.AppendResult(u"<Result> <Format/></Result>", store, fields));
    ASSERT_TRUE(store.GetXML(held));
    EXPECT_EQ(held, u"<Result><Format/></Result>");
}

TEST(OperationDocumentTest, ClearStartsAnEmptyDocument)
{
    OperationDocument operation;
    MSXML6StoreSTL store;
    ChunkFields fields;
    ASSERT_TRUE(operation.AppendResult(kDriverResult, store, fields));
    // Clear has to forget the first Address as well as the text. If the driver sample's Address
    // were kept, the side read after the next append would be Front instead of Back.
    operation.Clear();
    EXPECT_EQ(operation.Text(), u"<Operation/>");
    EXPECT_FALSE(operation.Address());
    ASSERT_TRUE(operation.AppendResult(kBackResult, store, fields));
    EXPECT_EQ(operation.Address()->side, u"Back");
}

} // namespace
} // namespace halsvc
