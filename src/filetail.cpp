#include "filetail.h"

#include <QFile>

#include <sys/stat.h>

namespace {
// Long enough to hold several time-stamped entries, so another file with the
// same bytes there is not a real possibility.
constexpr int anchorLength = 256;
}

FileTail::FileTail(const QString& path)
    : path(path)
{
}

FileTail::Read FileTail::read()
{
    Stamp now;
    if (!stampOf(path, now)) {
        following = false; // whatever appears at the path next is read whole
        return {};
    }
    const bool sameFile = following && now.device == seen.device && now.inode == seen.inode
                          && now.size >= consumed;
    if (sameFile && now.size == consumed && now.modified == seen.modified)
        return {};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {}; // unreadable for the moment: keep what was handed out, try again next time
    seen = now;
    if (sameFile) {
        if (std::optional<QByteArray> appended = readAppended(file))
            return {Change::Appended, *appended};
    }
    return {Change::Replaced, readWhole(file)};
}

bool FileTail::stampOf(const QString& path, Stamp& stamp)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    stamp.device = quint64(status.st_dev);
    stamp.inode = quint64(status.st_ino);
    stamp.size = qint64(status.st_size);
    stamp.modified = qint64(status.st_mtime);
    return true;
}

std::optional<QByteArray> FileTail::readAppended(QFile& file)
{
    if (!file.seek(consumed - anchor.size()))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (!bytes.startsWith(anchor))
        return std::nullopt;
    bytes.remove(0, anchor.size());
    advance(bytes);
    return bytes;
}

QByteArray FileTail::readWhole(QFile& file)
{
    file.seek(0);
    const QByteArray bytes = file.readAll();
    consumed = 0;
    anchor.clear();
    advance(bytes);
    following = true;
    return bytes;
}

void FileTail::advance(const QByteArray& bytes)
{
    consumed += bytes.size();
    anchor = bytes.size() >= anchorLength ? bytes.right(anchorLength)
                                          : (anchor + bytes).right(anchorLength);
}
