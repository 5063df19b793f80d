#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

// What one "progress DONE TOTAL PHASE" line of the tool says: bytes of the
// whole run, and the word of what the tool is doing (empty from a tool that
// prints the older "progress DONE TOTAL").
struct ToolProgress {
    qint64 done = 0;
    qint64 total = 0;
    QByteArray phase;
};

// A line the tool printed on its standard error, without its line end, read
// as progress; anything else on that channel is not progress.
std::optional<ToolProgress> parseProgress(const QByteArray& line);

// The messages among the tool's output lines that start with `prefix`
// ("warning: ", "error: "), each without the prefix and its line end.
QStringList toolMessages(const QList<QByteArray>& lines, const QByteArray& prefix);

// One run of the repack tool that leaves the event loop running: it asks the
// tool for progress lines on standard error, passes them on, and says when
// the tool has ended or could not be started.
class ToolRun : public QObject
{
    Q_OBJECT

public:
    ToolRun();

    void start(const QString& program, const QStringList& arguments);

    // Valid once ended() was emitted.
    const QProcess& process() const { return tool; }
    // The complete lines on standard output, each with its line end; bytes
    // after the last line end are left out.
    QList<QByteArray> outputLines();

signals:
    void progressed(const ToolProgress& progress);
    void ended();

private:
    void readProgress();
    void endOnStartFailure(QProcess::ProcessError error);

    QProcess tool;
    QByteArray errorLine; // the start of a standard error line still to come whole
};
