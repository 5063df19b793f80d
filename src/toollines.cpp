#include "toollines.h"

namespace {
ToolPhase phaseNamed(const QByteArray& word)
{
    if (word == "preparing")
        return ToolPhase::Preparing;
    if (word == "saving")
        return ToolPhase::Saving;
    if (word == "writing")
        return ToolPhase::Writing;
    if (word == "checking")
        return ToolPhase::Checking;
    return ToolPhase::Unnamed;
}

QStringList messagesAfter(const QList<QByteArray>& lines, const QByteArray& prefix)
{
    QStringList messages;
    for (const QByteArray& line : lines)
        if (line.startsWith(prefix))
            messages << QString::fromUtf8(line.mid(prefix.size())).trimmed();
    return messages;
}
}

std::optional<ToolProgress> parseProgress(const QByteArray& line)
{
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.size() < 3 || fields.size() > 4 || fields[0] != "progress")
        return std::nullopt;
    bool doneRead = false;
    bool totalRead = false;
    const ToolProgress progress{fields[1].toLongLong(&doneRead), fields[2].toLongLong(&totalRead),
                                phaseNamed(fields.value(3))};
    if (!doneRead || !totalRead || progress.done < 0 || progress.done > progress.total)
        return std::nullopt;
    return progress;
}

QStringList toolWarnings(const QList<QByteArray>& lines)
{
    return messagesAfter(lines, "warning: ");
}

QStringList toolErrors(const QList<QByteArray>& lines)
{
    return messagesAfter(lines, "error: ");
}

QStringList moveLinesIn(const QByteArray& output)
{
    return toolWarnings(output.split('\n')).filter(" moves from LBA ");
}

QStringList filePathsInListing(const QByteArray& listing)
{
    QStringList paths;
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if ((fields.size() != 5 && fields.size() != 4) || fields[0].endsWith('/'))
            continue;
        QString path = QString::fromUtf8(fields[0]);
        if (path.startsWith('/'))
            path.remove(0, 1);
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

QList<EarlierPut> earlierPutsIn(const QByteArray& output)
{
    QList<EarlierPut> puts;
    for (const QByteArray& line : output.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        // An image's name may hold anything; the fixed part is at the end.
        if (text.contains(": rolled back a put that was interrupted ")
            && text.endsWith("; the image is as it was before"))
            puts.append({false, {text}});
        else if (text.endsWith(": completed a put that was interrupted after its check had "
                               "passed; the image holds its result"))
            puts.append({true, {text}});
        else if (!puts.isEmpty() && !puts.back().completed
                 && text.endsWith(": restored as it was before the interrupted put"))
            puts.back().lines << text;
        else if (text.contains('\t'))
            break; // the listing itself: the tool says what it recovered first
    }
    return puts;
}
