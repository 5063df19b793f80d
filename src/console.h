#pragma once

#include "filetail.h"

#include <QDialog>
#include <QString>
#include <QTextDecoder>

#include <memory>

class QTimer;

namespace Ui {
class Console;
}

// Live view of log.txt in the working folder at construction, the file Log
// writes. It reads the file only while shown: once a second, and at once
// when opened. A big log costs no more than its newest part: the view starts
// with that, says where the rest is, and holds a bounded number of lines.
class Console : public QDialog
{
    Q_OBJECT

public:
    explicit Console(QWidget* parent = nullptr);
    ~Console() override;

    // One refresh: brings the view up to the file and jumps to the end when
    // the text changed. The timer calls it every second while shown.
    void update();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool refresh();
    FileTail::Change readOutput();
    bool appendToView();
    bool replaceView();
    void scrollToEnd();
    void keepAtEndWhileLaidOut(int minimum, int maximum);

    Ui::Console* ui;
    QTimer* refreshTimer;
    // The text last read from log.txt: what it gained, or its newest part
    // from a line start, after a first line that says what was left out.
    QString logText;
    FileTail logTail;
    std::unique_ptr<QTextDecoder> decoder; // holds a character split across two reads
    // The view grows its scroll range only once the new text is laid out,
    // after update() has returned; until the next tick it stays at the end.
    bool holdAtEnd = false;
};
