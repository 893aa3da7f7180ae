#pragma once
// What the dialog tests that drive the main window share: a program folder of
// their own, a hook on the modal dialog a click opens, and keys as a keyboard
// delivers them (pictures: Pictures.h).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include "Pictures.h"

#include <functional>
#include <memory>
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

inline QWidget *Focus() { return QApplication::focusWidget(); }

// What a key does at the focus, as a keyboard delivers it (an open popup first).
inline void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::activePopupWidget();
    if (!target)
        target = Focus() ? Focus() : QApplication::activeWindow();
    QTest::keyClick(target, key, modifiers);
}

// Types at the focus as a person does: one key at a time, the event loop (and
// with it the window's sequence timer and its renders) running in between.
inline void Type(const QString &text)
{
    for (const QChar c : text) {
        QTest::keyClicks(Focus(), QString(c));
        QTest::qWait(15);
    }
}

// Runs `act` on the modal dialog captioned `title` once it is up and has the
// focus (it may come up only after the target set-up), with the test's own
// timer: the code that opens it does not return until it is closed. A dialog
// that `act` leaves open (a failed check returns early) is closed; the flag
// says when all that is done.
inline std::shared_ptr<bool> WhenDialog(const QString &title, std::function<void(QDialog *)> act)
{
    auto done = std::make_shared<bool>(false);
    auto *poll = new QTimer;
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(poll, &QTimer::timeout, [poll, since, title, act, done] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->windowTitle() != title || !dialog->isActiveWindow()) {
            if (since->elapsed() > 60000) {
                poll->stop();
                poll->deleteLater();
                qWarning("no dialog \"%s\"", qPrintable(title));
                if (dialog) {
                    qWarning("but \"%s\"", qPrintable(dialog->windowTitle()));
                    dialog->reject();
                }
                *done = true;
            }
            return;
        }
        poll->stop();
        poll->deleteLater();
        QPointer<QDialog> open(dialog);
        act(dialog);
        if (open && open->isVisible())
            open->reject();
        *done = true;
    });
    poll->start(5);
    return done;
}
