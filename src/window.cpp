#include "window.h"

#include "dryrun.h"
#include "filedrop.h"
#include "pathcompletion.h"
#include "progressdialog.h"
#include "toollines.h"
#include "toollocation.h"
#include "toolrun.h"
#include "ui_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStringList>

#include <string>

namespace {
constexpr int preparingPatienceMs = 500;

// Below the fixed first line, what the tool said: a moved file breaks discs
// that read it by sector address, and a failure's reason is the user's next
// step, so neither may be only in the log.
QString withMessages(const QString& text, const QStringList& messages)
{
    if (messages.isEmpty())
        return text;
    return text + "\n\n" + messages.join('\n');
}

// For a tool that could not start: where it was looked for, as the system
// names paths, and the usual cause, a program taken out of its folder alone.
QStringList whereToolWasLookedFor()
{
    QStringList lines{"Paths tried:"};
    for (const QString& candidate : toolCandidates())
        lines << QDir::toNativeSeparators(candidate);
    lines << ""
          << "Unpack the whole folder of the program, so that "
                 + QDir::toNativeSeparators("bin/repack.exe") + " lies beside "
                 + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".";
    return lines;
}
}

Window::Window(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::Window)
{
    ui->setupUi(this);
    // Typing right after the start goes into the first field.
    ui->ISOLabel->setFocus();
    connect(ui->ISOBrowse, &QPushButton::clicked, this, &Window::ISOBrowser);
    connect(ui->replaceBrowse, &QPushButton::clicked, this, &Window::replacementBrowser);
    connect(ui->importButton, &QPushButton::clicked, this, &Window::import);
    // A main window has no default button: Return in a field imports.
    for (QLineEdit* field : {ui->ISOLabel, ui->ReplacementLabel})
        connect(field, &QLineEdit::returnPressed, this, &Window::import);

    auto* fileDrop = new LocalFileDrop(this);
    for (QLineEdit* field : {ui->ISOLabel, ui->DirLabel, ui->ReplacementLabel})
        field->installEventFilter(fileDrop);
    pathCompletion = new PathCompletion(ui->ISOLabel, ui->DirLabel);
    // In the path field open offers take the Return first, for their entry.
    connect(pathCompletion, &PathCompletion::returnPressed, this, &Window::import);
    // Queued: the box must not be up inside the listing's own handler.
    connect(pathCompletion, &PathCompletion::earlierPutFinished, this, [this](const EarlierPut& put) {
        QTimer::singleShot(0, this, [this, put] { reportEarlierPut(put); });
    });

    preparingPatience.setSingleShot(true);
    preparingPatience.setInterval(preparingPatienceMs);
    connect(&preparingPatience, &QTimer::timeout, this, [this] { progress->show(); });
}

Window::~Window()
{
    delete ui;
}

void Window::closeEvent(QCloseEvent* event)
{
    if (importRunning()) {
        // Ending the program would end the tool half way through the image.
        sayImportRunning();
        event->ignore();
        return;
    }
    log.logStuff(INFO, "repack-GUI closing");
    // The console is a window of its own: the event loop ends only once it is gone too.
    console.close();
    QMainWindow::closeEvent(event);
}

void Window::sayImportRunning()
{
    if (runningBox) {
        runningBox->raise();
        runningBox->activateWindow();
        return;
    }
    // Not waited for: the import goes on, and its end closes the box.
    runningBox = new QMessageBox(QMessageBox::Information, "Import running",
                                 "An import is still running. Close the window once it has "
                                 "finished.");
    runningBox->setAttribute(Qt::WA_DeleteOnClose);
    runningBox->setWindowModality(Qt::ApplicationModal);
    runningBox->show();
}

void Window::closeRunningBox()
{
    if (runningBox)
        runningBox->close();
}

void Window::import()
{
    if (!requireFile(ui->ISOLabel->text(),
                     "Please make sure the ISO you chose exists and try again.")
        || !requireFile(ui->ReplacementLabel->text(),
                        "Please make sure the replacement file you chose exists and try again."))
        return;

    focusBeforeImport = QApplication::focusWidget();
    // One import at a time, with the fields it was started from.
    ui->centralwidget->setEnabled(false);
    progress = std::make_unique<ProgressDialog>(ui->DirLabel->text(), ui->ISOLabel->text(),
                                                ui->ReplacementLabel->text(), this);
    // Queued: the box must not be up inside the dialog's own handler, which
    // the end of the run deletes.
    connect(
        progress.get(), &ProgressDialog::closeRefused, this,
        [this] {
            if (importRunning())
                sayImportRunning();
        },
        Qt::QueuedConnection);
    // Most dry runs end before a dialog would be worth showing; one that
    // reads a large image's MD5 tags, or waits for a listing, does not.
    preparingPatience.start();
    pathCompletion->pause([this] { startDryRun(); });
}

QStringList Window::putArguments() const
{
    return {"put", ui->ISOLabel->text(), ui->DirLabel->text(), ui->ReplacementLabel->text()};
}

void Window::startDryRun()
{
    dryRun = std::make_unique<DryRun>();
    // Queued: the dry run is deleted once it has told.
    connect(dryRun.get(), &DryRun::ended, this, &Window::afterDryRun, Qt::QueuedConnection);
    importTool = OSDetection();
    dryRun->start(importTool, putArguments());
}

void Window::afterDryRun(const QStringList& moveLines)
{
    dryRun.reset();
    preparingPatience.stop();
    if (!moveLines.isEmpty()) {
        progress->hide();
        closeRunningBox();
        if (!userLetsFileMove(moveLines)) {
            log.logStuff(INFO, "Import cancelled before " + ui->DirLabel->text().toStdString()
                                   + " moved; nothing was written to "
                                   + ui->ISOLabel->text().toStdString());
            endImport();
            restoreFocus();
            return;
        }
    }
    startTool();
    progress->show();
}

bool Window::userLetsFileMove(const QStringList& moveLines)
{
    QMessageBox question(QMessageBox::Question, "File will move",
                         moveLines.join('\n')
                             + "\n\nMove the file? Cancel leaves the image as it is.");
    QPushButton* move = question.addButton("&Move it", QMessageBox::AcceptRole);
    QPushButton* cancel = question.addButton(QMessageBox::Cancel);
    // A move cannot be taken back by replacing the file again: only a
    // deliberate choice makes it.
    question.setDefaultButton(cancel);
    question.setEscapeButton(cancel);
    question.exec();
    return question.clickedButton() == move;
}

void Window::startTool()
{
    const QStringList arguments = putArguments();
    run = std::make_unique<ToolRun>();
    // Queued: a tool that cannot start says so inside start(), before its
    // command line is in the log.
    connect(run.get(), &ToolRun::ended, this, &Window::finishImport, Qt::QueuedConnection);
    connect(run.get(), &ToolRun::progressed, progress.get(), &ProgressDialog::showProgress);
    run->start(importTool, arguments);
    log.logStuff(INFO, "Running repack with executable " + importTool.toStdString()
                           + " and with arguments: " + arguments.join(' ').toStdString());
}

void Window::finishImport()
{
    // No longer running once the verdict box is up: the window may close then.
    const std::unique_ptr<ToolRun> ended = std::move(run);
    endImport();
    const QList<QByteArray> lines = ended->outputLines();
    logToolOutput(lines);
    reportVerdict(ended->process(), lines);
    restoreFocus();
}

void Window::endImport()
{
    progress.reset();
    closeRunningBox();
    ui->centralwidget->setEnabled(true);
}

void Window::restoreFocus()
{
    // Disabling the form sent the focus elsewhere, to a Browse button at best.
    if (focusBeforeImport)
        focusBeforeImport->setFocus();
}

bool Window::requireFile(const QString& path, const QString& missingText)
{
    if (QFile::exists(path))
        return true;
    QMessageBox::critical(nullptr, "Error opening file.", missingText);
    log.logStuff(WARNING, "FAILED to open the file " + path.toStdString()
                              + " with reason: file doesn't exist");
    return false;
}

void Window::logToolOutput(const QList<QByteArray>& lines)
{
    for (const QByteArray& line : lines)
        log.logStuffNN(REPACK, line.toStdString());
}

void Window::reportEarlierPut(const EarlierPut& put)
{
    for (const QString& line : put.lines)
        log.logStuff(REPACK, line.toStdString());
    QMessageBox::information(nullptr,
                             put.completed ? "Earlier import completed" : "Earlier import undone",
                             put.lines.join('\n'));
}

void Window::reportVerdict(const QProcess& tool, const QList<QByteArray>& lines)
{
    const QString failed = "Something went wrong and repack failed to run! ";
    const QStringList errors = toolErrors(lines);
    const bool notStarted = tool.error() == QProcess::FailedToStart;
    // A tool that died has no exit status worth reading.
    if (notStarted || tool.exitStatus() == QProcess::CrashExit) {
        log.logStuff(ERROR, "repack FAILED to run: " + tool.errorString().toStdString());
        QMessageBox::critical(nullptr, "Error running repack!",
                              withMessages(failed + tool.errorString(),
                                           notStarted ? whereToolWasLookedFor() : errors));
        return;
    }
    const int status = tool.exitCode();
    if (status != 0) {
        log.logStuff(ERROR, "repack FAILED to run. Status code: " + std::to_string(status));
        QMessageBox::critical(nullptr, "Error running repack!",
                              withMessages(failed + "Status code: " + QString::number(status),
                                           errors));
        return;
    }
    log.logStuff(INFO, "repack completed running with no issues");
    QMessageBox::information(nullptr, "Done!",
                             withMessages("Finished!", toolWarnings(lines)));
}

void Window::ISOBrowser()
{
    browseInto(ui->ISOLabel, tr("Open an ISO"),
               tr("ISO files (*.ISO);;Raw CD images (*.BIN);;Cue sheets (*.CUE);;All Files (*)"));
}

void Window::replacementBrowser()
{
    browseInto(ui->ReplacementLabel, tr("Open a file"),
               tr("INT files (*.INT);;WP2 files (*.WP2);;XTR files (*.XTR);;All Files (*)"));
}

void Window::browseInto(QLineEdit* field, const QString& caption, const QString& filter)
{
    const QString name = QFileDialog::getOpenFileName(this, caption, QString(), filter);
    if (name.isEmpty()) {
        QMessageBox::critical(nullptr, "Error opening file.", "Please choose a valid file.");
        log.logStuff(WARNING, "FAILED to open a file with reason: no file chosen");
        return;
    }
    // Opened for writing too: the tool will write into the image.
    QFile file(name);
    if (!file.open(QIODevice::ReadWrite)) {
        QMessageBox::information(this, tr("Failed to open file."), file.errorString());
        log.logStuff(ERROR, "FAILED to open the file " + name.toStdString() + " with reason: "
                                + file.errorString().toStdString());
        return;
    }
    field->setText(file.fileName());
}

void Window::on_actionExit_triggered()
{
    close();
}

void Window::on_actionConsole_triggered()
{
    console.show();
}

QString Window::OSDetection()
{
    return ::OSDetection();
}
