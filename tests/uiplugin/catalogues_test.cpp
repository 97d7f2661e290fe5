// The shipped catalogues: each holds every text of the code that its family carries, with a
// finished translation that keeps the text's placeholders and its accelerator.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

namespace {

// Reads Qt translation files into maps from context and source text to the translation, and
// compares these maps. The first test lets lupdate extract the texts from the sources and requires
// the English catalogues together to hold the same set. The second holds every catalogue against
// the English one of its family, and each translation against its source text. A gap between code
// and translations is thus found in two steps, with the English files as the link.
struct Entry {
    QString translation;
    bool finished = false;
};
using Key = std::pair<QString, QString>; // context, source
using Catalogue = std::map<Key, Entry>;

// One pass through the file. A translation belongs to the last context name and source read before
// it, so it relies on the order of the elements. Two messages with the same context and source
// share a key, and the later one wins.
Catalogue ReadCatalogue(const QString& path)
{
    Catalogue catalogue;
    QFile file(path);
    // A check that does not return, because the fatal kind cannot be used in a function with a
    // result.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    QString context, source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // Read before the element's text, since readElementText moves the reader on to the end
            // tag. A finished message has no type; "unfinished" or "vanished" make the value
            // non-empty.
            const bool finished = xml.attributes().value("type").isEmpty();
            catalogue[{context, source}] = {xml.readElementText(), finished};
        }
    }
    // The loop also ends at malformed XML, so without this check a cut-off file would pass as a
    // short catalogue.
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return catalogue;
}

// The family (scannerzd, znrdriverconfigui) and language of a catalogue's file name.
std::pair<QString, QString> FamilyAndLanguage(const QString& fileName)
{
    // Splits at the last underscore: "scannerzd_de.ts" gives "scannerzd" and "de". A language part
    // with an underscore of its own would be split wrongly, "x_pt_BR" into "x_pt" and "BR".
    const QString base = QFileInfo(fileName).completeBaseName();
    return {base.section('_', 0, -2), base.section('_', -1)};
}

std::map<QString, Catalogue> ShippedCatalogues()
{
    std::map<QString, Catalogue> catalogues;
    // A missing folder gives an empty map and no error; the minimum count in the last test catches
    // that.
    QDir folder(Q480_CATALOGUE_DIR);
    for (const QString& name : folder.entryList({"*.ts"}, QDir::Files))
        catalogues[name] = ReadCatalogue(folder.filePath(name));
    return catalogues;
}

std::string Describe(const Key& key) { return (key.first + ": " + key.second.left(60)).toStdString(); }

TEST(CataloguesTest, TheSourceCataloguesHoldExactlyTheTextsOfTheCode)
{
    QTemporaryDir work;
    const QString extracted = work.filePath("code.ts");
    QProcess lupdate;
    lupdate.start(Q480_LUPDATE, {"-silent", "-locations", "none", Q480_UIPLUGIN_SOURCE_DIR "/src",
                                 Q480_UIPLUGIN_SOURCE_DIR "/forms", "-ts", extracted});
    // Also false when the program could not be started, not only after the two minutes.
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    std::set<Key> code;
    for (const auto& [key, entry] : ReadCatalogue(extracted))
        code.insert(key);
    // An extraction without texts would make the loop over the code pass without checking
    // anything.
    ASSERT_FALSE(code.empty());

    std::set<Key> catalogued;
    // The families are joined first, because a text of the code need not be in each of them.
    for (const auto& [name, catalogue] : ShippedCatalogues())
        if (FamilyAndLanguage(name).second == "en")
            for (const auto& [key, entry] : catalogue)
                catalogued.insert(key);
    // Checked in both directions, so that each missing and each outdated text is named.
    for (const Key& key : code)
        EXPECT_TRUE(catalogued.count(key)) << "missing from the catalogues: " << Describe(key);
    for (const Key& key : catalogued)
        EXPECT_TRUE(code.count(key)) << "no longer in the code: " << Describe(key);
}

// The placeholders %1..%9 of a text, in order of their numbers.
std::multiset<std::string> Placeholders(const QString& text)
{
    // A multiset ignores where the placeholders stand, as word order differs between languages,
    // but counts repeats: "%1 of %2" equals "%2: %1", while "%1 %1" differs from "%1".
    std::multiset<std::string> found;
    static const QRegularExpression placeholder("%[1-9]");
    for (auto match = placeholder.globalMatch(text); match.hasNext();)
        found.insert(match.next().captured().toStdString());
    return found;
}

// The number of accelerator marks: an '&' before anything but another '&' ("&&" is an '&').
int Accelerators(QString text)
{
    // Works on its own copy of the text. "Save && &Exit" becomes "Save  &Exit" and counts 1.
    text.replace("&&", "");
    return static_cast<int>(text.count('&'));
}

TEST(CataloguesTest, EveryShippedCatalogueTranslatesEveryTextOfItsFamily)
{
    const auto catalogues = ShippedCatalogues();
    // A lower limit, so that an empty or half-filled folder cannot pass.
    ASSERT_GE(catalogues.size(), 20u);
    for (const auto& [name, catalogue] : catalogues) {
        const auto [family, language] = FamilyAndLanguage(name);
        // The English catalogue finds itself here and so goes through the same checks.
        const auto source = catalogues.find(family + "_en.ts");
        ASSERT_NE(source, catalogues.end()) << name.toStdString();
        for (const auto& [key, entry] : source->second)
            EXPECT_TRUE(catalogue.count(key)) << name.toStdString() << " lacks " << Describe(key);
        for (const auto& [key, entry] : catalogue) {
            const std::string where = name.toStdString() + " " + Describe(key);
            EXPECT_TRUE(source->second.count(key)) << where << " is not a text of the family";
            // Both are needed: a message may be marked finished and still have no text.
            EXPECT_TRUE(entry.finished && !entry.translation.isEmpty()) << where << " is unfinished";
            EXPECT_EQ(Placeholders(entry.translation), Placeholders(key.second)) << where;
            EXPECT_EQ(Accelerators(entry.translation), Accelerators(key.second)) << where;
            // A guillemet is held to the text it encloses: a breaking space beside it lets it
            // wrap alone onto the next line.
            EXPECT_FALSE(entry.translation.contains(QString(QChar(0xAB)) + ' ') ||
                         entry.translation.contains(QString(' ') + QChar(0xBB)))
                << where << " keeps a guillemet apart by a breaking space";
        }
    }
}

} // namespace
