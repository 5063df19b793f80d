#include "fixture.h"
#include "window.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class PickersTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void browse_data();
    void browse();

private:
    QLineEdit* field(const QString& name) const { return window->findChild<QLineEdit*>(name); }

    std::unique_ptr<WorkFolder> folder;
    std::unique_ptr<Window> window;
};

void PickersTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
    showWindow(window);
}

void PickersTest::cleanup()
{
    closeWindow(window);
    folder.reset();
}

namespace {
const QStringList imageFilters{"ISO files (*.ISO)", "Raw CD images (*.BIN)", "Cue sheets (*.CUE)", "All Files (*)"};
const QStringList hostFilters{"INT files (*.INT)", "WP2 files (*.WP2)", "XTR files (*.XTR)",
                              "All Files (*)"};
const QString cancelledBox = "critical|Error opening file.|Please choose a valid file.";
const QString cancelledEntry = "[WARNING] - FAILED to open a file with reason: no file chosen\n";
}

void PickersTest::browse_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QString>("chosen"); // empty: the dialog is cancelled
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("filled");

    const QString refusedBox = "information|Failed to open file.|Permission denied";
    const QString refusedEntry = "[ERROR] - FAILED to open the file {chosen} with reason: Permission denied\n";

    QTest::newRow("image: cancel")
        << "ISOBrowse" << "ISOLabel" << "Open an ISO" << imageFilters << "" << false
        << QStringList{cancelledBox} << cancelledEntry << false;
    QTest::newRow("host file: cancel")
        << "replaceBrowse" << "ReplacementLabel" << "Open a file" << hostFilters << "" << false
        << QStringList{cancelledBox} << cancelledEntry << false;
    QTest::newRow("image: read-only file")
        << "ISOBrowse" << "ISOLabel" << "Open an ISO" << imageFilters << "LOCKED DISC.ISO" << true
        << QStringList{refusedBox} << refusedEntry << false;
    QTest::newRow("host file: read-only file")
        << "replaceBrowse" << "ReplacementLabel" << "Open a file" << hostFilters << "LOCKED.INT"
        << true << QStringList{refusedBox} << refusedEntry << false;
    QTest::newRow("image: writable file")
        << "ISOBrowse" << "ISOLabel" << "Open an ISO" << imageFilters << "GAME ü.ISO" << false
        << QStringList{} << "" << true;
    QTest::newRow("host file: writable file")
        << "replaceBrowse" << "ReplacementLabel" << "Open a file" << hostFilters << "NEW LOGO.INT"
        << false << QStringList{} << "" << true;
}

void PickersTest::browse()
{
    QFETCH(QString, button);
    QFETCH(QString, target);
    QFETCH(QString, caption);
    QFETCH(QStringList, filters);
    QFETCH(QString, chosen);
    QFETCH(bool, readOnly);
    QFETCH(QStringList, boxes);
    QFETCH(QString, log);
    QFETCH(bool, filled);

    const QByteArray content = "the file's own bytes";
    QString chosenPath;
    QDateTime modified;
    if (!chosen.isEmpty()) {
        chosenPath = folder->write(chosen, content);
        if (readOnly)
            QFile::setPermissions(chosenPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        modified = QFileInfo(chosenPath).lastModified();
    }
    const QStringList fieldNames{"ISOLabel", "DirLabel", "ReplacementLabel"};
    for (const QString& name : fieldNames)
        field(name)->setText("earlier " + name);

    ModalAnswerer answerer;
    answerer.chooseInFileDialog(chosenPath);
    {
        PermissionsApply permissions;
        QVERIFY(permissions.isValid());
        QTest::mouseClick(window->findChild<QPushButton*>(button), Qt::LeftButton);
    }

    QCOMPARE(answerer.fileDialogs.size(), 1);
    const ModalAnswerer::FileDialog& dialog = answerer.fileDialogs.front();
    QCOMPARE(dialog.caption, caption);
    QCOMPARE(dialog.filters, filters);
    QCOMPARE(dialog.selectedFilter, filters.front());
    QCOMPARE(dialog.parent, window.get());

    QCOMPARE(answerer.boxesSeen(), boxes);
    if (readOnly)
        QCOMPARE(answerer.boxes.front().parent, window.get());
    QCOMPARE(folder->entriesAfterStart(), log.replace("{chosen}", chosenPath));
    for (const QString& name : fieldNames)
        QCOMPARE(field(name)->text(), name == target && filled ? chosenPath : "earlier " + name);
    if (!chosenPath.isEmpty()) {
        QFile file(chosenPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        QCOMPARE(QFileInfo(chosenPath).lastModified(), modified);
    }
}

QTEST_MAIN(PickersTest)
#include "tst_pickers.moc"
