#pragma once
// "Read Flash ID Codes": the codes flash.ini expects next to the codes the
// chips answered with. The reading is done before the dialog is shown.
#include "FlashIdentification.h"

#include <QDialog>

class QLabel;
class QLineEdit;

class TReadFlashIDDlg : public QDialog {
    Q_OBJECT
public:
    explicit TReadFlashIDDlg(const FlashIdResult &result, QWidget *parent = nullptr);

    QLabel *HeaderLabel = nullptr;
    QLineEdit *ExpectedManufacturerEdit = nullptr, *ExpectedDeviceEdit = nullptr;
    QLineEdit *ReadManufacturerEdit = nullptr, *ReadDeviceEdit = nullptr;
};
