#include "fixture.h"
#include "window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QWindow>
#include <QtTest>

// The path field's completer over the files of the image the ISO field names.
class CompleterTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void offersTheImagesPaths_data();
    void offersTheImagesPaths();
    void anotherImageDropsTheEarlierPaths();
    void offersTypedBeforeTheListingCameShowAtOnce();
    void aPathTypedWholeIsNotOfferedBack_data();
    void aPathTypedWholeIsNotOfferedBack();
    void aClickElsewhereClosesTheOffersAndGoesThrough_data();
    void aClickElsewhereClosesTheOffersAndGoesThrough();
    void returnTakesTheOfferThenImports();
    void anEarlierPutTheListingFinishedIsLoggedAndShown_data();
    void anEarlierPutTheListingFinishedIsLoggedAndShown();
    void aListingOfAnotherImageStillEndsAndTells();
    void anImportWaitsForTheListing();
    void realToolListsAGenisoimageImage();
    void realToolRollsBackAnInterruptedPutWhileListing();

private:
    QLineEdit* field(const char* name) const { return window->findChild<QLineEdit*>(name); }
    // What the completer offers once the path field holds `typed`.
    QStringList offered(const QString& typed) const;
    // Lists the sample through the stand-in and types `typed` into the path
    // field as a user does, with the focus there.
    void typeWithOffers(const QString& typed);
    QWidget* popup() const { return field("DirLabel")->completer()->popup(); }

    std::unique_ptr<WorkFolder> folder;
    std::unique_ptr<StandInTool> tool;
    std::unique_ptr<Window> window;
};

namespace {
const QByteArray sampleListing = "/DATA/\t23\t2048\t1\t\n"
                                 "/DATA/LOGO.INT\t36\t24576\t12\t\n"
                                 "/DATA/TITLE.WP2\t48\t100\t1\t\n"
                                 "/MOVIE/\t24\t2048\t1\t\n"
                                 "/MOVIE/Intro Logo.str\t49\t4096\t2\tform2\n"
                                 "/SYSTEM.CNF\t50\t60\t1\t\n";
}

void CompleterTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
    folder->write("image.iso", "an image");
    tool = std::make_unique<StandInTool>(folder->path());
    showWindow(window);
}

void CompleterTest::cleanup()
{
    closeWindow(window);
    tool.reset();
    folder.reset();
}

QStringList CompleterTest::offered(const QString& typed) const
{
    QLineEdit* path = field("DirLabel");
    path->clear();
    QTest::keyClicks(path, typed);
    QCompleter* completer = path->completer();
    QStringList seen;
    for (bool more = completer->setCurrentRow(0); more;
         more = completer->setCurrentRow(completer->currentRow() + 1))
        seen << completer->currentCompletion();
    return seen;
}

void CompleterTest::offersTheImagesPaths_data()
{
    QTest::addColumn<QString>("toolState");
    QTest::addColumn<int>("toolStatus");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("offers");
    QTest::addColumn<bool>("toolRuns");

    const QString image = "{dir}/image.iso";
    QTest::newRow("any part, any case")
        << "stand-in" << 0 << image << "logo"
        << QStringList{"DATA/LOGO.INT", "MOVIE/Intro Logo.str"} << true;
    QTest::newRow("a directory's name")
        << "stand-in" << 0 << image << "data/"
        << QStringList{"DATA/LOGO.INT", "DATA/TITLE.WP2"} << true;
    // ls -R prints a leading slash, and the tool takes \ as well as /.
    QTest::newRow("a leading slash") << "stand-in" << 0 << image << "/movie/intro"
                                     << QStringList{"MOVIE/Intro Logo.str"} << true;
    QTest::newRow("backslashes, a leading one too")
        << "stand-in" << 0 << image << "\\data\\t" << QStringList{"DATA/TITLE.WP2"} << true;
    QTest::newRow("a slash alone") << "stand-in" << 0 << image << "/"
                                   << QStringList{"DATA/LOGO.INT", "DATA/TITLE.WP2",
                                                  "MOVIE/Intro Logo.str", "SYSTEM.CNF"}
                                   << true;
    QTest::newRow("nothing matches") << "stand-in" << 0 << image << "xyz" << QStringList{} << true;
    QTest::newRow("the listing fails") << "stand-in" << 3 << image << "logo" << QStringList{} << true;
    QTest::newRow("the tool crashes") << "crashes" << 0 << image << "logo" << QStringList{} << true;
    QTest::newRow("no tool") << "absent" << 0 << image << "logo" << QStringList{} << false;
    QTest::newRow("no such image")
        << "stand-in" << 0 << "{dir}/gone.iso" << "logo" << QStringList{} << false;
    QTest::newRow("a folder, not an image")
        << "stand-in" << 0 << "{dir}" << "logo" << QStringList{} << false;
}

void CompleterTest::offersTheImagesPaths()
{
    QFETCH(QString, toolState);
    QFETCH(int, toolStatus);
    QFETCH(QString, image);
    QFETCH(QString, typed);
    QFETCH(QStringList, offers);
    QFETCH(bool, toolRuns);

    tool->printOnStandardOutput(sampleListing);
    tool->exitWith(toolStatus);
    tool->putInState(toolState);
    image.replace("{dir}", folder->path());
    QTest::keyClicks(field("ISOLabel"), image);

    if (toolRuns) {
        QTRY_COMPARE(tool->runs(), 1);
        QCOMPARE(tool->receivedArguments(), QStringList({"ls", "-R", image}));
    } else {
        QTest::qWait(500);
        QCOMPARE(tool->runs(), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(offered(typed), offers, 5000);
    QTest::qWait(300); // a listing that came late would show now
    QCOMPARE(offered(typed), offers);
    QCOMPARE(field("DirLabel")->text(), typed); // typed by hand as ever
    QCOMPARE(folder->entriesAfterStart(), QString()); // listings are not logged
}

void CompleterTest::anotherImageDropsTheEarlierPaths()
{
    tool->printOnStandardOutput(sampleListing);
    QTest::keyClicks(field("ISOLabel"), folder->file("image.iso"));
    QTRY_COMPARE(offered("logo").size(), 2);

    tool->exitWith(3); // the next image cannot be listed
    field("ISOLabel")->setText(folder->write("other.iso", "another image"));
    QCOMPARE(offered("logo"), QStringList{});
    QTRY_COMPARE(tool->runs(), 2);
    QTest::qWait(100);
    QCOMPARE(offered("logo"), QStringList{});
}

void CompleterTest::offersTypedBeforeTheListingCameShowAtOnce()
{
    tool->printOnStandardOutput(sampleListing);
    tool->makeRunTake(1);
    QTest::keyClicks(field("ISOLabel"), folder->file("image.iso"));
    QLineEdit* path = field("DirLabel");
    path->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), path);
    QTest::keyClicks(path, "logo");
    QVERIFY(!popup()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(popup()->isVisible(), 5000);
    QCOMPARE(path->completer()->completionCount(), 2);
    QCOMPARE(path->text(), QString("logo"));
}

void CompleterTest::typeWithOffers(const QString& typed)
{
    tool->printOnStandardOutput(sampleListing);
    QTest::keyClicks(field("ISOLabel"), folder->file("image.iso"));
    QLineEdit* path = field("DirLabel");
    QTRY_COMPARE(path->completer()->model()->rowCount(), 4);
    path->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), path);
    QTest::keyClicks(path, typed);
}

void CompleterTest::aPathTypedWholeIsNotOfferedBack_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("popupShown");

    QTest::newRow("the whole path") << "DATA/LOGO.INT" << false;
    QTest::newRow("in another case") << "data/logo.int" << false;
    QTest::newRow("with a leading slash") << "/DATA/LOGO.INT" << false;
    QTest::newRow("with backslashes") << "\\DATA\\LOGO.INT" << false;
    QTest::newRow("one letter short") << "DATA/LOGO.IN" << true;
    QTest::newRow("a part of two") << "DATA/" << true;
}

void CompleterTest::aPathTypedWholeIsNotOfferedBack()
{
    QFETCH(QString, typed);
    QFETCH(bool, popupShown);
    typeWithOffers(typed);
    QCOMPARE(popup()->isVisible(), popupShown);
    QCOMPARE(field("DirLabel")->text(), typed);
}

void CompleterTest::aClickElsewhereClosesTheOffersAndGoesThrough_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QString>("typed"); // into the path field before the click

    // One offer: two would cover the host field, and the click would take one.
    QTest::newRow("the host field, offers up") << "ReplacementLabel" << "logo.i";
    QTest::newRow("the ISO field, offers up") << "ISOLabel" << "da";
    QTest::newRow("the host field, path typed whole") << "ReplacementLabel" << "DATA/LOGO.INT";
}

void CompleterTest::aClickElsewhereClosesTheOffersAndGoesThrough()
{
    QFETCH(QString, clicked);
    QFETCH(QString, typed);
    typeWithOffers(typed);
    QLineEdit* target = field(qPrintable(clicked));
    const QString before = target->text();

    // Past the end of the text, where the click puts the cursor at its end.
    const QPoint point = target->mapTo(window.get(), {target->width() - 5, target->height() / 2});
    QVERIFY(!popup()->isVisible() || !popup()->geometry().contains(window->mapToGlobal(point)));

    // Through the window, as the window system delivers a click: an open
    // popup sees it first.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, point);
    QVERIFY(!popup()->isVisible());
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClicks(QApplication::focusWidget(), "/discs/new logo.int");
    QCOMPARE(target->text(), before + "/discs/new logo.int");
    QCOMPARE(field("DirLabel")->text(), typed);
}

void CompleterTest::returnTakesTheOfferThenImports()
{
    const QString host = folder->write("new.int", "new");
    field("ReplacementLabel")->setText(host);
    typeWithOffers("logo.i");
    QVERIFY(popup()->isVisible());
    ModalAnswerer answerer;

    // On the popup, as the keyboard goes while it is open.
    QTest::keyClick(popup(), Qt::Key_Down);
    QTest::keyClick(popup(), Qt::Key_Return);
    QVERIFY(!popup()->isVisible());
    QCOMPARE(field("DirLabel")->text(), QString("DATA/LOGO.INT"));
    QTest::qWait(100);
    QCOMPARE(tool->dryRuns(), 0);

    // The path is whole now: no popup takes the next Return.
    QTest::keyClick(field("DirLabel"), Qt::Key_Return);
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxesSeen(), QStringList{"information|Done!|Finished!"});
    QCOMPARE(tool->receivedArguments(),
             QStringList({"put", folder->file("image.iso"), "DATA/LOGO.INT", host}));
}

void CompleterTest::anEarlierPutTheListingFinishedIsLoggedAndShown_data()
{
    QTest::addColumn<QByteArray>("toolLines");
    QTest::addColumn<QString>("title");

    QTest::newRow("rolled back")
        << QByteArray("{image}: rolled back a put that was interrupted while writing; the image "
                      "is as it was before\n")
        << "Earlier import undone";
    QTest::newRow("rolled back with its cue sheet")
        << QByteArray("{image}: rolled back a put that was interrupted while writing; the image "
                      "is as it was before\n{dir}/image.cue: restored as it was before the "
                      "interrupted put\n")
        << "Earlier import undone";
    QTest::newRow("completed")
        << QByteArray("{image}: completed a put that was interrupted after its check had passed; "
                      "the image holds its result\n")
        << "Earlier import completed";
}

void CompleterTest::anEarlierPutTheListingFinishedIsLoggedAndShown()
{
    QFETCH(QByteArray, toolLines);
    QFETCH(QString, title);
    toolLines.replace("{image}", folder->file("image.iso").toUtf8())
        .replace("{dir}", folder->path().toUtf8());
    const QString lines = QString::fromUtf8(toolLines);
    ModalAnswerer answerer;
    tool->printOnStandardOutput(toolLines + sampleListing);

    QTest::keyClicks(field("ISOLabel"), folder->file("image.iso"));
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxesSeen(), QStringList{"information|" + title + "|" + lines.trimmed()});
    QString logged = lines;
    logged.replace(QRegularExpression("^", QRegularExpression::MultilineOption), "[REPACK] - ");
    QCOMPARE(folder->entriesAfterStart(), logged.left(logged.lastIndexOf('\n') + 1));
    QCOMPARE(offered("logo"), QStringList({"DATA/LOGO.INT", "MOVIE/Intro Logo.str"}));
    QTest::qWait(300);
    QCOMPARE(answerer.boxes.size(), 1); // once
}

void CompleterTest::aListingOfAnotherImageStillEndsAndTells()
{
    const QByteArray rolledBack = folder->file("image.iso").toUtf8()
                                  + ": rolled back a put that was interrupted while writing; the "
                                    "image is as it was before\n";
    ModalAnswerer answerer;
    tool->printOnStandardOutput(rolledBack + sampleListing);
    tool->printSlowlyOnStandardError("still\nlisting\nthe\nimage\n"); // 1.2 s
    QTest::keyClicks(field("ISOLabel"), folder->file("image.iso"));
    QTRY_COMPARE(tool->runs(), 1);

    // Another image while the first is still being listed.
    tool->printOnStandardOutput("/OTHER.INT\t30\t1\t1\t\n");
    tool->printSlowlyOnStandardError({});
    field("ISOLabel")->setText(folder->write("other.iso", "another image"));
    QTRY_COMPARE(tool->runs(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, 5000);
    QCOMPARE(answerer.boxes.front().seen,
             "information|Earlier import undone|" + QString::fromUtf8(rolledBack).trimmed());
    QTRY_COMPARE_WITH_TIMEOUT(offered("int"), QStringList{"OTHER.INT"}, 5000);
}

void CompleterTest::anImportWaitsForTheListing()
{
    tool->printOnStandardOutput(sampleListing);
    tool->printSlowlyOnStandardError("still\nlisting\nthe\nimage\n"); // 1.2 s
    field("ReplacementLabel")->setText(folder->write("new.int", "new"));
    field("DirLabel")->setText("DATA/LOGO.INT");
    QTest::keyClicks(field("ISOLabel"), folder->file("image.iso"));
    QTRY_COMPARE(tool->runs(), 1);
    ModalAnswerer answerer;
    QTest::mouseClick(window->findChild<QPushButton*>("importButton"), Qt::LeftButton);
    QTest::qWait(400);
    QCOMPARE(tool->dryRuns(), 0); // the listing holds the image
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, 10000);
    QCOMPARE(tool->dryRuns(), 1);
    QCOMPARE(tool->receivedArguments(),
             QStringList({"put", folder->file("image.iso"), "DATA/LOGO.INT", folder->file("new.int")}));
}

namespace {
bool runHelper(const QString& program, const QStringList& arguments)
{
    QProcess helper;
    helper.start(program, arguments);
    return helper.waitForFinished(60000) && helper.exitStatus() == QProcess::NormalExit
           && helper.exitCode() == 0;
}
}

void CompleterTest::realToolListsAGenisoimageImage()
{
    folder->write("tree/DATA/LOGO.INT", QByteArray(3000, 'L'));
    folder->write("tree/DATA/TITLE.WP2", "title screen\n");
    folder->write("tree/SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\n");
    const QString image = folder->file("disc image.iso");
    QVERIFY(runHelper("genisoimage", {"-quiet", "-V", "TEST", "-o", image, folder->file("tree")}));
    tool->remove();
    QVERIFY(QFile::copy(REPACK_TOOL, folder->file("bin/repack.exe")));

    QTest::keyClicks(field("ISOLabel"), image);
    QTRY_COMPARE_WITH_TIMEOUT(offered("logo"), QStringList{"DATA/LOGO.INT"}, 10000);
    QCOMPARE(offered(".wp2"), QStringList{"DATA/TITLE.WP2"});
}

void CompleterTest::realToolRollsBackAnInterruptedPutWhileListing()
{
    folder->write("tree/DATA/LOGO.INT", QByteArray(3000, 'L'));
    const QString image = folder->file("disc.iso");
    QVERIFY(runHelper("genisoimage", {"-quiet", "-o", image, folder->file("tree")}));
    QFile original(image);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    // A put that ends half way, as at a power cut, leaves its journal.
    QProcess cut;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("REPACK_TEST_STOP_AFTER", "6000"); // the journal whole, the image half written
    cut.setProcessEnvironment(environment);
    cut.start(REPACK_KILLABLE_TOOL,
              {"put", image, "DATA/LOGO.INT", folder->write("new.int", QByteArray(3000, 'N'))});
    QVERIFY(cut.waitForFinished(60000));
    QVERIFY(QFile::exists(image + ".repack-journal"));
    tool->remove();
    QVERIFY(QFile::copy(REPACK_TOOL, folder->file("bin/repack.exe")));
    ModalAnswerer answerer;

    QTest::keyClicks(field("ISOLabel"), image);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, 10000);
    const QString box = answerer.boxes.front().seen;
    QVERIFY2(box.startsWith("information|Earlier import undone|" + image
                            + ": rolled back a put that was interrupted "),
             qPrintable(box));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.readAll(), before);
    QVERIFY(!QFile::exists(image + ".repack-journal"));
    QVERIFY2(folder->entriesAfterStart().startsWith("[REPACK] - " + image + ": rolled back"),
             qPrintable(folder->entriesAfterStart()));
    QTRY_COMPARE_WITH_TIMEOUT(offered("logo"), QStringList{"DATA/LOGO.INT"}, 10000);
}

QTEST_MAIN(CompleterTest)
#include "tst_completer.moc"
