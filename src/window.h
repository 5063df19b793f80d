#pragma once

#include "console.h"
#include "log.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>

class PathCompletion;
class ProgressDialog;
class QCloseEvent;
class QLineEdit;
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

// Every path OSDetection() looks at for the tool, in the order it looks, so
// that a tool that cannot be started can be reported with them.
QStringList toolPathsTried();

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
    // The answer to every attempt to close the window or the progress dialog
    // while an import runs.
    static void sayImportRunning();
    // The two halves of starting an import: the tool, with its command line
    // logged, and the modal dialog that stands for it until it ends.
    void startTool();
    void showProgressDialog();
    // Runs from the event loop once the tool of the running import has ended.
    void finishImport();
    void logToolOutput(const QList<QByteArray>& lines);
    void reportVerdict(const QProcess& tool, const QList<QByteArray>& lines);

    Log log;
    Console console;
    Ui::Window* ui;
    PathCompletion* pathCompletion;
    // Both set while an import runs, and only then.
    std::unique_ptr<ToolRun> run;
    std::unique_ptr<ProgressDialog> progress;
};
