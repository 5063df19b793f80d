// The console on its own: what the view shows after each tick, and when it
// jumps to the end. Ticks are driven by calling update() directly.

#include "console.h"
#include "fixture.h"
#include "log.h"

#include <QFile>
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
    void timerRefreshesHiddenConsole();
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

void ConsoleTest::timerRefreshesHiddenConsole()
{
    Console console;
    writeLog(firstRun);
    QVERIFY(!console.isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(shown(console), QString(firstRun), 3000);
    appendLog(numberedEntries(0, 1));
    QTRY_COMPARE_WITH_TIMEOUT(shown(console), QString(firstRun + numberedEntries(0, 1)), 3000);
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
