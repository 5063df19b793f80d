#include "fixture.h"

#include "progressdialog.h"
#include "window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write the test file %s", qPrintable(path));
}
}

const char* const stampPattern = R"(\S+ \S+ \d{1,2} \d\d:\d\d:\d\d \d{4})";
const char* const stamplessStart = "\n--- SEPARATOR ---\n\n[INFO] - repack-GUI started\n";

WorkFolder::WorkFolder()
    : previous(QDir::currentPath())
{
    if (dir.isValid())
        QDir::setCurrent(dir.path());
}

WorkFolder::~WorkFolder()
{
    QDir::setCurrent(previous);
}

bool WorkFolder::isValid() const
{
    return dir.isValid() && QDir::currentPath() == QDir(dir.path()).canonicalPath();
}

QString WorkFolder::path() const
{
    // Canonical, as the working folder is reported, so paths compare equal.
    return QDir(dir.path()).canonicalPath();
}

QString WorkFolder::file(const QString& name) const
{
    return path() + '/' + name;
}

QString WorkFolder::write(const QString& name, const QByteArray& bytes) const
{
    const QString target = file(name);
    QDir().mkpath(QFileInfo(target).path());
    writeFile(target, bytes);
    return target;
}

QByteArray WorkFolder::logBytes() const
{
    QFile log(file("log.txt"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

QString WorkFolder::stamplessLog() const
{
    static const QRegularExpression stamp(QStringLiteral(R"(\[%1, )").arg(stampPattern));
    return QString::fromUtf8(logBytes()).replace(stamp, QStringLiteral("["));
}

QString WorkFolder::entriesAfterStart() const
{
    const QString log = stamplessLog();
    if (!log.startsWith(stamplessStart))
        return QStringLiteral("<no start entry>");
    return log.mid(int(qstrlen(stamplessStart)));
}

namespace {
// Kept to what a POSIX shell can do, so the tests need no program of their own.
const char* const standInScript = R"sh(#!/bin/sh
here=${0%/*}
# A dry run ("put --dry-run ...") keeps records and answers of its own.
if [ "$2" = "--dry-run" ]; then
  printf '%s\n' "$@" > "$here/standin.dryargs"
  printf x >> "$here/standin.dryruns"
  if [ -f "$here/standin.dryout" ]; then cat "$here/standin.dryout"; fi
  if [ -f "$here/standin.dryslow" ]; then sleep "$(cat "$here/standin.dryslow")"; fi
  exit 0
fi
if [ -f "$here/standin.slow" ]; then sleep "$(cat "$here/standin.slow")"; fi
printf '%s\n' "$#" > "$here/standin.args"
for argument in "$@"; do printf '%s\n' "$argument" >> "$here/standin.args"; done
if [ -f "$here/standin.out" ]; then cat "$here/standin.out"; fi
printf x >> "$here/standin.runs"
if [ -f "$here/standin.err" ]; then cat "$here/standin.err" >&2; fi
if [ -f "$here/standin.slowerr" ]; then
  while IFS= read -r line; do printf '%s\n' "$line" >&2; sleep 0.3; done < "$here/standin.slowerr"
fi
if [ -f "$here/standin.crash" ]; then kill -s SEGV $$; fi
if [ -f "$here/standin.status" ]; then exit "$(cat "$here/standin.status")"; fi
exit 0
)sh";
}

StandInTool::StandInTool(const QString& folder, const QString& name)
    : tool(folder + '/' + name)
    , toolFolder(QFileInfo(tool).path())
{
    QDir().mkpath(toolFolder);
    writeFile(tool, standInScript);
    QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner | QFile::ExeGroup
                                    | QFile::ExeOther);
}

void StandInTool::printOnStandardOutput(const QByteArray& bytes) const
{
    writeFile(file("standin.out"), bytes);
}

void StandInTool::printOnStandardError(const QByteArray& bytes) const
{
    writeFile(file("standin.err"), bytes);
}

void StandInTool::printSlowlyOnStandardError(const QByteArray& lines) const
{
    writeFile(file("standin.slowerr"), lines);
}

void StandInTool::printOnDryRun(const QByteArray& bytes) const
{
    writeFile(file("standin.dryout"), bytes);
}

void StandInTool::makeRunTake(double seconds) const
{
    writeFile(file("standin.slow"), QByteArray::number(seconds));
}

void StandInTool::makeDryRunTake(double seconds) const
{
    writeFile(file("standin.dryslow"), QByteArray::number(seconds));
}

QStringList StandInTool::dryRunArguments() const
{
    QFile record(file("standin.dryargs"));
    if (!record.open(QIODevice::ReadOnly))
        return {"<did not run>"};
    QStringList lines = QString::fromUtf8(record.readAll()).split('\n');
    lines.removeLast(); // after the last line end
    return lines;
}

int StandInTool::dryRuns() const
{
    QFile record(file("standin.dryruns"));
    return record.open(QIODevice::ReadOnly) ? int(record.size()) : 0;
}

void StandInTool::exitWith(int status) const
{
    writeFile(file("standin.status"), QByteArray::number(status));
}

void StandInTool::crash() const
{
    writeFile(file("standin.crash"), {});
}

void StandInTool::makeNotExecutable() const
{
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner);
}

void StandInTool::remove() const
{
    QFile::remove(tool);
}

void StandInTool::putInState(const QString& state) const
{
    if (state == "absent")
        remove();
    else if (state == "not executable")
        makeNotExecutable();
    else if (state == "crashes")
        crash();
    else if (state != "stand-in")
        qFatal("no such state of the stand-in tool: %s", qPrintable(state));
}

QStringList StandInTool::receivedArguments() const
{
    QFile record(file("standin.args"));
    if (!record.open(QIODevice::ReadOnly))
        return {"<did not run>"};
    QStringList lines = QString::fromUtf8(record.readAll()).split('\n');
    lines.removeLast(); // after the last line end
    if (lines.isEmpty() || lines.takeFirst().toInt() != lines.size())
        return {"<garbled record>"};
    return lines;
}

int StandInTool::runs() const
{
    QFile record(file("standin.runs"));
    return record.open(QIODevice::ReadOnly) ? int(record.size()) : 0;
}

QString StandInTool::file(const QString& name) const
{
    return toolFolder + '/' + name;
}

namespace {
bool capabilities(__user_cap_data_struct* data, bool set)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}
}

PermissionsApply::PermissionsApply()
{
    if (!capabilities(saved, false))
        return;
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved), std::end(saved), std::begin(reduced));
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    valid = capabilities(reduced, true);
}

PermissionsApply::~PermissionsApply()
{
    if (valid)
        capabilities(saved, true);
}

ModalAnswerer::ModalAnswerer()
    : answerQuestion([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); })
{
    connect(&poll, &QTimer::timeout, this, &ModalAnswerer::answer);
    poll.start(10);
}

QStringList ModalAnswerer::boxesSeen() const
{
    QStringList seen;
    for (const Box& box : boxes)
        seen << box.seen;
    return seen;
}

void ModalAnswerer::answer()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (mayAnswer())
            answerBox(box);
    }
    else if (auto* dialog = qobject_cast<QFileDialog*>(modal))
        answerFileDialog(dialog);
}

void ModalAnswerer::answerBox(QMessageBox* box)
{
    const bool question = box->icon() == QMessageBox::Question;
    const QString kind = box->icon() == QMessageBox::Critical      ? "critical"
                         : box->icon() == QMessageBox::Information ? "information"
                         : question                                ? "question"
                                                                   : "other";
    QString seen = kind + '|' + box->windowTitle() + '|' + box->text();
    const QList<QAbstractButton*> buttons = box->buttons();
    const bool onlyOk =
        buttons.size() == 1 && box->standardButton(buttons.front()) == QMessageBox::Ok;
    if (!onlyOk && !question)
        seen += "|<not a single OK button>";
    bool progressShown = false;
    QStringList otherBoxes;
    for (QWidget* topLevel : QApplication::topLevelWidgets()) {
        progressShown |= qobject_cast<ProgressDialog*>(topLevel) && topLevel->isVisible();
        if (qobject_cast<QMessageBox*>(topLevel) && topLevel != box && topLevel->isVisible())
            otherBoxes << topLevel->windowTitle();
    }
    QStringList buttonTexts;
    for (QAbstractButton* button : buttons)
        buttonTexts << button->text();
    const QString defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
    const QString escapeText = box->escapeButton() ? box->escapeButton()->text() : QString();
    boxes.append({seen, box->parentWidget(), QApplication::overrideCursor() != nullptr,
                  progressShown, otherBoxes, buttonTexts, defaultText, escapeText});
    if (onlyOk)
        buttons.front()->click();
    else if (question)
        answerQuestion(box);
    else
        box->reject();
}

void ModalAnswerer::answerFileDialog(QFileDialog* dialog)
{
    if (dialog == answered) {
        dialog->reject(); // did not take the answer: fail the test rather than hang it
        return;
    }
    answered = dialog;
    fileDialogs.append({dialog->windowTitle(), dialog->nameFilters(), dialog->selectedNameFilter(),
                        dialog->parentWidget()});
    if (choice.isEmpty()) {
        dialog->reject();
        return;
    }
    // Typed as a user would: selectFile() leaves a focused name field as it is.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!name) {
        dialog->reject();
        return;
    }
    name->setText(choice);
    static_cast<QDialog*>(dialog)->accept(); // the Open button; QFileDialog hides accept()
}

void verifyNoWindowShown()
{
    for (QWidget* topLevel : QApplication::topLevelWidgets())
        QVERIFY2(!topLevel->isVisible(), qPrintable(topLevel->objectName()));
}

void showWindow(std::unique_ptr<Window>& window)
{
    window = std::make_unique<Window>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void closeWindow(std::unique_ptr<Window>& window)
{
    window.reset();
    verifyNoWindowShown();
}
