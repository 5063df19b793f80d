#pragma once

#include "console.h"
#include "log.h"
#include "toollines.h"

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
    // Where the repack tool lives (toollocation.h); the name is older than
    // the search of several places.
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
    // A listing's tool finished an earlier, interrupted put: the image
    // changed, so the user hears of it as of an import.
    void reportEarlierPut(const EarlierPut& put);

    // The answer to every attempt to close the window or the progress dialog
    // while an import runs; one box at a time, closed again when the import
    // needs the user's eye for what comes next.
    void sayImportRunning();
    void closeRunningBox();

    Log log;
    Console console;
    // The form's names are older than its fields: ui->ISOLabel, ->DirLabel
    // and ->ReplacementLabel are the line edits holding the image's path,
    // the path inside the image and the host file's path.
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
