// The file-open dialog and the folder dialog.
#pragma once

#include <QObject>
#include <QStringList>
#include <string>

class QFileDialog;
class QWidget;

// One dialog object that remembers what was confirmed last, between showings. It and
// its dialog belong to the owner window and go with it.
class TOpenDialog : public QObject {
public:
    explicit TOpenDialog(QWidget* owner);

    // "description|pattern|description|pattern|..."; patterns within one entry
    // separated by ";". Empty: no file-type list, every file is listed.
    std::string Filter;
    std::string FileName;
    // What the dialog is for: screen readers hear it named so, after the window's caption.
    std::string Purpose;

    // Shows the dialog modally; true when the user confirmed a file. It opens in the
    // folder of FileName (with the file chosen), else where it was left (at first the
    // current folder), when that answers as a folder at once (kQuickLook); else where a
    // pick was last confirmed, or at home.
    bool Execute();

private:
    QWidget* owner_;
    // Made when first shown (a file dialog's model reads its folder from the moment it
    // exists); then kept.
    QFileDialog* dialog_ = nullptr;
};

// Keeps aside, from the start, the descriptors the dialogs take as they are made (their
// model's thread and its watcher: two for the file dialog, two for each folder dialog in
// turn), so that a picker opens while a run holds every other descriptor left.
void KeepDescriptorsForDialogs();

// Qt name filters for a "description|pattern|..." text, one per entry.
QStringList NameFilterList(const std::string& filter);

// The folder dialog: an initial folder that answers as an existing one at once
// (kQuickLook) is preselected, else it opens where a pick was last confirmed, or at home;
// only folders can be confirmed. True when the user confirmed one, whose path is then left in directory.
// The caption is its instruction, and screen readers hear it after the window's caption.
bool SelectDirectory(const std::string& caption, const std::string& root, std::string& directory);
