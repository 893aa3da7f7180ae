#pragma once
// Base of the dialogs that work on a range of whole sectors (Erase, Blank
// Check, Checksum): the Entire Chip / Specific Sectors choice with its From and
// To boxes, then the label, bar and the Action/Close row.
#include "SectorRangeBoxes.h"
#include "SectorRangeController.h"
#include "TOperationDialog.h"

#include <functional>

class QPushButton;

class TSectorRangeDialog : public TOperationDialog {
    Q_OBJECT
public:
    // What one such dialog names and calls.
    struct Parts {
        SectorRangeBoxes::Texts texts;
        SectorRangeBoxes::Names names;
        bool specificFirst;
        // The Entire Chip / Specific Sectors choice was clicked.
        std::function<void()> methodClick;
        QString actionCaption;
        const char *actionName, *closeName;
        // The Action button, after the boxes were copied to the controller.
        std::function<void()> actionClick;
        // The dialog is shown.
        std::function<void()> formShow;
    };
    TSectorRangeDialog(SectorRangeController &controller, const QString &caption, const QString &name, Parts parts,
                       QWidget *parent);

protected:
    void RenderFields() override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    SectorRangeBoxes ranges_;
    QPushButton *action_ = nullptr, *close_ = nullptr;

private:
    std::function<void()> formShow_;
};
