#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// One "repack put --dry-run" with the arguments of the put to come, run in
// the background and kept out of the log: it tells, before anything is
// written, whether the put would move the file. A dry run that fails or
// cannot start tells nothing; the put that follows reports why.
class DryRun : public QObject
{
    Q_OBJECT

public:
    DryRun();

    // putArguments as for the put itself: "put", then its operands.
    void start(const QString& program, const QStringList& putArguments);

signals:
    // Emitted once; empty when nothing moves or the dry run failed.
    void ended(const QStringList& moveLines);

private:
    void finish(int exitCode, QProcess::ExitStatus exitStatus);
    void endOnStartFailure(QProcess::ProcessError error);

    QProcess tool;
};
