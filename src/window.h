#pragma once

#include "console.h"
#include "log.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class DryRun;
class PathCompletion;
class ProgressDialog;
class QCloseEvent;
class QLineEdit;
class QMessageBox;
class QProcess;
class ToolRun;

namespace Ui {
class Window;
}

// The places the repack tool is looked for, in this order: bin/repack.exe
// under the current working folder, repack in the program's own folder (an
// install puts both programs in one), and bin/repack.exe beside the program
// (the Windows layout).
QStringList toolCandidates();

// Where the repack tool lives: the first of toolCandidates() that is a file,
// or the first of them when none is. Worked out afresh on every call.
QString OSDetection();

// The program's one main window: the three fields, the pickers, the import
// action, and the owner of the log and the console for the whole run.
class Window : public QMainWindow
{
    Q_OBJECT

public:
    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

private slots:
    void import();
    void ISOBrowser();
    void on_actionExit_triggered();
    void on_actionConsole_triggered();
    void replacementBrowser();
    QString OSDetection();

private:
    void closeEvent(QCloseEvent* event) override;

    // Fills the field with a file the user picks, once it proves it can be
    // opened for reading and writing.
    void browseInto(QLineEdit* field, const QString& caption, const QString& filter);
    // Refuses a missing file with a box showing missingText and a WARNING entry.
    bool requireFile(const QString& path, const QString& missingText);
    // "put", the image, the path inside it and the host file, as the fields hold them.
    QStringList putArguments() const;

    // The steps of one import: a dry run that tells whether the file would
    // move, the question whether it may, the put itself, and its verdict.
    bool importRunning() const { return progress != nullptr; }
    void startDryRun();
    void afterDryRun(const QStringList& moveLines);
    bool userLetsFileMove(const QStringList& moveLines);
    void startTool();
    void finishImport();
    // Ends an import: the dialog and any "Import running" box go, the form
    // takes input again.
    void endImport();
    void restoreFocus();
    void logToolOutput(const QList<QByteArray>& lines);
    void reportVerdict(const QProcess& tool, const QList<QByteArray>& lines);

    // The answer to every attempt to close the window or the progress dialog
    // while an import runs; one box at a time, closed again when the import
    // needs the user's eye for what comes next.
    void sayImportRunning();
    void closeRunningBox();

    Log log;
    Console console;
    Ui::Window* ui;
    PathCompletion* pathCompletion;
    // Set from the start of an import to its end; the progress dialog shows
    // while the dry run takes longer than a moment and while the tool runs.
    std::unique_ptr<ProgressDialog> progress;
    std::unique_ptr<DryRun> dryRun;
    std::unique_ptr<ToolRun> run;
    // Found once per import, so that the dry run and the put run one program.
    QString importTool;
    QTimer preparingPatience;
    QPointer<QMessageBox> runningBox;
    // Where the keyboard was when the import started, to put it back there.
    QPointer<QWidget> focusBeforeImport;
};
