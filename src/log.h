#pragma once

#include <QString>

#include <string>

// The levels index LOG_LEVELS_CHAR, so their values are fixed.
enum LOG_LEVELS { ERROR = 0, INFO = 1, REPACK = 2, WARNING = 3 };

inline constexpr const char* LOG_LEVELS_CHAR[] = {"ERROR", "INFO", "REPACK", "WARNING"};

// The program's record: log.txt in the working folder at construction,
// only ever appended to. Every start adds a separator and a start entry.
// Each entry opens, writes and closes the file by itself, so a reader sees
// every entry written so far; an entry that cannot be written is dropped.
class Log
{
public:
    Log();

    // Messages are UTF-8. logStuff ends the entry with a line feed;
    // logStuffNN does not (for tool output lines, which bring their own).
    void logStuff(LOG_LEVELS level, std::string message);
    void logStuffNN(LOG_LEVELS level, std::string message);

    static QString getCurrentDate();
    // log.txt in the working folder as it is now.
    static QString filePath();

private:
    void append(const std::string& text);

    const QString logFilePath;
};
