#include "toolrun.h"

#include <QtTest>

// The tool's progress lines as the window reads them off standard error.
class ProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void ProgressTest::parse_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isProgress");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");

    QTest::newRow("start") << QByteArray("progress 0 4096") << true << qint64(0) << qint64(4096);
    QTest::newRow("past 4 GiB")
        << QByteArray("progress 4294967296 4294969344") << true << qint64(4294967296)
        << qint64(4294969344);
    QTest::newRow("Windows line end") << QByteArray("progress 10 20\r") << true << qint64(10)
                                      << qint64(20);
    QTest::newRow("empty file") << QByteArray("progress 0 0") << true << qint64(0) << qint64(0);
    QTest::newRow("done past total") << QByteArray("progress 21 20") << false << qint64() << qint64();
    QTest::newRow("negative") << QByteArray("progress -1 20") << false << qint64() << qint64();
    QTest::newRow("not a number") << QByteArray("progress ten 20") << false << qint64() << qint64();
    QTest::newRow("a field short") << QByteArray("progress 10") << false << qint64() << qint64();
    QTest::newRow("a field more") << QByteArray("progress 1 2 3") << false << qint64() << qint64();
    QTest::newRow("another word") << QByteArray("progressing 1 2") << false << qint64() << qint64();
    QTest::newRow("an error line")
        << QByteArray("error: disc.iso: image is damaged") << false << qint64() << qint64();
}

void ProgressTest::parse()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isProgress);
    QFETCH(qint64, done);
    QFETCH(qint64, total);

    const std::optional<ToolProgress> progress = parseProgress(line);
    QCOMPARE(progress.has_value(), isProgress);
    if (progress) {
        QCOMPARE(progress->done, done);
        QCOMPARE(progress->total, total);
    }
}

QTEST_GUILESS_MAIN(ProgressTest)
#include "tst_progress.moc"
