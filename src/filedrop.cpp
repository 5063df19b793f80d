#include "filedrop.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

namespace {
// The dropped file's local path, or an empty string for any other drop.
QString singleLocalFile(const QMimeData* data)
{
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return {};
    return urls.front().toLocalFile();
}
}

bool LocalFileDrop::eventFilter(QObject* watched, QEvent* event)
{
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (!field)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // A drag-enter event is a drag-move event too.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (singleLocalFile(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = singleLocalFile(drop->mimeData());
        if (path.isEmpty())
            return false;
        field->setText(path);
        drop->acceptProposedAction();
        return true;
    }
    default:
        return false;
    }
}
