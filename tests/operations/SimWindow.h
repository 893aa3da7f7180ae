#pragma once
// The main window of a first start on the simulated demo board, in a program
// folder of the test's own: the shipped files and the settings file the build
// writes for a new user (only the demo setup named in it), the board's flash
// kept in the folder.
#include "AppContext.h"
#include "TBDMToFlashProgrammer.h"

#include "DialogTestSupport.h"

#include <cstdlib>
#include <memory>

struct SimWindow {
    explicit SimWindow(const char *name) : folder(name)
    {
        QFile settings(folder.path + "/burnmate.ini");
        settings.open(QIODevice::WriteOnly);
        settings.write("[Burnmate]\nConfigurationFile=demo.crv\n");
        settings.close();
        ::setenv("TREMLETS_STATE", (folder.path + "/state").toLocal8Bit().constData(), 1);
        ::unsetenv("TREMLETS_BOARD");
        context = std::make_unique<AppContext>(notifier, sleeper, os, folder.path.toStdString());
        window = std::make_unique<TBDMToFlashProgrammer>(*context);
    }
    ~SimWindow()
    {
        window.reset();
        context.reset();
        ::unsetenv("TREMLETS_STATE");
    }

    ProgramFolder folder;
    RecordingNotifier notifier;
    CountingSleeper sleeper;
    FixedOsVersion os{6, 1};
    std::unique_ptr<AppContext> context;
    std::unique_ptr<TBDMToFlashProgrammer> window;
};
