/*
 * Builds a dialog's Entire Chip / Specific Sectors choice and its From and To boxes, and keeps
 * them in step with a controller through the references and callbacks in Target. Render pushes the
 * controller's lists and indexes into the boxes with rendering_ set, so the index signals this
 * fires do not copy them straight back. User picks and focus events go the other way through Take.
 * The boxes register the dialog, not this object, as their event filter, so the dialog must pass
 * its eventFilter calls on to FocusIn.
 */
#include "SectorRangeBoxes.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>

#include <functional>
#include <utility>
#include <vector>

namespace {

void Name(QObject *o, const char *name)
{
    if (name)
        o->setObjectName(name);
}

// Item texts are compared rather than refilled every time, because clear and addItems reset the
// selection and fire index changes. The index is set either way. Without a text function, the
// sector number itself is shown.
void Show(QComboBox *box, const std::vector<int> &items, int index, const std::function<QString(int)> &text)
{
    QStringList texts;
    for (int i : items)
        texts << (text ? text(i) : QString::number(i));
    QStringList current;
    for (int i = 0; i < box->count(); ++i)
        current << box->itemText(i);
    if (current != texts) {
        box->clear();
        box->addItems(texts);
    }
    box->setCurrentIndex(index);
}

} // namespace

SectorRangeBoxes::SectorRangeBoxes(QWidget *dialog, QVBoxLayout *layout, const Texts &texts, const Names &names,
                                   bool specificFirst, Target target)
    : t_(std::move(target))
{
    group = new QGroupBox(texts.method, dialog);
    Name(group, names.group);
    auto *m = new QVBoxLayout(group);
    entireChip = new QRadioButton(texts.entireChip, group);
    Name(entireChip, names.entireChip);
    specificSectors = new QRadioButton(texts.specificSectors, group);
    Name(specificSectors, names.specificSectors);
    entireChip->setChecked(!specificFirst);
    specificSectors->setChecked(specificFirst);
    m->addWidget(entireChip);
    m->addWidget(specificSectors);
    layout->addWidget(group);

    auto *form = new QFormLayout;
    from = new QComboBox(dialog);
    Name(from, names.from);
    to = new QComboBox(dialog);
    Name(to, names.to);
    form->addRow("From Sector", from);
    form->addRow("To Sector", to);
    layout->addLayout(form);
    from->installEventFilter(dialog);
    to->installEventFilter(dialog);

    // Only Specific Sectors is connected, and toggled fires on both check and uncheck, so each
    // change of choice reaches methodClick once.
    QObject::connect(specificSectors, &QRadioButton::toggled, dialog, [this](bool on) {
        t_.specificSectors = on;
        t_.methodClick();
    });
    auto pick = [this] {
        if (!rendering_)
            Take();
    };
    QObject::connect(from, &QComboBox::currentIndexChanged, dialog, pick);
    QObject::connect(to, &QComboBox::currentIndexChanged, dialog, pick);
}

void SectorRangeBoxes::Take()
{
    t_.specificSectors = specificSectors->isChecked();
    t_.range.fromIndex = from->currentIndex();
    t_.range.toIndex = to->currentIndex();
}

void SectorRangeBoxes::Render()
{
    rendering_ = true;
    Show(from, t_.range.fromItems, t_.range.fromIndex, t_.itemText);
    Show(to, t_.range.toItems, t_.range.toIndex, t_.itemText);
    rendering_ = false;
}

void SectorRangeBoxes::FocusIn(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::FocusIn)
        return;
    // Fields are taken first, so the controller's enter handler sees the current choice and
    // indexes.
    Take();
    if (watched == from)
        t_.fromEnter();
    else if (watched == to)
        t_.toEnter();
}
