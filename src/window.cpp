#include "window.h"

#include "filedrop.h"
#include "ui_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>

#include <string>

QString OSDetection()
{
    return QDir::currentPath() + "/bin/repack.exe";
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
}

Window::~Window()
{
    delete ui;
}

void Window::closeEvent(QCloseEvent* event)
{
    log.logStuff(INFO, "repack-GUI closing");
    // The console is a window of its own: the event loop ends only once it is gone too.
    console.close();
    QMainWindow::closeEvent(event);
}

void Window::import()
{
    if (!requireFile(ui->ISOLabel->text(),
                     "Please make sure the ISO you chose exists and try again.")
        || !requireFile(ui->ReplacementLabel->text(),
                        "Please make sure the replacement file you chose exists and try again."))
        return;

    const QString toolPath = OSDetection();
    const QStringList arguments{"put", ui->ISOLabel->text(), ui->DirLabel->text(),
                                ui->ReplacementLabel->text()};
    QProcess tool;
    // The window does not react while the tool runs; the cursor says why.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    tool.start(toolPath, arguments, QIODevice::ReadWrite);
    log.logStuff(INFO, "Running repack with executable " + toolPath.toStdString()
                           + " and with arguments: " + arguments.join(' ').toStdString());
    tool.waitForFinished(-1);
    QApplication::restoreOverrideCursor();

    logToolOutput(tool);
    reportVerdict(tool);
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

void Window::logToolOutput(QProcess& tool)
{
    // Whole lines only, each with its own line end; a last line without one is dropped.
    while (tool.canReadLine())
        log.logStuffNN(REPACK, tool.readLine().toStdString());
}

void Window::reportVerdict(const QProcess& tool)
{
    if (tool.error() == QProcess::FailedToStart || tool.exitStatus() == QProcess::CrashExit) {
        // A tool that never ran, or died, has no exit status worth reading.
        log.logStuff(ERROR, "repack FAILED to run: " + tool.errorString().toStdString());
        QMessageBox::critical(nullptr, "Error running repack!",
                              "Something went wrong and repack failed to run! "
                                  + tool.errorString());
        return;
    }
    const int status = tool.exitCode();
    if (status != 0) {
        log.logStuff(ERROR, "repack FAILED to run. Status code: " + std::to_string(status));
        QMessageBox::critical(nullptr, "Error running repack!",
                              "Something went wrong and repack failed to run! Status code: "
                                  + QString::number(status));
        return;
    }
    log.logStuff(INFO, "repack completed running with no issues");
    QMessageBox::information(nullptr, "Done!", "Finished!");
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
