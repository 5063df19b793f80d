#include "progressdialog.h"

#include "ui_progress.h"

#include <QFileInfo>

namespace {
// The bar's range: a QProgressBar counts in int, file sizes do not fit.
constexpr int barSteps = 1000;
}

QString phaseText(ToolPhase phase)
{
    switch (phase) {
    case ToolPhase::Preparing:
        return "Preparing";
    case ToolPhase::Saving:
        return "Saving the original bytes";
    case ToolPhase::Writing:
        return "Writing the new data";
    case ToolPhase::Checking:
        return "Checking what was written";
    case ToolPhase::Unnamed:
        break;
    }
    return {};
}

QString megabytes(qint64 bytes)
{
    // One decimal, as the tool prints sizes; never 0.0 for a file that is not empty.
    const double value = double(bytes) / 1e6;
    if (bytes > 0 && value < 0.05)
        return "less than 0.1";
    return QString::number(value, 'f', 1);
}

ProgressDialog::ProgressDialog(const QString& insidePath, const QString& imagePath,
                               const QString& hostPath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(new Ui::ProgressDialog)
{
    ui->setupUi(this);
    const QFileInfo host(hostPath);
    ui->replacingLabel->setText(tr("Replacing %1 in %2 with %3 (%4 MB)")
                                    .arg(insidePath, QFileInfo(imagePath).fileName(),
                                         host.fileName(), megabytes(host.size())));
    ui->phaseLabel->setText(phaseText(ToolPhase::Preparing));
    // Long names wrap: the form's height holds one line of them.
    adjustSize();
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::showProgress(const ToolProgress& progress)
{
    ui->phaseLabel->setText(phaseText(progress.phase));
    if (progress.phase == ToolPhase::Preparing || progress.total <= 0) {
        ui->progressBar->setMaximum(0);
        return;
    }
    ui->progressBar->setMaximum(barSteps);
    ui->progressBar->setValue(
        int(qBound<qint64>(0, progress.done, progress.total) * barSteps / progress.total));
}

void ProgressDialog::reject()
{
    emit closeRefused();
}
