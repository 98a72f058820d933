// What screen readers are told of the elements, where Qt's own view says too little or
// the wrong thing, and how the end of a command is announced.
#pragma once

#include <QString>
#include <string>

class QWidget;

// Installs the views once (the application does, before any element exists): a form is a
// frame; a page control and its tab bar are named after the current page, whose tab is
// the one focused object while the tab bar has the focus; a read-only box is read only
// and not editable.
void InstallAccessibleViews();

// A dialog's name for screen readers: the caption of the window it belongs to, then
// what it is for.
QString DialogName(const QWidget* owner, const std::string& purpose);

// Tells screen readers an outcome or a change they would not hear otherwise, wherever
// the focus is. A window has one notice: an accessible object beside its elements (no
// widget, nothing drawn) of the notification role, named by the text, that is hidden
// and shown again for every outcome. Orca speaks a notification as it is shown; it
// speaks no name or description change sent by Qt 6.4, whose events carry the object
// instead of the new text. Empty: the notice is hidden.
void Announce(QWidget* window, const std::string& text);
