#include "progressdialog.h"
#include "toolrun.h"

#include <QtTest>

// The tool's progress lines as the window reads them off standard error,
// and the words the progress dialog makes of them.
class ProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void phaseWords_data();
    void phaseWords();
    void sizes_data();
    void sizes();
};

void ProgressTest::parse_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isProgress");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QByteArray>("phase");

    const QByteArray none;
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
        << QByteArray("writing");
    QTest::newRow("preparing, nothing counted")
        << QByteArray("progress 0 0 preparing") << true << qint64(0) << qint64(0)
        << QByteArray("preparing");
    QTest::newRow("phase, Windows line end")
        << QByteArray("progress 10 20 checking\r") << true << qint64(10) << qint64(20)
        << QByteArray("checking");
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

void ProgressTest::parse()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isProgress);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QByteArray, phase);

    const std::optional<ToolProgress> progress = parseProgress(line);
    QCOMPARE(progress.has_value(), isProgress);
    if (progress) {
        QCOMPARE(progress->done, done);
        QCOMPARE(progress->total, total);
        QCOMPARE(progress->phase, phase);
    }
}

void ProgressTest::phaseWords_data()
{
    QTest::addColumn<QByteArray>("phase");
    QTest::addColumn<QString>("words");

    QTest::newRow("preparing") << QByteArray("preparing") << "Preparing";
    QTest::newRow("saving") << QByteArray("saving") << "Saving the original bytes";
    QTest::newRow("writing") << QByteArray("writing") << "Writing the new data";
    QTest::newRow("checking") << QByteArray("checking") << "Checking what was written";
    // An older tool says none, a newer one may say more: no words rather than wrong ones.
    QTest::newRow("none") << QByteArray() << "";
    QTest::newRow("unknown") << QByteArray("syncing") << "";
    QTest::newRow("another case") << QByteArray("Writing") << "";
}

void ProgressTest::phaseWords()
{
    QFETCH(QByteArray, phase);
    QFETCH(QString, words);
    QCOMPARE(phaseText(phase), words);
}

void ProgressTest::sizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << qint64(0) << "0.0";
    QTest::newRow("one byte") << qint64(1) << "less than 0.1";
    QTest::newRow("just under a rounded 0.1") << qint64(49999) << "less than 0.1";
    QTest::newRow("rounds to 0.1") << qint64(50000) << "0.1";
    QTest::newRow("10^6 bytes, not 2^20") << qint64(1000000) << "1.0";
    QTest::newRow("two mebibytes") << qint64(2097152) << "2.1";
    QTest::newRow("a CD") << qint64(700000000) << "700.0";
    QTest::newRow("past 4 GiB") << qint64(4700000000) << "4700.0";
}

void ProgressTest::sizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    QCOMPARE(megabytes(bytes), shown);
}

QTEST_GUILESS_MAIN(ProgressTest)
#include "tst_progress.moc"
