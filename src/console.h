#pragma once

#include "filetail.h"

#include <QDialog>
#include <QString>
#include <QTextDecoder>

#include <memory>

namespace Ui {
class Console;
}

// Live view of log.txt in the working folder at construction, the file Log
// writes, refreshed every second whether shown or hidden.
class Console : public QDialog
{
    Q_OBJECT

public:
    explicit Console(QWidget* parent = nullptr);
    ~Console() override;

    // One refresh: brings the view up to the file and jumps to the end when
    // the text changed. The timer calls it every second.
    void update();

private:
    FileTail::Change readOutput();
    bool appendToView();
    bool replaceView();
    void scrollToEnd();
    void keepAtEndWhileLaidOut(int minimum, int maximum);

    Ui::Console* ui;
    QString logText; // the text last read from log.txt: what it gained, or all of it
    FileTail logTail;
    std::unique_ptr<QTextDecoder> decoder; // holds a character split across two reads
    // The view grows its scroll range only once the new text is laid out,
    // after update() has returned; until the next tick it stays at the end.
    bool holdAtEnd = false;
};
