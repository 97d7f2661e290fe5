// Texts are not cut in any language the plug-in ships: the imprinter's orientation list opened,
// and the driver-settings page's preset box.
#include <QAbstractItemView>
#include <QComboBox>
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QFile>
#include <QLabel>
#include <QSlider>
#include <QLineEdit>
#include <QTabWidget>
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
        Keep(QtHostModule());
        for (const char* language : kLanguages)
            for (const char* name : {"scannerzd_", "znrdriverconfigui_"}) {
                QFile file(QString(":/translations/") + name + language + ".qm");
                if (file.open(QIODevice::ReadOnly))
                    catalogueBytes_[language].push_back(file.readAll());
            }
    }
    ~TextsFitTest() override
    {
        for (auto& kept : kept_)
            kept.reset(); // in the order they were kept: a module before the window it was shown in
        RemoveCatalogues();
    }

    // Keeps a module (or a window) until the test ends. A module's end has the next module install
    // the plug-in's own catalogues again, ahead of the test's: while every module lives, a new one
    // takes the catalogues installed last.
    template <class Kept>
    Kept& Keep(std::unique_ptr<Kept> object)
    {
        Kept& kept = *object;
        kept_.push_back(std::move(object));
        return kept;
    }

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
    std::vector<std::unique_ptr<QObject>> kept_;
};

TEST_F(TextsFitTest, OrientationListAndPresetBoxShowWholeTexts)
{
    for (const char* language : kLanguages) {
        ASSERT_TRUE(UseCatalogues(language)) << language;
        {
            NQScannerQTModule& module = Keep(QtHostModule());
            QWidget* panel = module.getDocPanelUI(1);
            ASSERT_NE(panel, nullptr);
            panel->window()->show();
            auto* orientation = Child<QComboBox>(&module, "m_cbxScnrImprPrintOrientation");
            orientation->setCurrentIndex(1);
            orientation->showPopup();
            QAbstractItemView* list = orientation->view();
            for (int i = 0; i < orientation->count(); ++i) {
                const QModelIndex item = orientation->model()->index(i, 0);
                EXPECT_GE(list->visualRect(item).width(), list->sizeHintForIndex(item).width())
                    << language << ": " << orientation->itemText(i).toStdString();
            }
            orientation->hidePopup();
            panel->window()->hide();
        }
        QWidget& host = Keep(std::make_unique<QWidget>());
        auto* page = new NQScannerQTModule(nullptr, &host, nullptr, 1, nullptr); // the host's child
        QString guid = QString::fromStdU16String(kHalClsid);
        page->setGuid(guid);
        page->setModule_Instance(hal.Get());
        page->InitControls();
        host.show();
        auto* preset = Child<QComboBox>(page, "m_cbxDriversProfile");
        for (int i = 0; i < preset->count(); ++i) {
            preset->setCurrentIndex(i);
            QCoreApplication::processEvents();
            EXPECT_GE(preset->width(), preset->sizeHint().width()) << language << ": " << preset->itemText(i).toStdString();
        }
        host.hide();
    }
}

// The imprinter's template field shows its whole text in the Qt host's window at the size the
// host gives it (its layouts' size): moving the cursor from the text's start to its end scrolls
// nothing.
TEST_F(TextsFitTest, TemplateFieldShowsItsWholeText)
{
    for (const char* language : kLanguages) {
        ASSERT_TRUE(UseCatalogues(language)) << language;
        NQScannerQTModule& module = Keep(QtHostModule());
        QTabWidget& window = Keep(std::make_unique<QTabWidget>());
        window.addTab(module.getCfgPanelUI(0), "device");
        window.addTab(module.getDocPanelUI(0), "document");
        window.addTab(module.getDocPanelUI(1), "imprinter");
        window.resize(window.sizeHint().expandedTo(window.minimumSizeHint()));
        window.show();
        window.setCurrentIndex(2);
        auto* field = Child<QLineEdit>(&window, "m_edtScnrImprTemplate");
        ASSERT_FALSE(field->text().isEmpty()) << language;
        auto cursorAt = [field](int position) {
            field->setCursorPosition(position);
            field->grab(); // the field scrolls to its cursor as it paints
            return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
        };
        const int start = cursorAt(0);
        EXPECT_GE(cursorAt(field->text().size()) - start, field->fontMetrics().horizontalAdvance(field->text()))
            << language << ": " << field->text().toStdString();
        window.hide();
    }
}

// The controls of a panel shown in its window that lie outside the panel, are narrower than
// they need (cut) or overlap another.
QStringList LayoutFaults(QWidget* panel)
{
    QList<QWidget*> controls;
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QSlider*>(widget);
        if (control && widget->isVisibleTo(panel) && !widget->objectName().startsWith("qt_"))
            controls.push_back(widget);
    }
    auto area = [panel](QWidget* control) { return QRect(control->mapTo(panel, QPoint(0, 0)), control->size()); };
    QStringList faults;
    for (QWidget* control : controls) {
        if (!panel->rect().contains(area(control)))
            faults << control->objectName() + " lies outside the panel";
        if (control->width() < control->minimumSizeHint().width())
            faults << control->objectName() + " is cut";
        for (QWidget* other : controls)
            if (other < control && area(control).intersects(area(other)))
                faults << control->objectName() + " overlaps " + other->objectName();
    }
    return faults;
}

// The imprinter panel keeps its layout at the window's default size whatever template it shows:
// a long one scrolls in the field, a short one after it gives the room back.
TEST_F(TextsFitTest, ImprinterPanelKeepsItsLayoutWhateverTheTemplate)
{
    const QString kLong = "Scanned by {User} on {Mach} - Accounts Payable";
    for (const char* language : kLanguages) {
        ASSERT_TRUE(UseCatalogues(language)) << language;
        hal->SetAnswer(6, Edited(SupportedSettings(), u"<FrontPostImprinter>0</FrontPostImprinter>",
                                 u"<FrontPostImprinter>1</FrontPostImprinter>"));
        NQScannerQTModule& module = Keep(QtHostModule());
        QTabWidget& window = Keep(std::make_unique<QTabWidget>());
        window.addTab(module.getCfgPanelUI(0), "device");
        window.addTab(module.getDocPanelUI(0), "document");
        QWidget* panel = module.getDocPanelUI(1);
        window.addTab(panel, "imprinter");
        window.resize(window.sizeHint().expandedTo(window.minimumSizeHint()));
        window.show();
        window.setCurrentIndex(2);
        auto* field = Child<QLineEdit>(&window, "m_edtScnrImprTemplate");
        const int width = field->width();
        for (const QString& text : {kLong, QString("X")}) {
            hal->SetAnswer(6, Edited(Edited(SupportedSettings(), u"<FrontPostImprinter>0</FrontPostImprinter>",
                                            u"<FrontPostImprinter>1</FrontPostImprinter>"),
                                     u"<PrinterEscString>Norvy Q480 Scanner</PrinterEscString>",
                                     u"<PrinterEscString>" + text.toStdU16String() + u"</PrinterEscString>"));
            module.notifyChanged();
            QCoreApplication::processEvents();
            ASSERT_EQ(field->text(), text) << language;
            EXPECT_EQ(LayoutFaults(panel).join("; ").toStdString(), "") << language << ": " << text.toStdString();
            EXPECT_EQ(field->width(), width) << language << ": " << text.toStdString();
        }
        window.hide();
    }
}

} // namespace
