#pragma once

// Everything the window reads from what the repack tool prints, and the one
// place it is read. The tool marks each place it prints one of these lines;
// a change on either side is a change of both. The lines it promises:
//
// On standard error of a put run with REPACK_PROGRESS=lines, repeatedly:
//   "progress DONE TOTAL PHASE"  DONE and TOTAL in bytes of the whole put,
//                                PHASE one of preparing, saving, writing,
//                                checking (older tools: "progress DONE TOTAL")
//
// On standard output of a put, and of its dry run (put --dry-run):
//   "warning: IMAGE: PATH moves from LBA OLD to LBA NEW because ..."
//                                the file leaves its sector address
//   "warning: TEXT"              anything else the put warns of
//   "error: TEXT"                why the command failed; among the lines a
//                                user of the window meets:
//     "error: IMAGE: no path inside the image was given"
//     "error: IMAGE: cannot be opened for writing (it is read-only, or you may
//      not write it); nothing was written"
//     "error: IMAGE: cannot create the undo journal beside the image, as its
//      folder is not writable; nothing was written to the image"
//     "error: JOURNAL: journal does not belong to IMAGE: ...; image and journal
//      left alone; if IMAGE is known to be good, move JOURNAL away and try again"
//
// On standard output of "ls -R IMAGE", one line per entry, tab-separated:
//   "/PATH\tLBA\tSIZE\tSECTORS\tFORM2"
//                                a directory's PATH ends in "/"; FORM2 is
//                                "form2" or empty (older tools: four fields)
//
// First on standard output of every command but a dry run, when an earlier
// put was interrupted, before anything else it prints:
//   "IMAGE: rolled back a put that was interrupted WHEN; the image is as it was before"
//   "IMAGE: completed a put that was interrupted after its check had passed; the image holds its result"
//   "CUE: restored as it was before the interrupted put"
//                                after a roll-back, for a .bin whose put
//                                rewrote its cue sheet

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the tool is doing, from the last word of a progress line. Unnamed
// for a tool that names none and for a word this window does not know.
enum class ToolPhase { Unnamed, Preparing, Saving, Writing, Checking };

// What one progress line says: bytes of the whole run and the phase.
struct ToolProgress {
    qint64 done = 0;
    qint64 total = 0;
    ToolPhase phase = ToolPhase::Unnamed;
};

// A line of standard error without its line end, read as progress; any
// other line on that channel is not progress.
std::optional<ToolProgress> parseProgress(const QByteArray& line);

// The "warning: " and the "error: " lines among output lines, each without
// its prefix and line end.
QStringList toolWarnings(const QList<QByteArray>& lines);
QStringList toolErrors(const QList<QByteArray>& lines);

// The warnings of a dry run's output that say a file moves to another
// sector address.
QStringList moveLinesIn(const QByteArray& output);

// The file paths in the output of "ls -R IMAGE", without the leading
// separator, as a user types them: "DATA/LOGO.INT". Directories and lines
// that are no entry are left out.
QStringList filePathsInListing(const QByteArray& listing);

// One earlier put that a command found interrupted and finished for it: the
// tool's line, with the cue sheet's line after it when there is one.
struct EarlierPut {
    bool completed = false; // kept as the put left it, rather than rolled back
    QStringList lines;
};

// The earlier puts a command's output says it rolled back or completed, in
// the order it says so.
QList<EarlierPut> earlierPutsIn(const QByteArray& output);
