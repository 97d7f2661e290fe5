// QMfcApp: the Qt application of a plug-in inside a host that runs none.
#include <QApplication>

#include "qtwinmigrate/qwinwidget.h"

namespace {
// QApplication keeps references to its argument count and vector for its whole life.
int applicationArgc = 1;
char applicationName[] = "scanhost";
char* applicationArgv[] = {applicationName, nullptr};
QApplication* createdApplication = nullptr;
} // namespace

namespace QMfcApp {

bool pluginInstance(HINSTANCE /*module*/)
{
    if (QCoreApplication::instance())
        return false;
    createdApplication = new QApplication(applicationArgc, applicationArgv);
    return true;
}

void unplugInstance()
{
    delete createdApplication;
    createdApplication = nullptr;
}

} // namespace QMfcApp
