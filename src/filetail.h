#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

class QFile;

// Follows a file that is only ever appended to, and hands out the bytes
// added since the previous read. Truncation, deletion and re-creation, or
// another file put in its place are noticed and answered with the file
// afresh, so the caller's copy does not drift from the file. No read hands
// out more than the newest `limit` bytes: what is older is only counted.
class FileTail
{
public:
    enum class Change { None, Appended, Replaced };

    struct Read {
        Change change = Change::None;
        // The appended bytes, or the file's newest bytes when replaced.
        QByteArray bytes;
        qint64 skipped = 0; // when replaced: the bytes before those handed out
    };

    FileTail(const QString& path, qint64 limit);

    // Costs one status call when nothing changed, whatever the file's size.
    Read read();
    const QString& filePath() const { return path; }
    // The next read starts afresh, as if another file had taken this one's place.
    void restart() { following = false; }

private:
    // What a status call says about the file; a different device or inode
    // means another file now sits at the path.
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0;
    };

    static bool stampOf(const QString& path, Stamp& stamp);
    // The bytes after those handed out, if the file still holds those where they were.
    std::optional<QByteArray> readAppended(QFile& file);
    Read readNewest(QFile& file);
    void advance(const QByteArray& bytes);

    const QString path;
    const qint64 limit;
    bool following = false; // false until read once, and again once the file is gone
    Stamp seen;
    qint64 consumed = 0;
    // The last bytes handed out: an append is only taken as one when the file
    // still holds them just before the new bytes.
    QByteArray anchor;
};
