// The console on its own: what the view shows after each tick, and when it
// jumps to the end. Ticks are driven by calling update() directly.

#include "console.h"
#include "fixture.h"
#include "log.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextDocument>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

#include <cstdio>
#include <memory>

namespace {

const QByteArray firstRun = "\n--- SEPARATOR ---\n\n"
                            "[Mon Dec 21 08:00:00 2026, INFO] - repack-GUI started\n";

void writeLog(const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::Truncate)
{
    QFile file("log.txt");
    QVERIFY2(file.open(QIODevice::WriteOnly | mode), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void appendLog(const QByteArray& bytes)
{
    writeLog(bytes, QIODevice::Append);
}

QTextBrowser* viewOf(Console& console)
{
    return console.findChild<QTextBrowser*>("logOutputText");
}

QString shown(Console& console)
{
    return viewOf(console)->toPlainText();
}

QByteArray numberedEntries(int from, int count)
{
    QByteArray entries;
    for (int i = from; i < from + count; ++i)
        entries += "[Mon Dec 21 08:00:01 2026, REPACK] - line " + QByteArray::number(i) + "\n";
    return entries;
}

// How the file is changed between two ticks.
enum class FileChange { Truncate, RewriteLonger, RenameLongerOver, RenameSameLengthOver, DeleteAndRecreate };

void apply(FileChange change, const QByteArray& newContent)
{
    switch (change) {
    case FileChange::Truncate:
    case FileChange::RewriteLonger:
        writeLog(newContent);
        break;
    case FileChange::RenameLongerOver:
    case FileChange::RenameSameLengthOver: {
        QFile other("other.txt");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(newContent);
        other.close();
        // QFile::rename refuses an existing target; the point here is the
        // atomic replacement that rename(2) does.
        QCOMPARE(std::rename("other.txt", "log.txt"), 0);
        break;
    }
    case FileChange::DeleteAndRecreate:
        QVERIFY(QFile::remove("log.txt"));
        writeLog(newContent);
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(FileChange)

class ConsoleTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fillsOnFirstTickOnly();
    void timerRefreshesOnlyWhileShown();
    void opensALargeLogAtItsNewestPart();
    void appendsKeepALargeLogsViewBounded_data();
    void appendsKeepALargeLogsViewBounded();
    void jumpsToEndOnlyWhenTextChanged();
    void showsOnlyAppendedEntriesOnce();
    void reloadsWhenFileIsNoLongerAppendedTo_data();
    void reloadsWhenFileIsNoLongerAppendedTo();
    void keepsViewWhileFileIsMissing();
    void showsMarkupLiterally_data();
    void showsMarkupLiterally();
    void joinsCharacterSplitAcrossTicks();
    void showsWindowsLineEndsAsLines();
    void showsNonAsciiPathsAsWritten();

private:
    std::unique_ptr<WorkFolder> folder;
};

void ConsoleTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
}

void ConsoleTest::cleanup()
{
    folder.reset();
}

void ConsoleTest::fillsOnFirstTickOnly()
{
    writeLog(firstRun);
    Console console;
    QCOMPARE(shown(console), QString());
    console.update();
    QCOMPARE(shown(console), QString(firstRun));
}

void ConsoleTest::timerRefreshesOnlyWhileShown()
{
    Console console;
    writeLog(firstRun);
    // Hidden, it reads nothing: a big log costs nothing until it is opened.
    QTest::qWait(1300);
    QCOMPARE(shown(console), QString());

    console.show();
    QCOMPARE(shown(console), QString(firstRun)); // at once, not at the next tick
    appendLog(numberedEntries(0, 1));
    QTRY_COMPARE_WITH_TIMEOUT(shown(console), QString(firstRun + numberedEntries(0, 1)), 3000);

    console.hide();
    appendLog(numberedEntries(1, 1));
    QTest::qWait(1300);
    QCOMPARE(shown(console), QString(firstRun + numberedEntries(0, 1)));
    console.show();
    QCOMPARE(shown(console), QString(firstRun + numberedEntries(0, 2)));
    console.close();
}

namespace {
// A log of about `megabytes` MB of numbered entries, with non-ASCII paths.
QByteArray largeLog(int megabytes)
{
    QByteArray log = firstRun;
    for (int i = 0; log.size() < megabytes * 1000 * 1000; ++i)
        log += "[Mon Dec 21 08:00:01 2026, REPACK] - line " + QByteArray::number(i)
               + " of /srv/Über Disc/DATA/LOGO.INT\n";
    return log;
}

// The view's first line, which says what of the log is not shown.
const QRegularExpression leftOutLine(QStringLiteral("^… \\d+\\.\\d MiB of earlier entries are in (.*)$"));

// Checks that the view is the log's newest whole lines after a line saying
// how much is left out and where, and that the two add up to the file.
void verifyNewestPartShown(Console& console, const QString& logPath)
{
    const QString text = shown(console);
    const int firstLineEnd = text.indexOf('\n');
    const QRegularExpressionMatch leftOut = leftOutLine.match(text.left(firstLineEnd));
    QVERIFY2(leftOut.hasMatch(), qPrintable(text.left(200)));
    QCOMPARE(leftOut.captured(1), logPath);
    const QByteArray newest = text.mid(firstLineEnd + 1).toUtf8();
    QVERIFY2(newest.startsWith("[Mon Dec 21 "), newest.left(80).constData());

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray whole = log.readAll();
    QVERIFY(whole.endsWith(newest));
    QCOMPARE(whole.at(whole.size() - newest.size() - 1), '\n');
    const double leftOutMiB = double(whole.size() - newest.size()) / (1024 * 1024);
    QCOMPARE(text.section(' ', 1, 1), QString::number(leftOutMiB, 'f', 1));
}
}

void ConsoleTest::opensALargeLogAtItsNewestPart()
{
    writeLog(largeLog(5));
    Console console;
    console.show();
    QVERIFY(QTest::qWaitForWindowExposed(&console));
    verifyNewestPartShown(console, folder->file("log.txt"));
    QVERIFY(viewOf(console)->document()->blockCount() < 30000);
    QScrollBar* bar = viewOf(console)->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    const QString firstLine = shown(console).section('\n', 0, 0);
    appendLog(numberedEntries(0, 2));
    console.update();
    QVERIFY(shown(console).startsWith(firstLine + '\n'));
    QVERIFY(shown(console).endsWith(numberedEntries(0, 2)));
    console.close();
}

void ConsoleTest::appendsKeepALargeLogsViewBounded_data()
{
    QTest::addColumn<int>("entriesPerTick");
    QTest::addColumn<int>("ticks");
    QTest::newRow("many small appends") << 2000 << 30;
    QTest::newRow("one append past what is read at once") << 60000 << 1;
}

void ConsoleTest::appendsKeepALargeLogsViewBounded()
{
    QFETCH(int, entriesPerTick);
    QFETCH(int, ticks);
    writeLog(firstRun);
    Console console;
    console.show();
    for (int tick = 0; tick < ticks; ++tick) {
        appendLog(numberedEntries(tick * entriesPerTick, entriesPerTick));
        console.update();
        QVERIFY(viewOf(console)->document()->blockCount() < 30000);
    }
    QVERIFY(shown(console).endsWith(numberedEntries(ticks * entriesPerTick - 1, 1)));
    verifyNewestPartShown(console, folder->file("log.txt"));
    console.close();
}

void ConsoleTest::jumpsToEndOnlyWhenTextChanged()
{
    writeLog(firstRun + numberedEntries(0, 300));
    Console console;
    console.show();
    QVERIFY(QTest::qWaitForWindowExposed(&console));
    console.update();
    QScrollBar* bar = viewOf(console)->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // The range settles in the event loop, after the tick.
    QTest::qWait(50);
    bar->setValue(0);
    console.update();
    QTest::qWait(50);
    QCOMPARE(bar->value(), 0);

    const int maximumBefore = bar->maximum();
    appendLog(numberedEntries(300, 1));
    console.update();
    QTRY_VERIFY(bar->maximum() > maximumBefore);
    QCOMPARE(bar->value(), bar->maximum());
    console.close();
}

void ConsoleTest::showsOnlyAppendedEntriesOnce()
{
    writeLog(firstRun);
    Console console;
    console.update();
    appendLog(numberedEntries(0, 2));
    console.update();
    console.update();
    appendLog(numberedEntries(2, 1));
    console.update();
    QCOMPARE(shown(console), QString(firstRun + numberedEntries(0, 3)));
}

void ConsoleTest::reloadsWhenFileIsNoLongerAppendedTo_data()
{
    QTest::addColumn<FileChange>("change");
    QTest::addColumn<QByteArray>("newContent");

    // Each new file starts like the old one and differs near the old end,
    // where a reader that only trusts the length would go wrong.
    const QByteArray secondRun = "\n--- SEPARATOR ---\n\n"
                                 "[Mon Dec 21 09:30:00 2026, INFO] - repack-GUI started\n";
    const QByteArray longer = secondRun + numberedEntries(0, 3);
    QTest::newRow("truncated") << FileChange::Truncate << QByteArray("\n--- SEPARATOR ---\n\n");
    QTest::newRow("rewritten longer in place") << FileChange::RewriteLonger << longer;
    QTest::newRow("replaced by a longer file") << FileChange::RenameLongerOver << longer;
    QTest::newRow("replaced by a file of the same length")
        << FileChange::RenameSameLengthOver << secondRun;
    QTest::newRow("deleted and recreated longer") << FileChange::DeleteAndRecreate << longer;
}

void ConsoleTest::reloadsWhenFileIsNoLongerAppendedTo()
{
    QFETCH(FileChange, change);
    QFETCH(QByteArray, newContent);
    writeLog(firstRun);
    Console console;
    console.update();

    apply(change, newContent);
    console.update();
    QCOMPARE(shown(console), QString(newContent));

    appendLog(numberedEntries(10, 1));
    console.update();
    QCOMPARE(shown(console), QString(newContent + numberedEntries(10, 1)));
}

void ConsoleTest::keepsViewWhileFileIsMissing()
{
    writeLog(firstRun + numberedEntries(0, 2));
    Console console;
    console.update();

    QVERIFY(QFile::remove("log.txt"));
    console.update();
    console.update();
    QCOMPARE(shown(console), QString(firstRun + numberedEntries(0, 2)));

    appendLog(firstRun);
    console.update();
    QCOMPARE(shown(console), QString(firstRun));
}

void ConsoleTest::showsMarkupLiterally_data()
{
    QTest::addColumn<QByteArray>("firstRead");
    QTest::addColumn<QByteArray>("appended");

    const QByteArray markup = "[Mon Dec 21 08:00:02 2026, WARNING] - FAILED to open the file "
                              "<b>disc</b> &amp; <i>copy</i>.iso with reason: file doesn't exist\n";
    // Markup on the first line is what makes a guessing setter take it all as rich text.
    QTest::newRow("read whole") << "<html>" + markup << QByteArray();
    QTest::newRow("appended") << firstRun << markup;
}

void ConsoleTest::showsMarkupLiterally()
{
    QFETCH(QByteArray, firstRead);
    QFETCH(QByteArray, appended);
    writeLog(firstRead);
    Console console;
    console.update();
    appendLog(appended);
    console.update();
    QCOMPARE(shown(console), QString(firstRead + appended));
}

void ConsoleTest::joinsCharacterSplitAcrossTicks()
{
    // Two-, three- and four-byte characters, fed one byte per tick.
    const QString characters = QStringLiteral("é€\U0001F4BF\n");
    writeLog(firstRun);
    Console console;
    console.update();

    const QByteArray bytes = characters.toUtf8();
    for (char byte : bytes) {
        appendLog(QByteArray(1, byte));
        console.update();
        QVERIFY2(!shown(console).contains(QChar::ReplacementCharacter), qPrintable(shown(console)));
    }
    QCOMPARE(shown(console), QString(firstRun) + characters);
}

void ConsoleTest::showsWindowsLineEndsAsLines()
{
    writeLog(firstRun);
    Console console;
    console.update();
    appendLog("[Mon Dec 21 08:00:03 2026, REPACK] - one\r\n[Mon Dec 21 08:00:03 2026, REPACK] - two\r");
    console.update();
    appendLog("\n");
    console.update();
    QCOMPARE(shown(console), QString(firstRun)
                                 + "[Mon Dec 21 08:00:03 2026, REPACK] - one\n"
                                   "[Mon Dec 21 08:00:03 2026, REPACK] - two\n");
}

void ConsoleTest::showsNonAsciiPathsAsWritten()
{
    const QString path = QStringLiteral("/srv/zoë/ディスク/Ärger ✓.iso");
    Log log;
    Console console;
    console.update();
    log.logStuff(WARNING, ("FAILED to open the file " + path + " with reason: file doesn't exist")
                              .toStdString());
    console.update();
    QVERIFY2(shown(console).contains(" - FAILED to open the file " + path + " with reason:"),
             qPrintable(shown(console)));
}

QTEST_MAIN(ConsoleTest)
#include "console_test.moc"
