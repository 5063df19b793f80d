#pragma once

#include "toollines.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Lists an image's files through the tool in the background, for the path
// field's completer. A listing that fails, or takes longer than a user would
// wait, lists nothing. A listing is never stopped half way: the tool first
// rolls back or completes a put that was interrupted on the image, and
// what it says of that is reported whatever became of the listing.
class ImageListing : public QObject
{
    Q_OBJECT

public:
    ImageListing();
    // Waits for the listings still running, as their image may be half
    // way through its recovery.
    ~ImageListing() override;

    // Starts a listing of this image; one started earlier lists nothing.
    void list(const QString& toolPath, const QString& image);
    // The listing started last lists nothing.
    void forget();
    // Calls `then` once no listing runs, at once if none does: the tool
    // locks the image it lists, and a put must have it to itself.
    void whenIdle(std::function<void()> then);

signals:
    void listed(const QStringList& paths);
    // A listing's tool rolled back or completed an earlier put.
    void earlierPutFinished(const EarlierPut& put);

private:
    void finish(QProcess* tool);
    void callWhenIdle();

    // The tools still running, each a child of this; the last one started
    // while its listing is still wanted.
    QList<QProcess*> running;
    QProcess* latest = nullptr;
    std::vector<std::function<void()>> idleCalls;
};
