#pragma once

#include <QDialog>

namespace Ui {
class Console;
}

// Placeholder until the live log view lands.
class Console : public QDialog
{
    Q_OBJECT

public:
    explicit Console(QWidget* parent = nullptr);
    ~Console() override;

private:
    Ui::Console* ui;
};
