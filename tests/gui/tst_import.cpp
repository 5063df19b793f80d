#include "fixture.h"
#include "progressdialog.h"
#include "window.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <optional>

class ImportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void import_data();
    void import();
    void windowStaysAliveWhileTheToolRuns();
    void toolMayEndWhileTheRunningBoxIsUp();
    void realToolReplacesTheFileInARealImage_data();
    void realToolReplacesTheFileInARealImage();

private:
    QLineEdit* field(const char* name) const { return window->findChild<QLineEdit*>(name); }
    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }
    void fillAndImport(const QString& image, const QString& inside, const QString& host);
    // Import! returns at once; the run is over when the boxes it shows are.
    void waitForBoxes(const ModalAnswerer& answerer, int count) const;

    std::unique_ptr<WorkFolder> folder;
    std::unique_ptr<StandInTool> tool;
    std::unique_ptr<Window> window;
};

void ImportTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
    for (const char* name : {"image.iso", "new.int", "my image.iso", "new logo.int"})
        folder->write(name, name);
    tool = std::make_unique<StandInTool>(folder->path());
    // Whatever the tool says on its standard error stays out of the log.
    tool->printOnStandardError("noise on standard error\n");
    showWindow(window);
}

void ImportTest::cleanup()
{
    closeWindow(window);
    tool.reset();
    folder.reset();
}

void ImportTest::fillAndImport(const QString& image, const QString& inside, const QString& host)
{
    QTest::keyClicks(field("ISOLabel"), image);
    QTest::keyClicks(field("DirLabel"), inside);
    QTest::keyClicks(field("ReplacementLabel"), host);
    QTest::mouseClick(button("importButton"), Qt::LeftButton);
}

void ImportTest::waitForBoxes(const ModalAnswerer& answerer, int count) const
{
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), count, 20000);
    QVERIFY(!window->findChild<ProgressDialog*>());
}

namespace {
const QString isoBox = "critical|Error opening file.|Please make sure the ISO you chose exists and try again.";
const QString hostBox = "critical|Error opening file.|Please make sure the replacement file you chose exists and try again.";
const QString doneBox = "information|Done!|Finished!";
const QString failedBox = "critical|Error running repack!|Something went wrong and repack failed to run! ";
const QString notRun = "<did not run>";

QString commandLine(const QString& arguments)
{
    return "[INFO] - Running repack with executable {dir}/bin/repack.exe and with arguments: "
           + arguments + "\n";
}
const QString success = "[INFO] - repack completed running with no issues\n";
}

void ImportTest::import_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("inside");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("toolState"); // "stand-in", "absent", "not executable", "crashes"
    QTest::addColumn<QByteArray>("toolOutput");
    QTest::addColumn<int>("toolStatus");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("log");            // the entries after the start entry
    QTest::addColumn<QStringList>("toolArguments");
    QTest::addColumn<QString>("reasonHolds");    // for a tool that did not run: part of the reason

    const QStringList usual{"put", "{dir}/image.iso", "DATA/LOGO.INT", "{dir}/new.int"};
    const QString usualLine = "put {dir}/image.iso DATA/LOGO.INT {dir}/new.int";

    QTest::newRow("image missing, host file missing too")
        << "{dir}/nothing.iso" << "DATA/LOGO.INT" << "{dir}/gone.int" << "stand-in" << QByteArray()
        << 0 << QStringList{isoBox}
        << "[WARNING] - FAILED to open the file {dir}/nothing.iso with reason: file doesn't exist\n"
        << QStringList{notRun} << "";
    QTest::newRow("image field empty")
        << "" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in" << QByteArray() << 0
        << QStringList{isoBox}
        << "[WARNING] - FAILED to open the file  with reason: file doesn't exist\n"
        << QStringList{notRun} << "";
    QTest::newRow("host file missing")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/gone.int" << "stand-in" << QByteArray()
        << 0 << QStringList{hostBox}
        << "[WARNING] - FAILED to open the file {dir}/gone.int with reason: file doesn't exist\n"
        << QStringList{notRun} << "";
    QTest::newRow("three lines, status 0")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << QByteArray("reading the image\nreplaced DATA/LOGO.INT ✓\n\n") << 0
        << QStringList{doneBox}
        << commandLine(usualLine) + "[REPACK] - reading the image\n"
               + "[REPACK] - replaced DATA/LOGO.INT ✓\n" + "[REPACK] - \n" + success
        << usual << "";
    QTest::newRow("last line without a line end")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << QByteArray("whole line\nno line end") << 0 << QStringList{doneBox}
        << commandLine(usualLine) + "[REPACK] - whole line\n" + success << usual << "";
    QTest::newRow("status 2")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << QByteArray("no such file in the image\n") << 2
        << QStringList{failedBox + "Status code: 2"}
        << commandLine(usualLine) + "[REPACK] - no such file in the image\n"
               + "[ERROR] - repack FAILED to run. Status code: 2\n"
        << usual << "";
    QTest::newRow("empty path inside the image")
        << "{dir}/image.iso" << "" << "{dir}/new.int" << "stand-in" << QByteArray() << 0
        << QStringList{doneBox} << commandLine("put {dir}/image.iso  {dir}/new.int") + success
        << QStringList{"put", "{dir}/image.iso", "", "{dir}/new.int"} << "";
    QTest::newRow("paths with spaces")
        << "{dir}/my image.iso" << "DATA/LOGO.INT" << "{dir}/new logo.int" << "stand-in"
        << QByteArray() << 0 << QStringList{doneBox}
        << commandLine("put {dir}/my image.iso DATA/LOGO.INT {dir}/new logo.int") + success
        << QStringList{"put", "{dir}/my image.iso", "DATA/LOGO.INT", "{dir}/new logo.int"} << "";

    // A line warns only when it starts with the prefix; the box drops the
    // prefix and the line end, the log keeps the line as the tool printed it.
    const QByteArray moved = "warning: {dir}/image.iso: /DATA/LOGO.INT moves from LBA 36 to LBA "
                             "1048762 because it no longer fits; software that reads it by sector "
                             "address will not find it";
    const QByteArray partitions = "warning: {dir}/image.iso: partition 1 of the MBR partition "
                                  "table no longer covers /DATA/LOGO.INT";
    const QString movedText = QString(moved).mid(9);
    QTest::newRow("warning: file moved")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << moved + "\nreplaced DATA/LOGO.INT\n" << 0
        << QStringList{doneBox + "\n\n" + movedText}
        << commandLine(usualLine) + "[REPACK] - " + moved + "\n"
               + "[REPACK] - replaced DATA/LOGO.INT\n" + success
        << usual << "";
    QTest::newRow("warnings: moved, partition table, Windows line ends")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << moved + "\r\n" + partitions + "\r\n" << 0
        << QStringList{doneBox + "\n\n" + movedText + "\n" + QString(partitions).mid(9)}
        << commandLine(usualLine) + "[REPACK] - " + moved + "\r\n[REPACK] - " + partitions
               + "\r\n" + success
        << usual << "";
    QTest::newRow("the prefix elsewhere in a line is no warning")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << QByteArray("note: warning: is only a word here\nWarning: not ours either\n") << 0
        << QStringList{doneBox}
        << commandLine(usualLine) + "[REPACK] - note: warning: is only a word here\n"
               + "[REPACK] - Warning: not ours either\n" + success
        << usual << "";
    QTest::newRow("warning and status 2: the failure box as it was")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << moved + "\n" << 2 << QStringList{failedBox + "Status code: 2"}
        << commandLine(usualLine) + "[REPACK] - " + moved + "\n"
               + "[ERROR] - repack FAILED to run. Status code: 2\n"
        << usual << "";

    // The reason the tool gives goes under the status, as warnings go under "Finished!".
    const QByteArray notFound = "error: {dir}/image.iso: DATA/NOPE.INT not found";
    QTest::newRow("status 4: the tool's reason under the status code")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << "reading the image\n" + notFound + "\n" << 4
        << QStringList{failedBox + "Status code: 4\n\n" + QString(notFound).mid(7)}
        << commandLine(usualLine) + "[REPACK] - reading the image\n[REPACK] - " + notFound + "\n"
               + "[ERROR] - repack FAILED to run. Status code: 4\n"
        << usual << "";
    const QByteArray restored = "error: {dir}/image.iso: write failed: No space left on device; "
                                "image restored";
    QTest::newRow("reasons: two lines, Windows line ends, no warning among them")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << moved + "\r\n" + notFound + "\r\n" + restored + "\r\n" << 7
        << QStringList{failedBox + "Status code: 7\n\n" + QString(notFound).mid(7) + "\n"
                       + QString(restored).mid(7)}
        << commandLine(usualLine) + "[REPACK] - " + moved + "\r\n[REPACK] - " + notFound
               + "\r\n[REPACK] - " + restored + "\r\n[ERROR] - repack FAILED to run. Status code: 7\n"
        << usual << "";
    QTest::newRow("the prefix elsewhere in a line is no reason")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << QByteArray("note: error: is only a word here\n") << 1
        << QStringList{failedBox + "Status code: 1"}
        << commandLine(usualLine) + "[REPACK] - note: error: is only a word here\n"
               + "[ERROR] - repack FAILED to run. Status code: 1\n"
        << usual << "";

    const QString didNotRun = commandLine(usualLine) + "[ERROR] - repack FAILED to run: {reason}\n";
    // What a crashing tool printed before it died is still worth keeping.
    const QString crashed = commandLine(usualLine) + "[REPACK] - half done\n"
                            + "[ERROR] - repack FAILED to run: {reason}\n";
    // A tool that could not start: where it was looked for is what to check.
    const QString notStarted = failedBox + "{reason}\n\nPaths tried:\n{dir}/bin/repack.exe";
    QTest::newRow("no tool")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "absent" << QByteArray() << 0
        << QStringList{notStarted} << didNotRun << QStringList{notRun}
        << "No such file or directory";
    QTest::newRow("tool not executable")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "not executable"
        << QByteArray() << 0 << QStringList{notStarted} << didNotRun
        << QStringList{notRun} << "Permission denied";
    QTest::newRow("tool crashes")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "crashes"
        << QByteArray("half done\n") << 0 << QStringList{failedBox + "{reason}"} << crashed
        << usual << "crashed";
}

void ImportTest::import()
{
    QFETCH(QString, image);
    QFETCH(QString, inside);
    QFETCH(QString, host);
    QFETCH(QString, toolState);
    QFETCH(QByteArray, toolOutput);
    QFETCH(int, toolStatus);
    QFETCH(QStringList, boxes);
    QFETCH(QString, log);
    QFETCH(QStringList, toolArguments);
    QFETCH(QString, reasonHolds);

    const QString dir = folder->path();
    image.replace("{dir}", dir);
    host.replace("{dir}", dir);
    tool->printOnStandardOutput(toolOutput.replace("{dir}", dir.toUtf8()));
    tool->exitWith(toolStatus);
    tool->putInState(toolState);

    ModalAnswerer answerer;
    fillAndImport(image, inside, host);
    waitForBoxes(answerer, boxes.size());

    QString reason;
    if (!reasonHolds.isEmpty()) {
        QCOMPARE(answerer.boxes.size(), 1);
        reason = answerer.boxes.front().seen.mid(failedBox.size()).section("\n\n", 0, 0);
        QVERIFY2(reason.contains(reasonHolds), qPrintable(reason));
    }
    for (QString& box : boxes)
        box.replace("{reason}", reason).replace("{dir}", dir);
    QCOMPARE(answerer.boxesSeen(), boxes);
    QCOMPARE(folder->entriesAfterStart(), log.replace("{dir}", dir).replace("{reason}", reason));
    QCOMPARE(tool->receivedArguments(), toolArguments.replaceInStrings("{dir}", dir));

    for (const ModalAnswerer::Box& box : answerer.boxes) {
        QVERIFY2(!box.cursorBusy, "the busy cursor was still up while a box was shown");
        QVERIFY2(!box.progressShown, "the progress dialog was still up while a box was shown");
        QCOMPARE(box.parent, nullptr);
    }
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(field("ISOLabel")->text(), image);
    QCOMPARE(field("DirLabel")->text(), inside);
    QCOMPARE(field("ReplacementLabel")->text(), host);
}

void ImportTest::windowStaysAliveWhileTheToolRuns()
{
    tool->printOnStandardOutput("replaced DATA/LOGO.INT\n");
    // Four steps of 0.3 s; the noise between them is no progress.
    tool->printSlowlyOnStandardError("noise\nprogress 1000 4000\nprogress 2000 4000\n"
                                     "progress 4000 4000\n");
    ModalAnswerer answerer;
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    fillAndImport(folder->file("image.iso"), "DATA/LOGO.INT", folder->file("new.int"));
    QPointer<ProgressDialog> dialog = window->findChild<ProgressDialog*>();
    QVERIFY2(dialog && dialog->isVisible(), "Import! showed no progress dialog");
    QVERIFY(dialog->isModal());
    QVERIFY2(dialog->findChildren<QPushButton*>().isEmpty(), "the dialog offers to stop the tool");
    QVERIFY(dialog->findChild<QLabel*>("replacingLabel")->text().contains("DATA/LOGO.INT"));
    QProgressBar* bar = dialog->findChild<QProgressBar*>();
    QCOMPARE(bar->maximum(), 0); // busy, until the tool says how far it is

    QTRY_COMPARE(bar->value() * 4, bar->maximum()); // a quarter
    QTRY_COMPARE(bar->value() * 2, bar->maximum()); // half
    QVERIFY2(ticks > 10, "the event loop did not run while the tool ran");

    // Nothing the user can do ends the run or starts another.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(!dialog->close());
    QVERIFY(dialog->isVisible());
    QTest::mouseClick(button("importButton"), Qt::LeftButton);
    QTest::mouseClick(button("ISOBrowse"), Qt::LeftButton);
    window->findChild<QAction*>("actionExit")->trigger();
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());

    const QString runningBox = "information|Import running|An import is still running. Close the "
                               "window once it has finished.";
    waitForBoxes(answerer, 5);
    QCOMPARE(answerer.boxesSeen(),
             QStringList({runningBox, runningBox, runningBox, runningBox, doneBox}));
    QVERIFY(answerer.boxes[0].progressShown);
    QVERIFY(!answerer.boxes[4].progressShown);
    QVERIFY(answerer.fileDialogs.isEmpty());
    QVERIFY(dialog.isNull());
    QCOMPARE(tool->runs(), 1);
    const QString usualLine = "put {dir}/image.iso DATA/LOGO.INT {dir}/new.int";
    QCOMPARE(folder->entriesAfterStart(),
             QString(commandLine(usualLine) + "[REPACK] - replaced DATA/LOGO.INT\n" + success)
                 .replace("{dir}", folder->path()));

    // Afterwards the window takes the next import.
    QVERIFY(button("importButton")->isEnabled());
}

void ImportTest::toolMayEndWhileTheRunningBoxIsUp()
{
    tool->printSlowlyOnStandardError("progress 1 2\n");
    ModalAnswerer answerer;
    // The run ends, and deletes the progress dialog, under the box that
    // answers an Escape pressed in that dialog.
    answerer.answerBoxesOnlyWhen([&] { return !window->findChild<ProgressDialog*>(); });
    fillAndImport(folder->file("image.iso"), "DATA/LOGO.INT", folder->file("new.int"));
    QTest::keyClick(window->findChild<ProgressDialog*>(), Qt::Key_Escape);

    waitForBoxes(answerer, 2);
    QCOMPARE(answerer.boxesSeen(),
             QStringList({doneBox, "information|Import running|An import is still running. "
                                   "Close the window once it has finished."}));
    QVERIFY(folder->entriesAfterStart().endsWith(success));
}

namespace {
// Runs a mastering or reading tool; its standard output, or nothing when it failed.
std::optional<QByteArray> runHelper(const QString& program, const QStringList& arguments)
{
    QProcess helper;
    helper.start(program, arguments);
    if (!helper.waitForFinished(60000) || helper.exitStatus() != QProcess::NormalExit
        || helper.exitCode() != 0) {
        qWarning("%s failed: %s %s", qPrintable(program), qPrintable(helper.errorString()),
                 helper.readAllStandardError().constData());
        return {};
    }
    return helper.readAllStandardOutput();
}
}

void ImportTest::realToolReplacesTheFileInARealImage_data()
{
    QTest::addColumn<int>("replacementSize");
    QTest::addColumn<bool>("moves");
    // LOGO.INT owns three sectors.
    QTest::newRow("fits in place") << 5000 << false;
    QTest::newRow("larger: moves") << 10000 << true;
}

void ImportTest::realToolReplacesTheFileInARealImage()
{
    QFETCH(int, replacementSize);
    QFETCH(bool, moves);
    folder->write("tree/DATA/LOGO.INT", QByteArray(6000, 'L'));
    folder->write("tree/DATA/TITLE.WP2", "title screen\n");
    const QString image = folder->file("disc image.iso");
    QVERIFY(runHelper("genisoimage", {"-quiet", "-V", "TEST", "-o", image, folder->file("tree")}));
    QByteArray replacement;
    for (int i = 0; i < replacementSize; ++i)
        replacement += char('A' + i % 26);
    const QString host = folder->write("NEW LOGO.INT", replacement);
    tool->remove();
    QVERIFY(QFile::copy(REPACK_TOOL, folder->file("bin/repack.exe")));

    ModalAnswerer answerer;
    fillAndImport(image, "DATA/LOGO.INT", host);
    waitForBoxes(answerer, 1);

    if (moves) {
        // The user must learn it from the box, not only from the log.
        const QString box = answerer.boxesSeen().front();
        QVERIFY2(box.startsWith(doneBox + "\n\n" + image + ": /DATA/LOGO.INT moves from LBA "),
                 qPrintable(box));
        QVERIFY2(box.endsWith("; software that reads it by sector address will not find it"),
                 qPrintable(box));
        QVERIFY2(folder->entriesAfterStart().contains("[REPACK] - warning: " + image
                                                      + ": /DATA/LOGO.INT moves from LBA "),
                 qPrintable(folder->entriesAfterStart()));
    } else {
        QCOMPARE(answerer.boxesSeen(), QStringList{doneBox});
    }
    QVERIFY2(folder->entriesAfterStart().endsWith(success), qPrintable(folder->entriesAfterStart()));
    QCOMPARE(runHelper("isoinfo", {"-i", image, "-x", "/DATA/LOGO.INT;1"}).value_or("<failed>"),
             replacement);
    QCOMPARE(runHelper("isoinfo", {"-i", image, "-x", "/DATA/TITLE.WP2;1"}).value_or("<failed>"),
             QByteArray("title screen\n"));
}

QTEST_MAIN(ImportTest)
#include "tst_import.moc"
