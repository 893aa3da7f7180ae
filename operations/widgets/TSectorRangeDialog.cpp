/*
 * Assembles a sector-range dialog from a Parts description. ranges_ is built in the initializer
 * list on the layout_ the base constructor has already made, so the boxes sit above the label and
 * bar that FinishLayout adds. Its Target is wired to the controller's fields and its FromEnter,
 * ToEnter and SectorText. Rendering, focus events and showing are passed on to the boxes and to
 * formShow.
 */
#include "TSectorRangeDialog.h"

#include <QComboBox>
#include <QPushButton>

#include <utility>

TSectorRangeDialog::TSectorRangeDialog(SectorRangeController &controller, const QString &caption,
                                       const QString &name, Parts parts, QWidget *parent)
    : TOperationDialog(controller, caption, name, parent),
      ranges_(this, layout_, parts.texts, parts.names, parts.specificFirst,
              {controller.specificSectors, controller.range, std::move(parts.methodClick),
               [&controller] { controller.FromEnter(); }, [&controller] { controller.ToEnter(); },
               [&controller](int n) { return QString::fromStdString(controller.SectorText(n)); }}),
      formShow_(std::move(parts.formShow))
{
    action_ = Button(this, parts.actionCaption, parts.actionName);
    close_ = Button(this, "Close", parts.closeName);
    FinishLayout(action_, close_);
    Bind(Control::From, ranges_.from);
    Bind(Control::To, ranges_.to);

    // The boxes are copied to the controller before actionClick, so the action sees the current
    // choice even if no index signal came.
    connect(action_, &QPushButton::clicked, this, [this, click = std::move(parts.actionClick)] {
        ranges_.Take();
        click();
    });
}

bool TSectorRangeDialog::eventFilter(QObject *watched, QEvent *event)
{
    ranges_.FocusIn(watched, event);
    return TOperationDialog::eventFilter(watched, event);
}

void TSectorRangeDialog::RenderFields()
{
    ranges_.Render();
}

void TSectorRangeDialog::showEvent(QShowEvent *event)
{
    TOperationDialog::showEvent(event);
    // formShow runs after the base has shown the dialog.
    formShow_();
}
