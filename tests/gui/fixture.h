#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <linux/capability.h>

#include <functional>
#include <memory>

class QFileDialog;
class QMessageBox;
class QWidget;
class Window;

// A fresh temporary folder made the current working folder for one test;
// the previous one comes back afterwards.
class WorkFolder
{
public:
    WorkFolder();
    ~WorkFolder();

    bool isValid() const;
    QString path() const;
    QString file(const QString& name) const;
    // Writes a file there, making its folders; returns its absolute path.
    QString write(const QString& name, const QByteArray& bytes) const;
    QByteArray logBytes() const;
    // log.txt decoded as UTF-8 with every entry's time stamp cut out, so
    // "[Mon Dec 21 08:12:42 2026, INFO] - x" reads "[INFO] - x".
    QString stamplessLog() const;
    // The entries after this run's separator and start entry, stampless.
    // Returns "<no start entry>" when the log does not begin with them.
    QString entriesAfterStart() const;

private:
    QTemporaryDir dir;
    QString previous;
};

// Fails the calling test when a top-level widget is still shown: every test
// ends with no window left open.
void verifyNoWindowShown();

// For tests that each have one shown main window: showWindow makes and shows
// it, failing the calling test when it does not appear; closeWindow destroys
// it and then verifies that no window is left shown.
void showWindow(std::unique_ptr<Window>& window);
void closeWindow(std::unique_ptr<Window>& window);

// The time stamp of an entry as Log writes it, and the texts every start writes.
extern const char* const stampPattern;
extern const char* const stamplessStart;

// Stand-in for the repack tool at bin/repack.exe, or another path, under a
// folder. It records its argument vector, copies the files it is given onto
// its standard output and error, and then exits with the status it is given
// or crashes. It keeps these files in its own folder. Run as
// "put --dry-run ...", it only records that and prints what it is given
// for a dry run.
class StandInTool
{
public:
    explicit StandInTool(const QString& folder, const QString& name = "bin/repack.exe");

    void printOnStandardOutput(const QByteArray& bytes) const;
    void printOnStandardError(const QByteArray& bytes) const;
    // After standard error: these lines on standard error, each followed by
    // a pause of 0.3 s, as a long put prints its progress.
    void printSlowlyOnStandardError(const QByteArray& lines) const;
    void exitWith(int status) const;
    void printOnDryRun(const QByteArray& bytes) const;
    void makeDryRunTake(double seconds) const;
    // Any other run (a listing, a put) waits this long before it answers.
    void makeRunTake(double seconds) const;
    void crash() const;
    void makeNotExecutable() const;
    void remove() const;
    // The state a test table names: "stand-in" leaves the tool as it is;
    // "absent", "not executable" and "crashes" call the matching change above.
    void putInState(const QString& state) const;

    // The arguments of its last run.
    QStringList receivedArguments() const;
    int runs() const;
    // Of its last dry run, and how many it had.
    QStringList dryRunArguments() const;
    int dryRuns() const;

private:
    QString file(const QString& name) const;

    QString tool;
    QString toolFolder;
};

// Root passes every permission check, so a read-only file or folder would not
// be one for a test run as root. While this lives, the calling thread loses
// that override (a no-op for an ordinary user) and permissions apply.
class PermissionsApply
{
public:
    PermissionsApply();
    ~PermissionsApply();
    bool isValid() const { return valid; }

private:
    __user_cap_data_struct saved[_LINUX_CAPABILITY_U32S_3] = {};
    bool valid = false;
};

// Answers every modal message box and file dialog from a timer, as a user
// would, and records what it saw.
class ModalAnswerer : public QObject
{
public:
    struct Box {
        QString seen;          // "kind|title|text", kind "critical" or "information"
        QWidget* parent;       // the box's parent widget
        bool cursorBusy;       // an override cursor was set while the box was up
        bool progressShown;    // an import's progress dialog was shown beside the box
        QStringList otherBoxes; // titles of the other message boxes shown beside it
        QStringList buttons;   // the texts of its buttons
        QString defaultButton; // and of its default and escape buttons
        QString escapeButton;
    };
    struct FileDialog {
        QString caption;
        QStringList filters;
        QString selectedFilter;
        QWidget* parent;
    };

    ModalAnswerer();

    // The next file dialog gets this file chosen; an empty path cancels it.
    void chooseInFileDialog(const QString& path) { choice = path; }
    // Boxes stay up until this holds, as for a user who is slow to answer.
    void answerBoxesOnlyWhen(std::function<bool()> condition) { mayAnswer = std::move(condition); }
    // A question box (one with a question icon) gets this; by default Escape.
    void answerQuestionsWith(std::function<void(QMessageBox*)> answer) { answerQuestion = std::move(answer); }

    QList<Box> boxes;
    QList<FileDialog> fileDialogs;

    QStringList boxesSeen() const;

private:
    void answer();
    void answerBox(QMessageBox* box);
    void answerFileDialog(QFileDialog* dialog);

    QTimer poll;
    QString choice;
    std::function<bool()> mayAnswer = [] { return true; };
    std::function<void(QMessageBox*)> answerQuestion;
    QPointer<QFileDialog> answered;
};
