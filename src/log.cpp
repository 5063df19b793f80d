#include "log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

Log::Log()
    : logFilePath(filePath())
{
    append("\n--- SEPARATOR ---\n\n");
    logStuff(INFO, "repack-GUI started");
}

void Log::logStuff(LOG_LEVELS level, std::string message)
{
    logStuffNN(level, message + "\n");
}

void Log::logStuffNN(LOG_LEVELS level, std::string message)
{
    append("[" + getCurrentDate().toStdString() + ", " + LOG_LEVELS_CHAR[level] + "] - "
           + message);
}

QString Log::getCurrentDate()
{
    return QDateTime::currentDateTime().toString(Qt::TextDate);
}

QString Log::filePath()
{
    return QDir::currentPath() + "/log.txt";
}

void Log::append(const std::string& text)
{
    QFile file(logFilePath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text))
        return;
    QTextStream stream(&file);
    // Never the locale's codec: paths and tool output beyond ASCII must read
    // back as they were written.
    stream.setCodec("UTF-8");
    stream << QString::fromStdString(text);
}
