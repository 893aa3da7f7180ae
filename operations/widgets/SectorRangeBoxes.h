#pragma once
// The Entire Chip / Specific Sectors choice and the From and To sector boxes
// of the dialogs that work on a range of whole sectors. The dialog owns the
// widgets; this object fills them and copies them to and from its controller.
#include "SectorRange.h"

#include <QString>

#include <functional>
#include <utility>

class QComboBox;
class QEvent;
class QGroupBox;
class QObject;
class QRadioButton;
class QVBoxLayout;
class QWidget;

class SectorRangeBoxes {
public:
    struct Texts {
        QString method, entireChip, specificSectors;
    };
    // Object names; nullptr leaves a widget unnamed.
    struct Names {
        const char *group, *entireChip, *specificSectors, *from, *to;
    };
    // The controller's fields and handlers the boxes feed.
    struct Target {
        bool &specificSectors;
        SectorRange &range;
        std::function<void()> methodClick, fromEnter, toEnter;
        // What an entry shows for sector n (its number and address range).
        std::function<QString(int n)> itemText;
    };

    // Adds the choice and the boxes to layout; the dialog becomes the boxes' event filter
    // and forwards to FocusIn.
    SectorRangeBoxes(QWidget *dialog, QVBoxLayout *layout, const Texts &texts, const Names &names,
                     bool specificFirst, Target target);

    QGroupBox *group = nullptr;
    QRadioButton *entireChip = nullptr, *specificSectors = nullptr;
    QComboBox *from = nullptr, *to = nullptr;

    // Copies the choice and the selected entries to the controller.
    void Take();
    // Shows the controller's lists; refills a box only when its list changed.
    void Render();
    // Entering a box takes the fields, then tells the controller which box was entered.
    void FocusIn(QObject *watched, QEvent *event);

private:
    Target t_;
    bool rendering_ = false;
};
