#include "window.h"

#include "filedrop.h"
#include "pathcompletion.h"
#include "progressdialog.h"
#include "toolrun.h"
#include "ui_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>

#include <string>

namespace {
// Below the fixed first line, what the tool said: a moved file breaks discs
// that read it by sector address, and a failure's reason is the user's next
// step, so neither may be only in the log.
QString withMessages(const QString& text, const QStringList& messages)
{
    if (messages.isEmpty())
        return text;
    return text + "\n\n" + messages.join('\n');
}
}

QStringList toolCandidates()
{
#ifdef Q_OS_WIN
    const QString installedName = "repack.exe";
#else
    const QString installedName = "repack";
#endif
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {QDir::currentPath() + "/bin/repack.exe", programFolder + '/' + installedName,
            programFolder + "/bin/repack.exe"};
}

QString OSDetection()
{
    const QStringList candidates = toolCandidates();
    // A file, not merely a name: the build folder holds a folder named repack.
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile())
            return candidate;
    return candidates.first();
}

QStringList toolPathsTried()
{
    return {::OSDetection()};
}

Window::Window(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::Window)
{
    ui->setupUi(this);
    connect(ui->ISOBrowse, &QPushButton::clicked, this, &Window::ISOBrowser);
    connect(ui->replaceBrowse, &QPushButton::clicked, this, &Window::replacementBrowser);
    connect(ui->importButton, &QPushButton::clicked, this, &Window::import);

    auto* fileDrop = new LocalFileDrop(this);
    for (QLineEdit* field : {ui->ISOLabel, ui->DirLabel, ui->ReplacementLabel})
        field->installEventFilter(fileDrop);
    pathCompletion = new PathCompletion(ui->ISOLabel, ui->DirLabel);
}

Window::~Window()
{
    delete ui;
}

void Window::closeEvent(QCloseEvent* event)
{
    if (run) {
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
    QMessageBox::information(nullptr, "Import running",
                             "An import is still running. Close the window once it has "
                             "finished.");
}

void Window::import()
{
    if (!requireFile(ui->ISOLabel->text(),
                     "Please make sure the ISO you chose exists and try again.")
        || !requireFile(ui->ReplacementLabel->text(),
                        "Please make sure the replacement file you chose exists and try again."))
        return;

    pathCompletion->pause();
    startTool();
    showProgressDialog();
}

void Window::startTool()
{
    const QString toolPath = OSDetection();
    const QStringList arguments{"put", ui->ISOLabel->text(), ui->DirLabel->text(),
                                ui->ReplacementLabel->text()};
    run = std::make_unique<ToolRun>();
    // Queued: a tool that cannot start says so inside start(), before its
    // command line is in the log.
    connect(run.get(), &ToolRun::ended, this, &Window::finishImport, Qt::QueuedConnection);
    run->start(toolPath, arguments);
    log.logStuff(INFO, "Running repack with executable " + toolPath.toStdString()
                           + " and with arguments: " + arguments.join(' ').toStdString());
}

void Window::showProgressDialog()
{
    progress = std::make_unique<ProgressDialog>(ui->DirLabel->text(), ui->ISOLabel->text(),
                                                ui->ReplacementLabel->text(), this);
    connect(run.get(), &ToolRun::progressed, progress.get(), &ProgressDialog::showProgress);
    // Queued: the box must not be up inside the dialog's own handler, which
    // the end of the run deletes.
    connect(
        progress.get(), &ProgressDialog::closeRefused, this,
        [this] {
            if (run)
                sayImportRunning();
        },
        Qt::QueuedConnection);
    // One import at a time, with the fields it was started from.
    ui->centralwidget->setEnabled(false);
    progress->show();
}

void Window::finishImport()
{
    progress.reset();
    ui->centralwidget->setEnabled(true);
    // No longer running once the verdict box is up: the window may close then.
    const std::unique_ptr<ToolRun> ended = std::move(run);
    const QList<QByteArray> lines = ended->outputLines();
    logToolOutput(lines);
    reportVerdict(ended->process(), lines);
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

void Window::reportVerdict(const QProcess& tool, const QList<QByteArray>& lines)
{
    const QString failed = "Something went wrong and repack failed to run! ";
    const QStringList errors = toolMessages(lines, "error: ");
    if (tool.error() == QProcess::FailedToStart) {
        log.logStuff(ERROR, "repack FAILED to run: " + tool.errorString().toStdString());
        QMessageBox::critical(nullptr, "Error running repack!",
                              withMessages(failed + tool.errorString(),
                                           QStringList("Paths tried:") + toolPathsTried()));
        return;
    }
    if (tool.exitStatus() == QProcess::CrashExit) {
        // A tool that died has no exit status worth reading.
        log.logStuff(ERROR, "repack FAILED to run: " + tool.errorString().toStdString());
        QMessageBox::critical(nullptr, "Error running repack!",
                              withMessages(failed + tool.errorString(), errors));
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
                             withMessages("Finished!", toolMessages(lines, "warning: ")));
}

void Window::ISOBrowser()
{
    browseInto(ui->ISOLabel, tr("Open an ISO"),
               tr("ISO files (*.ISO);;Raw CD images (*.BIN);;All Files (*)"));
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
