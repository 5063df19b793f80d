/*
 * Runs the log through Qt Test and compares what lands on disk with the expected text. Log is
 * given no path here, so each test relies on the folder that init() makes beforehand and reads the
 * result back through that same folder. Constructing a Log already writes a separator and a start
 * entry, which the expected texts account for. The last test starts the whole window in a folder
 * it cannot write to.
 */
#include "fixture.h"
#include "log.h"
#include "window.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>

class LogTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these two by name around each test function, and around each data row, so no
    // row sees another's log.
    void init();
    void cleanup();

    void firstStartWritesSeparatorAndStartEntry();
    void secondStartAppendsAfterFirstRun();
    void entries_data();
    void entries();
    void textBeyondAsciiIsWrittenAsUtf8WhateverTheLocale();
    void readOnlyFolderLeavesNoLogAndTheProgramRuns();

private:
    std::unique_ptr<WorkFolder> folder;
};

void LogTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
}

void LogTest::cleanup()
{
    folder.reset();
}

void LogTest::firstStartWritesSeparatorAndStartEntry()
{
    // Whole seconds: the stamp has no finer part.
    const QDateTime before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    Log log;
    const QDateTime after = QDateTime::currentDateTime();

    const QRegularExpression form(
        QStringLiteral(R"(^\n--- SEPARATOR ---\n\n\[(%1), INFO\] - repack-GUI started\n$)")
            .arg(stampPattern));
    const QRegularExpressionMatch match = form.match(QString::fromUtf8(folder->logBytes()));
    QVERIFY2(match.hasMatch(), folder->logBytes().constData());
    const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::TextDate);
    QVERIFY(stamp.isValid());
    // A start at 10:00:00.700 is stamped 10:00:00; the lower bound, cut to 10:00:00 as well, still
    // admits it.
    QVERIFY(stamp >= before && stamp <= after);
}

void LogTest::secondStartAppendsAfterFirstRun()
{
    {
        // The inner scope destroys the first Log before its bytes are read and the second one
        // starts.
        Log first;
        first.logStuff(WARNING, "last entry of the first run");
    }
    const QByteArray firstRun = folder->logBytes();
    Log second;

    QVERIFY(folder->logBytes().startsWith(firstRun));
    QCOMPARE(folder->stamplessLog(),
             QString(stamplessStart) + "[WARNING] - last entry of the first run\n" + stamplessStart);
}

void LogTest::entries_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("withLineEnd");
    QTest::addColumn<QString>("written"); // followed by an INFO entry "next"

    QTest::newRow("error") << int(ERROR) << "disk full" << true << "[ERROR] - disk full\n";
    QTest::newRow("info") << int(INFO) << "fine" << true << "[INFO] - fine\n";
    QTest::newRow("warning") << int(WARNING) << "no file" << true << "[WARNING] - no file\n";
    QTest::newRow("empty message") << int(ERROR) << "" << true << "[ERROR] - \n";
    QTest::newRow("line feeds of its own")
        << int(INFO) << "one\ntwo" << true << "[INFO] - one\ntwo\n";
    QTest::newRow("tool line keeps its own end")
        << int(REPACK) << "copied 5000 bytes\n" << false << "[REPACK] - copied 5000 bytes\n";
    // With no line end the file reads "[REPACK] - half a line[INFO] - next", stamps left out.
    QTest::newRow("no line end runs on into the next entry")
        << int(REPACK) << "half a line" << false << "[REPACK] - half a line";
}

void LogTest::entries()
{
    QFETCH(int, level);
    QFETCH(QString, message);
    QFETCH(bool, withLineEnd);
    QFETCH(QString, written);

    Log log;
    if (withLineEnd)
        log.logStuff(LOG_LEVELS(level), message.toStdString());
    else
        log.logStuffNN(LOG_LEVELS(level), message.toStdString());
    // The follow-up entry shows whether the one before it ended its line.
    log.logStuff(INFO, "next");

    QCOMPARE(folder->entriesAfterStart(), written + "[INFO] - next\n");
}

void LogTest::textBeyondAsciiIsWrittenAsUtf8WhateverTheLocale()
{
    QTextCodec* localeCodec = QTextCodec::codecForLocale();
    // Latin-1 has no check mark and stores ü as one byte, FC, where UTF-8 uses C3 BC, so output
    // through the locale codec would differ.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    const QString message = QStringLiteral("FAILED to open the file /discs/Bücher ✓.iso");
    {
        Log log;
        log.logStuff(ERROR, message.toStdString());
    }
    // The codec is global to the process; it is put back before QVERIFY, which returns from the
    // function on failure.
    QTextCodec::setCodecForLocale(localeCodec);

    QVERIFY(folder->logBytes().endsWith(", ERROR] - " + message.toUtf8() + '\n'));
}

void LogTest::readOnlyFolderLeavesNoLogAndTheProgramRuns()
{
    // Without write permission no file can be created, yet the folder can still be listed and
    // entered.
    QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::ExeOwner);
    {
        PermissionsApply permissions;
        QVERIFY(permissions.isValid());
        Window window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        QVERIFY(!QFile::exists(folder->file("log.txt")));
    }
    QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QTEST_MAIN(LogTest)
#include "tst_log.moc"
