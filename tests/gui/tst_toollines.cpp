#include "toollines.h"

#include <QtTest>

Q_DECLARE_METATYPE(ToolPhase)

// The lines of the repack tool as the window reads them.
class ToolLinesTest : public QObject
{
    Q_OBJECT

private slots:
    void progress_data();
    void progress();
    void messages_data();
    void messages();
    void moveLines_data();
    void moveLines();
    void listing_data();
    void listing();
    void earlierPuts_data();
    void earlierPuts();
};

void ToolLinesTest::progress_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isProgress");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<ToolPhase>("phase");

    const ToolPhase none = ToolPhase::Unnamed;
    QTest::newRow("start") << QByteArray("progress 0 4096") << true << qint64(0) << qint64(4096)
                           << none;
    QTest::newRow("past 4 GiB")
        << QByteArray("progress 4294967296 4294969344") << true << qint64(4294967296)
        << qint64(4294969344) << none;
    QTest::newRow("Windows line end")
        << QByteArray("progress 10 20\r") << true << qint64(10) << qint64(20) << none;
    QTest::newRow("empty file") << QByteArray("progress 0 0") << true << qint64(0) << qint64(0)
                                << none;
    QTest::newRow("with its phase")
        << QByteArray("progress 10 20 writing") << true << qint64(10) << qint64(20)
        << ToolPhase::Writing;
    QTest::newRow("preparing, nothing counted")
        << QByteArray("progress 0 0 preparing") << true << qint64(0) << qint64(0)
        << ToolPhase::Preparing;
    QTest::newRow("phase, Windows line end")
        << QByteArray("progress 10 20 checking\r") << true << qint64(10) << qint64(20)
        << ToolPhase::Checking;
    QTest::newRow("saving") << QByteArray("progress 0 20 saving") << true << qint64(0)
                            << qint64(20) << ToolPhase::Saving;
    // A newer tool may say more: no words rather than wrong ones.
    QTest::newRow("a phase this window does not know")
        << QByteArray("progress 1 2 syncing") << true << qint64(1) << qint64(2) << none;
    QTest::newRow("a phase in another case")
        << QByteArray("progress 1 2 Writing") << true << qint64(1) << qint64(2) << none;
    QTest::newRow("done past total") << QByteArray("progress 21 20") << false << qint64()
                                     << qint64() << none;
    QTest::newRow("negative") << QByteArray("progress -1 20") << false << qint64() << qint64()
                              << none;
    QTest::newRow("not a number") << QByteArray("progress ten 20") << false << qint64()
                                  << qint64() << none;
    QTest::newRow("a field short") << QByteArray("progress 10") << false << qint64() << qint64()
                                   << none;
    QTest::newRow("a field more than the phase")
        << QByteArray("progress 1 2 writing 3") << false << qint64() << qint64() << none;
    QTest::newRow("another word") << QByteArray("progressing 1 2") << false << qint64()
                                  << qint64() << none;
    QTest::newRow("an error line")
        << QByteArray("error: disc.iso: image is damaged") << false << qint64() << qint64()
        << none;
}

void ToolLinesTest::progress()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isProgress);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(ToolPhase, phase);

    const std::optional<ToolProgress> progress = parseProgress(line);
    QCOMPARE(progress.has_value(), isProgress);
    if (progress) {
        QCOMPARE(progress->done, done);
        QCOMPARE(progress->total, total);
        QCOMPARE(progress->phase, phase);
    }
}

void ToolLinesTest::messages_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("one of each, among other lines")
        << QByteArray("disc.iso: replaced DATA/A.INT\nwarning: disc.iso: moved\n"
                      "error: disc.iso: DATA/B.INT not found\n")
        << QStringList{"disc.iso: moved"} << QStringList{"disc.iso: DATA/B.INT not found"};
    QTest::newRow("Windows line ends")
        << QByteArray("warning: a\r\nerror: b\r\n") << QStringList{"a"} << QStringList{"b"};
    QTest::newRow("several, in order")
        << QByteArray("error: first\nerror: second\n") << QStringList{}
        << QStringList{"first", "second"};
    // Only at the start of a line, and as the tool spells it.
    QTest::newRow("the word elsewhere or in another case")
        << QByteArray("disc.iso: error: no\nWarning: no\n warning: no\nwarning:no\n")
        << QStringList{} << QStringList{};
    QTest::newRow("names beyond ASCII")
        << QByteArray("error: диск.iso: Über.INT not found\n") << QStringList{}
        << QStringList{"диск.iso: Über.INT not found"};
}

void ToolLinesTest::messages()
{
    QFETCH(QByteArray, output);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, errors);
    QList<QByteArray> lines;
    for (const QByteArray& line : output.split('\n'))
        lines << line + '\n';
    QCOMPARE(toolWarnings(lines), warnings);
    QCOMPARE(toolErrors(lines), errors);
}

void ToolLinesTest::moveLines_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("moves");

    const QByteArray move =
        "d.iso: /DATA/LOGO.INT moves from LBA 25 to LBA 179 because it needs 3 sectors and owns 2";
    QTest::newRow("a move") << "warning: " + move + "\n" << QStringList{QString(move)};
    QTest::newRow("two, among other lines")
        << "d.iso: would replace\nwarning: " + move + "\r\nwarning: " + move + "\n"
        << QStringList{QString(move), QString(move)};
    QTest::newRow("another warning")
        << QByteArray("warning: d.iso: refreshed the MD5 checksum tags\n") << QStringList{};
    QTest::newRow("the phrase without the warning") << move + "\n" << QStringList{};
    QTest::newRow("nothing") << QByteArray() << QStringList{};
}

void ToolLinesTest::moveLines()
{
    QFETCH(QByteArray, output);
    QFETCH(QStringList, moves);
    QCOMPARE(moveLinesIn(output), moves);
}

void ToolLinesTest::listing_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("files, not directories")
        << QByteArray("/DATA/\t23\t2048\t1\t\n/DATA/LOGO.INT\t36\t24576\t12\t\n"
                      "/DATA/TITLE.WP2\t48\t100\t1\t\n/MOVIE/\t24\t2048\t1\t\n"
                      "/MOVIE/Intro Logo.str\t49\t4096\t2\tform2\n/SYSTEM.CNF\t50\t60\t1\t\n")
        << QStringList{"DATA/LOGO.INT", "DATA/TITLE.WP2", "MOVIE/Intro Logo.str", "SYSTEM.CNF"};
    QTest::newRow("Windows line ends")
        << QByteArray("/A.TXT\t30\t1\t1\t\r\n/B/\t31\t2048\t1\t\r\n") << QStringList{"A.TXT"};
    QTest::newRow("four fields, as a tool before the form2 mark printed")
        << QByteArray("/A.TXT\t30\t1\t1\n/B.XA\t31\t4096\t2\tform2\n") << QStringList{"A.TXT", "B.XA"};
    QTest::newRow("names beyond ASCII")
        << QByteArray("/Über/ディスク.bin\t40\t5\t1\n") << QStringList{"Über/ディスク.bin"};
    QTest::newRow("lines that are no entry")
        << QByteArray("error: image.iso: not an ISO 9660 image\n/ONE\t30\n\n/TWO.INT\t1\t2\t3\t\n/SIX\t1\t2\t3\t\t\n")
        << QStringList{"TWO.INT"};
    QTest::newRow("nothing") << QByteArray() << QStringList{};
}

void ToolLinesTest::listing()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, paths);
    QCOMPARE(filePathsInListing(listing), paths);
}

void ToolLinesTest::earlierPuts_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<bool>>("completed");
    QTest::addColumn<QList<QStringList>>("lines");

    const QString rolledBack = "/d/a b.bin: rolled back a put that was interrupted while "
                               "writing; the image is as it was before";
    const QString completed = "/d/a b.iso: completed a put that was interrupted after its check "
                              "had passed; the image holds its result";
    const QString cue = "/d/a b.cue: restored as it was before the interrupted put";
    const QByteArray entry = "/DATA/LOGO.INT\t36\t24576\t12\t\n";
    QTest::newRow("rolled back, then the listing")
        << rolledBack.toUtf8() + "\n" + entry << QList<bool>{false}
        << QList<QStringList>{{rolledBack}};
    QTest::newRow("completed, Windows line end")
        << completed.toUtf8() + "\r\n" + entry << QList<bool>{true}
        << QList<QStringList>{{completed}};
    QTest::newRow("rolled back with its cue sheet")
        << (rolledBack + '\n' + cue + '\n').toUtf8() + entry << QList<bool>{false}
        << QList<QStringList>{{rolledBack, cue}};
    QTest::newRow("a cue sheet line alone is no put")
        << (cue + '\n').toUtf8() << QList<bool>{} << QList<QStringList>{};
    QTest::newRow("a listing only") << entry << QList<bool>{} << QList<QStringList>{};
    // A file may be named like anything; the tool says what it recovered
    // before it lists.
    QTest::newRow("a file named like the line")
        << entry + "/" + completed.toUtf8() + "\t40\t1\t1\t\n" << QList<bool>{}
        << QList<QStringList>{};
}

void ToolLinesTest::earlierPuts()
{
    QFETCH(QByteArray, output);
    QFETCH(QList<bool>, completed);
    QFETCH(QList<QStringList>, lines);
    const QList<EarlierPut> puts = earlierPutsIn(output);
    QList<bool> seenCompleted;
    QList<QStringList> seenLines;
    for (const EarlierPut& put : puts) {
        seenCompleted << put.completed;
        seenLines << put.lines;
    }
    QCOMPARE(seenCompleted, completed);
    QCOMPARE(seenLines, lines);
}

QTEST_MAIN(ToolLinesTest)
#include "tst_toollines.moc"
