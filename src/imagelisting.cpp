#include "imagelisting.h"

#include "toolconsole.h"
#include "toollines.h"

namespace {
// Listing reads the directories, and on a raw Mode 2 image the sectors of
// each file for the form2 mark: even a big image is listed in about a
// second. Past this something is wrong with the image or its disk.
constexpr int patienceMs = 10000;
}

ImageListing::ImageListing()
{
    deadline.setSingleShot(true);
    deadline.setInterval(patienceMs);
    connect(&deadline, &QTimer::timeout, this, &ImageListing::stop);
}

ImageListing::~ImageListing()
{
    stop();
}

void ImageListing::list(const QString& toolPath, const QString& image)
{
    stop();
    tool = std::make_unique<QProcess>();
    tool->setStandardErrorFile(QProcess::nullDevice());
    startWithoutConsole(*tool);
    connect(tool.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ImageListing::finish);
    tool->start(toolPath, {"ls", "-R", image}, QIODevice::ReadOnly);
    deadline.start();
}

void ImageListing::stop()
{
    deadline.stop();
    if (!tool)
        return;
    tool->disconnect(this);
    if (tool->state() != QProcess::NotRunning) {
        tool->kill();
        tool->waitForFinished();
    }
    tool.reset();
}

void ImageListing::finish(int exitCode, QProcess::ExitStatus exitStatus)
{
    deadline.stop();
    const QByteArray output = tool->readAllStandardOutput();
    if (exitStatus == QProcess::NormalExit && exitCode == 0)
        emit listed(filePathsInListing(output));
}
