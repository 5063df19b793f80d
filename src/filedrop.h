#pragma once

#include <QObject>

// Installed on a line edit: a drop of local files puts the first one's path
// in the field. A file manager hands the file over as a file:// address, which
// is no path the program could open. Any other drop is left to the line edit.
class LocalFileDrop : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
