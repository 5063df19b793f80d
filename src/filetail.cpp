#include "filetail.h"

#include <QFile>

#include <sys/stat.h>

namespace {
// Long enough to hold several time-stamped entries, so another file with the
// same bytes there is not a real possibility.
constexpr int anchorLength = 256;
}

FileTail::FileTail(const QString& path, qint64 limit)
    : path(path)
    , limit(limit)
{
}

FileTail::Read FileTail::read()
{
    Stamp now;
    if (!stampOf(path, now)) {
        following = false; // whatever appears at the path next is read whole
        return {};
    }
    // An append past the limit is read as the file's newest bytes, like a new file.
    const bool sameFile = following && now.device == seen.device && now.inode == seen.inode
                          && now.size >= consumed && now.size - consumed <= limit;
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
    return readNewest(file);
}

bool FileTail::stampOf(const QString& path, Stamp& stamp)
{
#ifdef Q_OS_WIN
    // The UTF-16 call, as the 8-bit one misses names outside the code page.
    // Windows has no inode here (it is 0): the anchor check tells a
    // replaced file from a grown one.
    struct _stat64 status;
    if (::_wstat64(reinterpret_cast<const wchar_t*>(path.utf16()), &status) != 0)
        return false;
#else
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
#endif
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

FileTail::Read FileTail::readNewest(QFile& file)
{
    const qint64 skipped = qMax<qint64>(0, file.size() - limit);
    file.seek(skipped);
    const QByteArray bytes = file.readAll();
    consumed = skipped;
    anchor.clear();
    advance(bytes);
    following = true;
    return {Change::Replaced, bytes, skipped};
}

void FileTail::advance(const QByteArray& bytes)
{
    consumed += bytes.size();
    anchor = bytes.size() >= anchorLength ? bytes.right(anchorLength)
                                          : (anchor + bytes).right(anchorLength);
}
