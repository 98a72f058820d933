// Dialogs over QFileDialog.
#include "toolkit/dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QStyle>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <unistd.h>
#include <vector>

#include "base/path_look.h"
#include "toolkit/accessibility.h"
#include "toolkit/application.h"
#include "toolkit/qt_text.h"

QStringList NameFilterList(const std::string& filter)
{
    QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        filters << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

namespace {

// Icons and types of the listed files by their names alone. Qt's own provider reads each
// file's first bytes for its type, on the window's thread as the model takes the
// listing: a folder on a file system whose reads hang would freeze the window.
class IconsByName final : public QObject, public QFileIconProvider {
public:
    explicit IconsByName(QObject* dialog) : QObject(dialog) {}
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override
    {
        if (!info.isFile()) return QFileIconProvider::icon(info); // folders, drives, links: no content read
        return QIcon::fromTheme(TypeOf(info).iconName(), QFileIconProvider::icon(File));
    }
    QString type(const QFileInfo& info) const override
    {
        // Qt names a folder "Folder" in English whatever the language; the MIME
        // database's comment is in the window's.
        if (info.isDir()) return Comment(names_.mimeTypeForName(QStringLiteral("inode/directory")));
        if (!info.isFile()) return QFileIconProvider::type(info);
        return Comment(TypeOf(info));
    }

private:
    static QString Comment(const QMimeType& mime) { return mime.comment().isEmpty() ? mime.name() : mime.comment(); }
    QMimeType TypeOf(const QFileInfo& info) const
    {
        return names_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }
    QMimeDatabase names_;
};

// The dialog lists its folder without reading any file there (the provider goes with it).
void ListByNames(QFileDialog& dialog) { dialog.setIconProvider(new IconsByName(&dialog)); }

// The detail view's columns wide enough for what they show, as wide as the dialog last
// left them otherwise: a size ("1 023,9 КиБ"), a common type ("текстовый документ") and a
// whole date and time ("02.01.2027 13:40" in Russian formats); the dialog as wide as
// they need beside a name column and the side bar.
void WholeColumns(QFileDialog& dialog)
{
    auto* view = dialog.findChild<QTreeView*>();
    if (!view || !view->header() || view->header()->count() < 4) return;
    QHeaderView* header = view->header();
    const QLocale locale = QLocale::system();
    const QString samples[] = {
        locale.formattedDataSize(1048473),
        QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment(),
        locale.toString(QDateTime(QDate(2027, 12, 28), QTime(23, 48)), QLocale::ShortFormat),
    };
    const int padding = 4 * view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 8;
    int columns = 0;
    for (int column = 1; column <= 3; ++column) {
        const int wanted = view->fontMetrics().horizontalAdvance(samples[column - 1]) + padding;
        if (header->sectionSize(column) < wanted) header->resizeSection(column, wanted);
        columns += header->sectionSize(column);
    }
    constexpr int kNameAndSideBar = 400;
    if (dialog.width() < columns + kNameAndSideBar) dialog.resize(columns + kNameAndSideBar, dialog.height());
}

// Qt 6.4 leaves the window that a dialog closed over without its active state, closed
// with Enter above all: a screen reader then finds no active window and goes silent
// until the user switches away and back. The window is made active again.
void ActivateAgain(QWidget* owner)
{
    if (!owner) return;
    QWidget* window = owner->window();
    window->raise();
    window->activateWindow();
}

// The folder the last confirmed pick was in (a file's folder, or the folder picked): it
// answered then.
std::string& LastGoodFolder()
{
    static std::string folder;
    return folder;
}

// The folder part of an absolute path: "/" for a name in the root.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Where a dialog opens: the first candidate that answers as a folder within a quick
// look-up (all are looked at together), else the home folder. Qt's dialog stats the
// folder it is given, and its model lists it, on the window's thread: a folder that has
// not answered at once is never given to it.
std::string StartFolder(std::initializer_list<std::string> candidates)
{
    std::vector<std::pair<std::string, PathLook>> looks;
    for (const std::string& candidate : candidates)
        if (!candidate.empty()) looks.emplace_back(candidate, PathLook(candidate));
    using namespace std::chrono;
    const auto until = steady_clock::now() + QuickLook();
    for (const auto& [folder, look] : looks) {
        const auto left = std::max(duration_cast<milliseconds>(until - steady_clock::now()), milliseconds(0));
        if (look.Answer(left) == PathLook::Kind::Folder) return folder;
    }
    return QDir::homePath().toStdString();
}

// Qt's file dialogs start a thread each as they are made (their model's), and the thread
// takes a descriptor for its event loop as it starts: GLib ends the process where there is
// none, as while a run holds every descriptor left (a run shares out those free as it
// starts, and the pickers stay usable meanwhile). Meanwhile the window's thread makes the
// model's watcher of the folder, which takes one too (one let go alone was taken by it
// first in about one making in seven). Two are kept aside for each kind of dialog from the
// start: those the kept file dialog takes for good as it is made, and those each folder
// dialog takes and gives back.
constexpr size_t kKeptForADialog = 2;

std::vector<int>& KeptForDialogs()
{
    static std::vector<int> kept;
    return kept;
}

void KeepForADialog()
{
    for (size_t i = 0; i < kKeptForADialog; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) KeptForDialogs().push_back(fd);
    }
}

// Just before a dialog is made: its thread and its watcher find those let go.
void LetGoForADialog()
{
    std::vector<int>& kept = KeptForDialogs();
    for (size_t i = 0; i < kKeptForADialog && !kept.empty(); ++i) {
        ::close(kept.back());
        kept.pop_back();
    }
}

// A file dialog made in the home folder. Qt's dialog, when made, first goes back to the
// folder it was last left in, kept in its settings from one session to the next (perhaps
// on a file system that hangs now), and stats it on the window's thread, whatever folder
// it is given: that is made the home folder before it is read. And the folders on the way
// to the one it is made in keep the types Qt's own provider gave them, so that it is
// given its folder once it lists by names.
QFileDialog* MadeAtHome(QWidget* owner)
{
    const QString lastVisited = QStringLiteral("FileDialog/lastVisited");
    QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
    if (qt.contains(lastVisited)) qt.setValue(lastVisited, QUrl::fromLocalFile(QDir::homePath()).toString());
    return new QFileDialog(owner, QString(), QDir::homePath());
}

// The folder the program was started in, as the system keeps it (no file system asked).
std::string CurrentFolder()
{
    char* current = ::get_current_dir_name();
    const std::string folder = current ? current : "";
    std::free(current);
    return folder;
}

} // namespace

void KeepDescriptorsForDialogs()
{
    if (!KeptForDialogs().empty()) return;
    KeepForADialog(); // the file dialog's
    KeepForADialog(); // the folder dialogs'
}

TOpenDialog::TOpenDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

bool TOpenDialog::Execute()
{
    // It opens where the file confirmed last lies, in the folder it was left in otherwise
    // (at first the current one), when that answers at once.
    const std::string last = FolderOf(FileName);
    const PathLook file(FileName); // Qt stats the file it is to choose, on the window's thread
    std::string mine = last;
    if (mine.empty()) mine = dialog_ ? dialog_->directory().absolutePath().toStdString() : CurrentFolder();
    const std::string start = StartFolder({mine, LastGoodFolder()});
    if (!dialog_) {
        LetGoForADialog();
        dialog_ = MadeAtHome(owner_);
        dialog_->setFileMode(QFileDialog::AnyFile);
        dialog_->setAcceptMode(QFileDialog::AcceptOpen);
        dialog_->setOption(QFileDialog::HideNameFilterDetails, true);
        ListByNames(*dialog_);
    }
    // The title bar says what the accessible name says: the window's caption and the purpose.
    const QString name = DialogName(dialog_->parentWidget(), Purpose);
    dialog_->setWindowTitle(name);
    dialog_->setAccessibleName(name);
    WholeColumns(*dialog_);
    dialog_->setNameFilters(NameFilterList(Filter));
    dialog_->setDirectory(ToQString(start));
    if (!FileName.empty() && start == last && file.Answer(QuickLook())) dialog_->selectFile(ToQString(FileName));
    const int result = dialog_->exec();
    ActivateAgain(owner_);
    // The name box's completer popup can outlive a dialog closed with Enter and keep the
    // mouse: the next click in the window went to it.
    for (QCompleter* completer : dialog_->findChildren<QCompleter*>())
        if (completer->popup() && completer->popup()->isVisible()) completer->popup()->hide();
    if (result != QDialog::Accepted) return false;
    QStringList files = dialog_->selectedFiles();
    if (files.isEmpty()) return false;
    FileName = files.first().toStdString();
    LastGoodFolder() = FolderOf(FileName);
    return true;
}

bool SelectDirectory(const std::string& caption, const std::string& /*root*/, std::string& directory)
{
    const QPointer<QWidget> owner = DialogOwner();
    // An initial folder that does not answer as one at once is dropped, as one that is not
    // there; the dialog then opens where the last pick was confirmed, or at home.
    const std::string start = StartFolder({directory, LastGoodFolder()});
    LetGoForADialog();
    std::unique_ptr<QFileDialog> made(MadeAtHome(owner));
    QFileDialog& dialog = *made;
    const QString name = DialogName(owner, caption);
    dialog.setWindowTitle(name);
    dialog.setAccessibleName(name);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    ListByNames(dialog);
    WholeColumns(dialog);
    dialog.setDirectory(ToQString(start));
    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    ActivateAgain(owner);
    if (confirmed) LastGoodFolder() = directory = dialog.selectedFiles().first().toStdString();
    made.reset(); // its thread ended and its watcher closed: their descriptors back
    KeepForADialog();
    return confirmed;
}
