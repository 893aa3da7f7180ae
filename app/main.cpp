#include "AppContext.h"
#include "QtNotifier.h"
#include "TBDMToFlashProgrammer.h"

#include <QApplication>
#include <QScreen>

#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Burnmate");

    // ROMWRITE_MESSAGES=stderr prints the message boxes instead of showing them
    // (unattended runs; confirmations are answered Cancel).
    QtNotifier boxes;
    StderrNotifier console(false);
    const char *messages = std::getenv("ROMWRITE_MESSAGES");
    Notifier &notifier = messages && std::strcmp(messages, "stderr") == 0 ? static_cast<Notifier &>(console)
                                                                          : static_cast<Notifier &>(boxes);
    RealSleeper sleeper;
    KernelOsVersion osVersion;
    // The program folder is the executable's folder.
    AppContext context(notifier, sleeper, osVersion, QCoreApplication::applicationDirPath().toStdString());

    TBDMToFlashProgrammer window(context);
    boxes.SetParent(&window);
    if (window.FormCreate() == AppContext::StartupResult::Terminate)
        return 1;
    window.showMaximized();
    return app.exec();
}
