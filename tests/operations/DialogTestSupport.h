#pragma once
// What the dialog tests that drive the main window share: a program folder of
// their own and a hook on the modal dialog a click opens (pictures: Pictures.h).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include "Pictures.h"

#include <functional>
#include <unistd.h>

// The shipped files linked into a folder of the test's own (no burnmate.ini).
struct ProgramFolder {
    explicit ProgramFolder(const QString &name)
    {
        path = QString(ROMWRITE_TEST_TMP) + "/" + name + "-" + QString::number(::getpid());
        QDir(path).removeRecursively();
        QDir().mkpath(path + "/state");
        const QDir bin(ROMWRITE_BIN_DIR);
        for (const QString &file : bin.entryList({"*.ini", "*.mcs", "libtremlets.so", "demo.crv", "demo.s19"}, QDir::Files))
            if (file != "burnmate.ini")
                QFile::link(bin.filePath(file), path + "/" + file);
    }
    ~ProgramFolder() { QDir(path).removeRecursively(); }
    QString path;
};

// Runs `act` on the modal dialog the click opens, once it is shown.
template <typename Dialog>
void OnDialog(const std::function<void(Dialog *)> &act)
{
    QTimer::singleShot(0, [act] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            QFAIL("no dialog");
            return;
        }
        act(dialog);
    });
}
