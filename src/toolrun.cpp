#include "toolrun.h"

#include "toolconsole.h"

#include <QProcessEnvironment>

namespace {
// No line the tool prints is this long; a channel that never ends a line
// must not grow without bound.
constexpr int longestErrorLine = 4096;
}

ToolRun::ToolRun()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("REPACK_PROGRESS", "lines");
    tool.setProcessEnvironment(environment);
    startWithoutConsole(tool);
    connect(&tool, &QProcess::readyReadStandardError, this, &ToolRun::readProgress);
    connect(&tool, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ToolRun::ended);
    connect(&tool, &QProcess::errorOccurred, this, &ToolRun::endOnStartFailure);
}

void ToolRun::start(const QString& program, const QStringList& arguments)
{
    tool.start(program, arguments, QIODevice::ReadWrite);
}

QList<QByteArray> ToolRun::outputLines()
{
    tool.setReadChannel(QProcess::StandardOutput);
    QList<QByteArray> lines;
    while (tool.canReadLine())
        lines.append(tool.readLine());
    return lines;
}

void ToolRun::readProgress()
{
    errorLine += tool.readAllStandardError();
    for (int end = errorLine.indexOf('\n'); end >= 0; end = errorLine.indexOf('\n')) {
        if (const std::optional<ToolProgress> progress = parseProgress(errorLine.left(end)))
            emit progressed(*progress);
        errorLine.remove(0, end + 1);
    }
    if (errorLine.size() > longestErrorLine)
        errorLine.clear();
}

void ToolRun::endOnStartFailure(QProcess::ProcessError error)
{
    // Every other error is followed by finished().
    if (error == QProcess::FailedToStart)
        emit ended();
}
