#include "imagelisting.h"

#include "toolconsole.h"

#include <QTimer>

namespace {
// Listing reads the directories, and on a raw Mode 2 image the sectors of
// each file for the form2 mark: even a big image is listed in about a
// second. Past this something is wrong with the image or its disk.
constexpr int patienceMs = 10000;
}

ImageListing::ImageListing() = default;

ImageListing::~ImageListing()
{
    for (QProcess* tool : running) {
        tool->disconnect(this);
        tool->waitForFinished(patienceMs);
    }
}

void ImageListing::list(const QString& toolPath, const QString& image)
{
    auto* tool = new QProcess(this);
    running.append(tool);
    latest = tool;
    tool->setStandardErrorFile(QProcess::nullDevice());
    startWithoutConsole(*tool);
    connect(tool, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, tool] { finish(tool); });
    connect(tool, &QProcess::errorOccurred, this, [this, tool](QProcess::ProcessError error) {
        // Every other error is followed by finished().
        if (error == QProcess::FailedToStart)
            finish(tool);
    });
    QTimer::singleShot(patienceMs, tool, [this, tool] {
        if (latest == tool)
            forget();
    });
    tool->start(toolPath, {"ls", "-R", image}, QIODevice::ReadOnly);
}

void ImageListing::forget()
{
    latest = nullptr;
}

void ImageListing::whenIdle(std::function<void()> then)
{
    idleCalls.push_back(std::move(then));
    if (running.isEmpty())
        callWhenIdle();
}

void ImageListing::finish(QProcess* tool)
{
    if (!running.removeOne(tool))
        return;
    tool->disconnect(this);
    // Not before the signal that got here has been handled.
    tool->deleteLater();
    const QByteArray output = tool->readAllStandardOutput();
    const bool listedWhole = tool->error() != QProcess::FailedToStart
                             && tool->exitStatus() == QProcess::NormalExit
                             && tool->exitCode() == 0;
    const bool wanted = latest == tool;
    if (wanted)
        latest = nullptr;

    for (const EarlierPut& put : earlierPutsIn(output))
        emit earlierPutFinished(put);
    if (wanted && listedWhole)
        emit listed(filePathsInListing(output));
    if (running.isEmpty())
        callWhenIdle();
}

void ImageListing::callWhenIdle()
{
    std::vector<std::function<void()>> calls;
    calls.swap(idleCalls);
    for (const std::function<void()>& call : calls)
        call();
}
