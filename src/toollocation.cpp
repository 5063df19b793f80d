#include "toollocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QStringList toolCandidates()
{
#ifdef Q_OS_WIN
    const QString installedName = "repack.exe";
#else
    const QString installedName = "repack";
#endif
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList candidates{QDir::currentPath() + "/bin/repack.exe",
                           programFolder + '/' + installedName, programFolder + "/bin/repack.exe"};
    // Started in its own folder, the first and the last are one file.
    candidates.removeDuplicates();
    return candidates;
}

QString OSDetection()
{
    const QStringList candidates = toolCandidates();
    // A file, not merely a name: the build folder holds a folder named repack.
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile())
            return candidate;
    return candidates.first();
}
