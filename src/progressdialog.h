#pragma once

#include "toollines.h"

#include <QDialog>

namespace Ui {
class ProgressDialog;
}

// Shown beside the main window for as long as an import runs. It has no
// Cancel button and cannot be closed by the user: stopping a put half way
// is the one thing the window must never offer. It is not modal, so that
// the window still hears every request to close it and can answer it; the
// window itself takes no input meanwhile. The window deletes it once the
// import has ended.
class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    ProgressDialog(const QString& insidePath, const QString& imagePath, const QString& hostPath,
                   QWidget* parent);
    ~ProgressDialog() override;

    // What the tool does and how far it is: its phase in words above the
    // bar, the bytes done of the total in the bar. Until the first call, and
    // while the tool prepares, it says "Preparing" and the bar only that the
    // tool is busy.
    void showProgress(const ToolProgress& progress);
    // Escape and the title bar's close button end here: the dialog stays.
    void reject() override;

signals:
    void closeRefused();

private:
    Ui::ProgressDialog* ui;
};

// The words the dialog shows for a phase of the tool; empty for none.
QString phaseText(ToolPhase phase);

// A size in MB of 10^6 bytes, as the tool prints it: "12.3"; "less than
// 0.1" for a small file that is not empty.
QString megabytes(qint64 bytes);
