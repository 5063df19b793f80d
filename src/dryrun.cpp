#include "dryrun.h"

#include "toolconsole.h"
#include "toollines.h"

DryRun::DryRun()
{
    tool.setStandardErrorFile(QProcess::nullDevice());
    startWithoutConsole(tool);
    connect(&tool, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &DryRun::finish);
    connect(&tool, &QProcess::errorOccurred, this, &DryRun::endOnStartFailure);
}

void DryRun::start(const QString& program, const QStringList& putArguments)
{
    QStringList arguments = putArguments;
    arguments.insert(1, "--dry-run");
    tool.start(program, arguments, QIODevice::ReadOnly);
}

void DryRun::finish(int exitCode, QProcess::ExitStatus exitStatus)
{
    const QByteArray output = tool.readAllStandardOutput();
    emit ended(exitStatus == QProcess::NormalExit && exitCode == 0 ? moveLinesIn(output)
                                                                   : QStringList());
}

void DryRun::endOnStartFailure(QProcess::ProcessError error)
{
    // Every other error is followed by finished().
    if (error == QProcess::FailedToStart)
        emit ended({});
}
