#include "progressdialog.h"

#include "ui_progress.h"

#include <QFileInfo>

namespace {
// The bar's range: a QProgressBar counts in int, file sizes do not fit.
constexpr int barSteps = 1000;
}

ProgressDialog::ProgressDialog(const QString& insidePath, const QString& imagePath,
                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(new Ui::ProgressDialog)
{
    ui->setupUi(this);
    ui->replacingLabel->setText(
        tr("Replacing %1 in %2").arg(insidePath, QFileInfo(imagePath).fileName()));
    setWindowModality(Qt::WindowModal);
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::showProgress(qint64 done, qint64 total)
{
    if (total <= 0)
        return;
    ui->progressBar->setMaximum(barSteps);
    ui->progressBar->setValue(int(qBound<qint64>(0, done, total) * barSteps / total));
}

void ProgressDialog::reject()
{
    emit closeRefused();
}
