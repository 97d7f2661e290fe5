// Texts are not cut in any language the plug-in ships: the imprinter's orientation list opened,
// and the driver-settings page's preset box.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QTranslator>
#include <gtest/gtest.h>
#include <map>

#include "plugin_fixture.h"

using namespace plugin_test;

namespace {

const char* const kLanguages[] = {"cn", "de", "en", "es", "fr", "it", "ko", "pt", "ru", "tr", "tw"};

class TextsFitTest : public PluginTest {
protected:
    TextsFitTest()
    {
        InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"HAL_MODEL", u"Q480"}});
        hal->SetAnswer(6, Edited(SupportedSettings(), u"<FrontPostImprinter>0</FrontPostImprinter>",
                                 u"<FrontPostImprinter>1</FrontPostImprinter>"));
        // The catalogues are read while a module holds the plug-in's resources.
        auto module = QtHostModule();
        for (const char* language : kLanguages)
            for (const char* name : {"scannerzd_", "znrdriverconfigui_"}) {
                QFile file(QString(":/translations/") + name + language + ".qm");
                if (file.open(QIODevice::ReadOnly))
                    catalogueBytes_[language].push_back(file.readAll());
            }
    }
    ~TextsFitTest() override { RemoveCatalogues(); }

    // The plug-in's catalogues of the language, searched before those the plug-in chose itself;
    // false when the plug-in ships none.
    bool UseCatalogues(const char* language)
    {
        RemoveCatalogues();
        for (const QByteArray& bytes : catalogueBytes_[language]) {
            auto translator = std::make_unique<QTranslator>();
            EXPECT_TRUE(translator->load(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size())) << language;
            QCoreApplication::installTranslator(translator.get());
            catalogues_.push_back(std::move(translator));
        }
        return !catalogues_.empty();
    }
    void RemoveCatalogues()
    {
        for (const auto& translator : catalogues_)
            QCoreApplication::removeTranslator(translator.get());
        catalogues_.clear();
    }

private:
    std::map<std::string, std::vector<QByteArray>> catalogueBytes_;
    std::vector<std::unique_ptr<QTranslator>> catalogues_;
};

TEST_F(TextsFitTest, OrientationListAndPresetBoxShowWholeTexts)
{
    for (const char* language : kLanguages) {
        ASSERT_TRUE(UseCatalogues(language)) << language;
        {
            auto module = QtHostModule();
            QWidget* panel = module->getDocPanelUI(1);
            ASSERT_NE(panel, nullptr);
            panel->window()->show();
            auto* orientation = Child<QComboBox>(module.get(), "m_cbxScnrImprPrintOrientation");
            orientation->setCurrentIndex(1);
            orientation->showPopup();
            QAbstractItemView* list = orientation->view();
            for (int i = 0; i < orientation->count(); ++i) {
                const QModelIndex item = orientation->model()->index(i, 0);
                EXPECT_GE(list->visualRect(item).width(), list->sizeHintForIndex(item).width())
                    << language << ": " << orientation->itemText(i).toStdString();
            }
            orientation->hidePopup();
        }
        QWidget host;
        auto page = std::make_unique<NQScannerQTModule>(nullptr, &host, nullptr, 1, nullptr);
        QString guid = QString::fromStdU16String(kHalClsid);
        page->setGuid(guid);
        page->setModule_Instance(hal.Get());
        page->InitControls();
        host.show();
        auto* preset = Child<QComboBox>(page.get(), "m_cbxDriversProfile");
        for (int i = 0; i < preset->count(); ++i) {
            preset->setCurrentIndex(i);
            QCoreApplication::processEvents();
            EXPECT_GE(preset->width(), preset->sizeHint().width()) << language << ": " << preset->itemText(i).toStdString();
        }
    }
}

} // namespace
