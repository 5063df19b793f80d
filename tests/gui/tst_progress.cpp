#include "progressdialog.h"

#include <QtTest>

Q_DECLARE_METATYPE(ToolPhase)

// The words and sizes the progress dialog shows.
class ProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void phaseWords_data();
    void phaseWords();
    void sizes_data();
    void sizes();
};

void ProgressTest::phaseWords_data()
{
    QTest::addColumn<ToolPhase>("phase");
    QTest::addColumn<QString>("words");

    QTest::newRow("preparing") << ToolPhase::Preparing << "Preparing";
    QTest::newRow("saving") << ToolPhase::Saving << "Saving the original bytes";
    QTest::newRow("writing") << ToolPhase::Writing << "Writing the new data";
    QTest::newRow("checking") << ToolPhase::Checking << "Checking what was written";
    // An older tool says none, a newer one may say more: no words rather than wrong ones.
    QTest::newRow("none") << ToolPhase::Unnamed << "";
}

void ProgressTest::phaseWords()
{
    QFETCH(ToolPhase, phase);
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
