#include "AppContext.h"
#include "LoggingNotifier.h"
#include "QtNotifier.h"
#include "TBDMToFlashProgrammer.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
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
    Notifier &shown = messages && std::strcmp(messages, "stderr") == 0 ? static_cast<Notifier &>(console)
                                                                       : static_cast<Notifier &>(boxes);
    // Every box also goes to the window's message log.
    LoggingNotifier notifier(shown);
    RealSleeper sleeper;
    KernelOsVersion osVersion;
    // The program folder is the executable's folder.
    AppContext context(notifier, sleeper, osVersion, QCoreApplication::applicationDirPath().toStdString());

    TBDMToFlashProgrammer window(context);
    boxes.SetParent(&window);
    notifier.sink = [&window](const std::string &text) { window.AppendLog(QString::fromStdString(text)); };
    if (&shown == &console) {
        // Nobody watches the window: its log (operation results, probe changes) goes to stderr too.
        window.logMirror = [](const QString &line) {
            std::fprintf(stderr, "log: %s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        };
    }
    if (window.FormCreate() == AppContext::StartupResult::Terminate)
        return 1;
    window.showMaximized();
    return app.exec();
}
