#pragma once
// Pictures of the windows for the README and the help pages. Every test that
// saves one goes through SavePicture, into build/screenshots; nothing is written
// into the source tree (scripts/refresh-pictures copies the ones shown).
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

// Saves a picture put together by the test (a window with its tooltip painted in).
inline bool SavePicture(const QPixmap &picture, const QString &name)
{
    QDir().mkpath(ROMWRITE_SCREENSHOT_DIR);
    return picture.save(QString(ROMWRITE_SCREENSHOT_DIR) + "/" + name);
}

// Saves `widget` as `name` (a .png file name). A widget that is not on screen is
// first given its natural size, so a dialog built for the picture alone is
// neither squeezed nor blown up.
inline bool SavePicture(QWidget *widget, const QString &name)
{
    if (!widget)
        return false;
    if (!widget->isVisible())
        widget->adjustSize();
    return SavePicture(widget->grab(), name);
}
