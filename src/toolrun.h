#pragma once

#include "toollines.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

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
