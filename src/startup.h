#pragma once

// What must be settled before the application object is made.
//
// The fixed-size form is laid out in logical pixels, and its text grows with
// the screen's scale: Qt scales the whole window, its dialogs and boxes with
// the screen, by the factor the system sets (1.5 at 150 %, not rounded to 2).
// Command-line mode builds the window but never shows it, so it needs no
// display: where there is none, it runs on the offscreen platform unless
// QT_QPA_PLATFORM names one.
void prepareApplication(bool commandLineMode);
