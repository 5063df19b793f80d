#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

// Lists an image's files through the tool in the background, for the path
// field's completer. A listing that fails, or takes longer than a user would
// wait, lists nothing.
class ImageListing : public QObject
{
    Q_OBJECT

public:
    ImageListing();
    ~ImageListing() override;

    // Forgets any listing still running and starts one of this image.
    void list(const QString& toolPath, const QString& image);
    // Forgets any listing still running; the tool is stopped, so that it
    // holds no lock on the image.
    void stop();

signals:
    void listed(const QStringList& paths);

private:
    void finish(int exitCode, QProcess::ExitStatus exitStatus);

    std::unique_ptr<QProcess> tool;
    QTimer deadline;
};
