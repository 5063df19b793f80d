#pragma once

#include <QDialog>

namespace Ui {
class ProgressDialog;
}

// Shown, modal to the main window, for as long as the tool replaces a file.
// It has no Cancel button and cannot be closed by the user: stopping a put
// half way is the one thing the window must never offer. The window deletes
// it once the tool has ended.
class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    ProgressDialog(const QString& insidePath, const QString& imagePath, QWidget* parent);
    ~ProgressDialog() override;

    // Bytes written so far of the total; until the first call the bar only
    // says that the tool is busy.
    void showProgress(qint64 done, qint64 total);
    // Escape and the title bar's close button end here: the dialog stays.
    void reject() override;

signals:
    void closeRefused();

private:
    Ui::ProgressDialog* ui;
};
