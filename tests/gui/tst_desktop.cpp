#include "fixture.h"
#include "startup.h"
#include "window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QScreen>
#include <QtTest>

// The window on a desktop with a window manager, driven through the X
// server's own keyboard and mouse as a person drives it: every key and
// click reaches the window the way the window system hands it on, popups
// and focus included, with the screen's scale set up as the program sets it.
// Runs under on-desktop.sh, also with QT_FONT_DPI=144 for a screen at 150 %.
class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scalesWithTheScreenAndCutsNothing();
    void typingAtTheStartGoesIntoTheImageField();
    void tabFollowsTheLayout();
    void arrowsReachEveryOfferAndReturnTakesIt();
    void upGoesBackAndWrapsToTheTypedText();
    void tabTakesTheHighlightedOfferOrMovesOn_data();
    void tabTakesTheHighlightedOfferOrMovesOn();
    void aClickOnAnOfferTakesIt();
    void aClickOutsideGoesWhereItWasAimed_data();
    void aClickOutsideGoesWhereItWasAimed();
    void noEmptyPopupIsEverShown_data();
    void noEmptyPopupIsEverShown();

private:
    QLineEdit* field(const char* name) const { return window->findChild<QLineEdit*>(name); }
    QAbstractItemView* popup() const { return field("DirLabel")->completer()->popup(); }
    // Lists the sample through the stand-in and puts the keyboard into the
    // path field by a click, as a user does.
    void listAndClickIntoPath();
    // What the keyboard and mouse of the X server do.
    bool type(const QString& text) const;
    bool keys(const QStringList& names) const;
    bool click(QWidget* widget, QPoint point) const;
    bool click(QWidget* widget) const { return click(widget, widget->rect().center()); }
    // With REPACK_GUI_SCREENSHOTS naming a folder, a picture of the screen
    // around the window goes there as a PNG file for each step, to look at.
    void screenshot(const QString& step);
    // Fails the calling test when the offers are shown with nothing in them.
    void verifyNoEmptyPopup() const;

    std::unique_ptr<WorkFolder> folder;
    std::unique_ptr<StandInTool> tool;
    std::unique_ptr<Window> window;
    int step = 0;
};

namespace {
const QByteArray sampleListing = "/DATA/\t23\t2048\t1\t\n"
                                 "/DATA/LOGO.INT\t36\t24576\t12\t\n"
                                 "/DATA/TITLE.TIM\t48\t100\t1\t\n"
                                 "/MOVIE/\t24\t2048\t1\t\n"
                                 "/MOVIE/INTRO.STR\t49\t4096\t2\tform2\n"
                                 "/SYSTEM.CNF\t50\t60\t1\t\n";

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute("xdotool", arguments) == 0;
}

// After a key or a click: long enough for anything it sets off to show.
void settle()
{
    QTest::qWait(150);
}
}

void DesktopTest::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == "xcb", "run under on-desktop.sh");
    QVERIFY2(xdotool({"version"}), "xdotool is missing: install scripts/deps.txt");
}

void DesktopTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
    folder->write("image.iso", "an image");
    tool = std::make_unique<StandInTool>(folder->path());
    showWindow(window);
    QVERIFY(xdotool({"windowactivate", "--sync", QString::number(window->winId())}));
    QTRY_VERIFY(window->isActiveWindow());
}

void DesktopTest::cleanup()
{
    closeWindow(window);
    tool.reset();
    folder.reset();
}

bool DesktopTest::type(const QString& text) const
{
    return xdotool({"type", "--delay", "20", "--", text});
}

bool DesktopTest::keys(const QStringList& names) const
{
    return xdotool(QStringList{"key", "--delay", "50"} + names);
}

bool DesktopTest::click(QWidget* widget, QPoint point) const
{
    // xdotool counts the screen's own pixels, Qt logical ones.
    const QPoint at = widget->mapToGlobal(point) * widget->devicePixelRatioF();
    // Not --sync: it waits for ever when the pointer is there already.
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

void DesktopTest::screenshot(const QString& what)
{
    const QString folderName = qEnvironmentVariable("REPACK_GUI_SCREENSHOTS");
    if (folderName.isEmpty())
        return;
    const QString dpi = qEnvironmentVariable("QT_FONT_DPI", "96");
    const QString name = QString("%1/%2dpi-%3-%4-%5.png")
                             .arg(folderName, dpi, QTest::currentTestFunction())
                             .arg(++step, 2, 10, QChar('0'))
                             .arg(QString(what).replace(' ', '-'));
    // The window and what opens below it.
    const QRect around = window->frameGeometry().adjusted(-10, -10, 10, 120);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, around.x(), around.y(), around.width(), around.height())
        .save(name);
}

void DesktopTest::verifyNoEmptyPopup() const
{
    if (popup()->isVisible())
        QVERIFY2(popup()->model()->rowCount() > 0, "the offers are shown with nothing in them");
}

void DesktopTest::listAndClickIntoPath()
{
    tool->printOnStandardOutput(sampleListing);
    field("ISOLabel")->setText(folder->file("image.iso"));
    QLineEdit* path = field("DirLabel");
    QTRY_COMPARE(path->completer()->model()->rowCount(), 4);
    QVERIFY(click(path));

    QTRY_COMPARE(QApplication::focusWidget(), path);
}

void DesktopTest::scalesWithTheScreenAndCutsNothing()
{
    const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    const qreal scale = dpi > 0 ? dpi / 96.0 : 1.0;
    screenshot(QString("at %1 dpi").arg(dpi > 0 ? dpi : 96));
    // The form keeps its logical size; the screen shows it 1.5 times as
    // large at 150 %, not twice as large.
    QCOMPARE(window->devicePixelRatioF(), scale);
    QCOMPARE(window->size(), QSize(621, 252));
    for (QLabel* label : window->findChildren<QLabel*>())
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
    // The bottom of the text is what a fixed height cuts first.
    for (QWidget* widget : window->centralWidget()->findChildren<QWidget*>()) {
        if (!qobject_cast<QPushButton*>(widget) && !qobject_cast<QLineEdit*>(widget))
            continue;
        QVERIFY2(widget->fontMetrics().height() + 4 <= widget->height(),
                 qPrintable(widget->objectName()));
    }
    // And so do the boxes.
    QMessageBox box(QMessageBox::Information, "Done!", "Finished!");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    settle();
    screenshot("a box");
    QCOMPARE(box.devicePixelRatioF(), scale);
}

void DesktopTest::typingAtTheStartGoesIntoTheImageField()
{
    QVERIFY(type("/discs/game.iso"));
    QTRY_COMPARE(field("ISOLabel")->text(), QString("/discs/game.iso"));
}

void DesktopTest::tabFollowsTheLayout()
{
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 6; ++i) {
        QVERIFY(keys({"Tab"}));
        QTest::qWait(50);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, QStringList({"ISOLabel", "ISOBrowse", "DirLabel", "ReplacementLabel",
                                   "replaceBrowse", "importButton", "ISOLabel"}));
}

void DesktopTest::arrowsReachEveryOfferAndReturnTakesIt()
{
    listAndClickIntoPath();
    QLineEdit* path = field("DirLabel");
    QVERIFY(type("da"));
    QTRY_VERIFY(popup()->isVisible());
    screenshot("typed da");
    QCOMPARE(popup()->model()->rowCount(), 2);

    QVERIFY(keys({"Down"}));
    QTRY_COMPARE(path->text(), QString("DATA/LOGO.INT"));
    settle();
    screenshot("first Down");
    QVERIFY(popup()->isVisible());
    QCOMPARE(popup()->model()->rowCount(), 2);

    QVERIFY(keys({"Down"}));
    QTRY_COMPARE(path->text(), QString("DATA/TITLE.TIM"));
    settle();
    screenshot("second Down");
    QVERIFY(popup()->isVisible());

    QVERIFY(keys({"Return"}));
    QTRY_VERIFY(!popup()->isVisible());
    settle();
    screenshot("Return");
    QVERIFY(!popup()->isVisible());
    QCOMPARE(path->text(), QString("DATA/TITLE.TIM"));
    QCOMPARE(tool->dryRuns(), 0); // the Return took the offer, it did not import

    // The next field takes the click and the typing.
    QLineEdit* host = field("ReplacementLabel");
    QVERIFY(click(host));
    QTRY_COMPARE(QApplication::focusWidget(), host);
    QVERIFY(type("/discs/new logo.int"));
    QTRY_COMPARE(host->text(), QString("/discs/new logo.int"));
    settle();
    screenshot("host field typed");
    QCOMPARE(path->text(), QString("DATA/TITLE.TIM"));
    verifyNoEmptyPopup();
}

void DesktopTest::upGoesBackAndWrapsToTheTypedText()
{
    listAndClickIntoPath();
    QLineEdit* path = field("DirLabel");
    QVERIFY(type("da"));
    QTRY_VERIFY(popup()->isVisible());
    QVERIFY(keys({"Down", "Down"}));
    QTRY_COMPARE(path->text(), QString("DATA/TITLE.TIM"));
    QVERIFY(keys({"Up"}));
    QTRY_COMPARE(path->text(), QString("DATA/LOGO.INT"));
    // Past the first offer, back to what was typed, the offers still open.
    QVERIFY(keys({"Up"}));
    QTRY_COMPARE(path->text(), QString("da"));
    settle();
    QVERIFY(popup()->isVisible());
    QCOMPARE(popup()->model()->rowCount(), 2);
    // And round again from the last.
    QVERIFY(keys({"Up"}));
    QTRY_COMPARE(path->text(), QString("DATA/TITLE.TIM"));
    QVERIFY(keys({"Escape"}));
    QTRY_VERIFY(!popup()->isVisible());
}

void DesktopTest::tabTakesTheHighlightedOfferOrMovesOn_data()
{
    QTest::addColumn<QStringList>("keysBeforeTab");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focused");

    QTest::newRow("an offer highlighted") << QStringList{"Down"} << "DATA/LOGO.INT" << "DirLabel";
    QTest::newRow("none highlighted") << QStringList{} << "da" << "ReplacementLabel";
}

void DesktopTest::tabTakesTheHighlightedOfferOrMovesOn()
{
    QFETCH(QStringList, keysBeforeTab);
    QFETCH(QString, text);
    QFETCH(QString, focused);

    listAndClickIntoPath();
    QVERIFY(type("da"));
    QTRY_VERIFY(popup()->isVisible());
    if (!keysBeforeTab.isEmpty())
        QVERIFY(keys(keysBeforeTab));
    settle();
    QVERIFY(keys({"Tab"}));
    QTRY_VERIFY(!popup()->isVisible());
    settle();
    screenshot("Tab");
    QVERIFY(!popup()->isVisible());
    QCOMPARE(field("DirLabel")->text(), text);
    QCOMPARE(QApplication::focusWidget(), field(qPrintable(focused)));
}

void DesktopTest::aClickOnAnOfferTakesIt()
{
    listAndClickIntoPath();
    QVERIFY(type("da"));
    QTRY_VERIFY(popup()->isVisible());
    QAbstractItemView* offers = popup();
    const QRect second = offers->visualRect(offers->model()->index(1, 0));
    QVERIFY(click(offers->viewport(), second.center()));
    QTRY_VERIFY(!popup()->isVisible());
    settle();
    screenshot("clicked the second offer");
    QVERIFY(!popup()->isVisible());
    QCOMPARE(field("DirLabel")->text(), QString("DATA/TITLE.TIM"));

    // And the next click goes where it is aimed.
    QLineEdit* host = field("ReplacementLabel");
    QVERIFY(click(host));
    QTRY_COMPARE(QApplication::focusWidget(), host);
    QVERIFY(type("x.int"));
    QTRY_COMPARE(host->text(), QString("x.int"));
    QCOMPARE(field("DirLabel")->text(), QString("DATA/TITLE.TIM"));
}

void DesktopTest::aClickOutsideGoesWhereItWasAimed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("clicked");

    QTest::newRow("the ISO field, offers up") << "da" << "ISOLabel";
    QTest::newRow("the host field, one offer up") << "logo" << "ReplacementLabel";
    QTest::newRow("the host field, path typed whole") << "DATA/LOGO.INT" << "ReplacementLabel";
}

void DesktopTest::aClickOutsideGoesWhereItWasAimed()
{
    QFETCH(QString, typed);
    QFETCH(QString, clicked);

    listAndClickIntoPath();
    QVERIFY(type(typed));
    QTRY_COMPARE(field("DirLabel")->text(), typed);
    settle();
    QLineEdit* target = field(qPrintable(clicked));
    const QString before = target->text();
    // Past the end of its text, where a click leaves the cursor at the end.
    const QPoint point(target->width() - 5, target->height() / 2);
    QVERIFY(!popup()->isVisible()
            || !popup()->geometry().contains(target->mapToGlobal(point)));
    QVERIFY(click(target, point));
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTRY_VERIFY(!popup()->isVisible());
    QVERIFY(type("/discs/new.int"));
    QTRY_COMPARE(target->text(), before + "/discs/new.int");
    QCOMPARE(field("DirLabel")->text(), typed);
}

void DesktopTest::noEmptyPopupIsEverShown_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("keysAfter");

    QTest::newRow("nothing matches") << "xyz" << QStringList{"Down"};
    QTest::newRow("typed whole") << "data/title.tim" << QStringList{"Down", "Up"};
    QTest::newRow("one offer, taken by Down") << "logo" << QStringList{"Down", "Down", "Down"};
    QTest::newRow("typed past the offers") << "da" << QStringList{"x", "BackSpace", "Down"};
}

void DesktopTest::noEmptyPopupIsEverShown()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, keysAfter);

    listAndClickIntoPath();
    QVERIFY(type(typed));
    QTRY_COMPARE(field("DirLabel")->text(), typed);
    settle();
    verifyNoEmptyPopup();
    for (const QString& key : keysAfter) {
        QVERIFY(keys({key}));
        settle();
        screenshot("after " + key);
        verifyNoEmptyPopup();
    }
}

int main(int argc, char* argv[])
{
    prepareApplication(false);
    QApplication app(argc, argv);
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktop.moc"
