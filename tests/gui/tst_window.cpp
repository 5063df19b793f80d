#include "fixture.h"
#include "window.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QMimeData>
#include <QScopeGuard>
#include <QUrl>
#include <QtTest>

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensFixedSizeWithEmptyFields();
    void mainMenuHoldsConsoleSeparatorExit();
    void labelsShowTheirTextsWhole();
    void closingWritesOneEntryAndClosesConsole_data();
    void closingWritesOneEntryAndClosesConsole();
    void drop_data();
    void drop();

private:
    QLineEdit* field(const char* name) const { return window->findChild<QLineEdit*>(name); }

    std::unique_ptr<WorkFolder> folder;
    std::unique_ptr<Window> window;
};

void WindowTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
    showWindow(window);
}

void WindowTest::cleanup()
{
    closeWindow(window);
    folder.reset();
}

void WindowTest::opensFixedSizeWithEmptyFields()
{
    QCOMPARE(window->size(), QSize(621, 252));
    window->resize(800, 400);
    QCOMPARE(window->size(), QSize(621, 252));
    // A grip on a window that cannot be resized only invites a drag that does nothing.
    QVERIFY(!window->statusBar()->isSizeGripEnabled());
    QCOMPARE(window->windowTitle(), QString("repack-GUI"));
    for (const char* name : {"ISOLabel", "DirLabel", "ReplacementLabel"}) {
        QVERIFY2(field(name), name);
        QCOMPARE(field(name)->text(), QString());
    }
}

void WindowTest::mainMenuHoldsConsoleSeparatorExit()
{
    const QList<QAction*> bar = window->menuBar()->actions();
    QCOMPARE(bar.size(), 1);
    QCOMPARE(bar.front()->text(), QString("Main"));
    QStringList entries;
    for (QAction* entry : bar.front()->menu()->actions())
        entries << (entry->isSeparator() ? "---" : entry->text());
    QCOMPARE(entries, QStringList({"Console", "---", "Exit"}));
}

void WindowTest::labelsShowTheirTextsWhole()
{
    // What Qt picks on a Linux desktop without a theme of its own; the
    // offscreen platform would pick 12 points.
    const QFont before = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    QApplication::setFont(QFont("Sans Serif", 9));
    closeWindow(window);
    showWindow(window);
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    QCOMPARE(labels.size(), 4);
    for (QLabel* label : labels)
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
}

void WindowTest::closingWritesOneEntryAndClosesConsole_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("Main > Exit") << true;
    QTest::newRow("close button") << false;
}

void WindowTest::closingWritesOneEntryAndClosesConsole()
{
    QFETCH(bool, byMenu);
    window->findChild<QAction*>("actionConsole")->trigger();
    QWidget* console = nullptr;
    for (QWidget* topLevel : QApplication::topLevelWidgets())
        if (topLevel != window.get() && topLevel->isVisible())
            console = topLevel;
    QVERIFY2(console, "Main > Console showed no window");

    if (byMenu)
        window->findChild<QAction*>("actionExit")->trigger();
    else
        QVERIFY(window->close()); // what the title-bar button asks for

    QVERIFY(!window->isVisible());
    QVERIFY(!console->isVisible());
    QCOMPARE(folder->entriesAfterStart(), QString("[INFO] - repack-GUI closing\n"));
}

void WindowTest::drop_data()
{
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("after");

    const QString path = QStringLiteral("/discs/my disc/GAME ü.ISO");
    const QUrl file = QUrl::fromLocalFile(path);
    QTest::newRow("file onto the image field")
        << "ISOLabel" << "earlier" << QList<QUrl>{file} << QString() << true << path;
    QTest::newRow("file onto the inside field")
        << "DirLabel" << "" << QList<QUrl>{file} << QString() << true << path;
    QTest::newRow("file with its address as text too")
        << "ReplacementLabel" << "earlier" << QList<QUrl>{file} << file.toString() << true << path;
    QTest::newRow("text keeps the line edit's own drop")
        << "ReplacementLabel" << "" << QList<QUrl>{} << "DATA/LOGO.INT" << true << "DATA/LOGO.INT";
    // A file manager gives their addresses as text too, one after the other.
    QTest::newRow("of several files the first")
        << "ISOLabel" << "earlier" << QList<QUrl>{file, QUrl::fromLocalFile("/b.int")}
        << file.toString() + " file:///b.int" << true << path;
    QTest::newRow("several, a remote address first")
        << "ISOLabel" << "earlier" << QList<QUrl>{QUrl("https://example.org/a.iso"), file}
        << QString() << false << "earlier";
    QTest::newRow("a remote address is not taken")
        << "ISOLabel" << "earlier" << QList<QUrl>{QUrl("https://example.org/a.iso")} << QString()
        << false << "earlier";
}

void WindowTest::drop()
{
    QFETCH(QString, fieldName);
    QFETCH(QString, before);
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, after);

    QLineEdit* target = field(qPrintable(fieldName));
    target->setText(before);
    QMimeData data;
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isNull())
        data.setText(text);
    const QPoint inside = target->rect().center();

    QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QDragMoveEvent move(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QCOMPARE(move.isAccepted(), accepted);
    if (accepted) {
        QDropEvent dropped(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        QVERIFY(dropped.isAccepted());
    }
    QCOMPARE(target->text(), after);
    QCOMPARE(window->statusBar()->currentMessage(), QString()); // taken without a word
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
