// The application object over QApplication.
#include "toolkit/application.h"

#include "base/file_services.h"
#include "toolkit/accessibility.h"
#include "toolkit/dialogs.h"
#include "toolkit/qt_text.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <new>
#include <stdexcept>

TApplication* Application = nullptr;

namespace {

// The default report of the exception being handled; called inside a catch block.
void ReportEscapedError()
{
    if (!Application) return;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        // Its own text says nothing to the user; the memory is back once it is unwound.
        Application->ShowException(std::runtime_error("Недостаточно памяти: " + ErrorReason(ENOMEM)));
    } catch (const std::exception& e) {
        Application->ShowException(e);
    } catch (...) {
        Application->ShowException(std::runtime_error("Неизвестная ошибка"));
    }
}

// Nothing thrown may cross Qt's event loop: whatever escapes a receiver is reported here.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            ReportEscapedError();
        }
        return false;
    }
};

// Long work runs pending events after every block it reads, and every event pass that
// follows a change would paint the window: for a folder of small files that is one
// full paint per file, many times the cost of digesting it. This filter lets a window
// paint at most once per frame interval; an update asked for sooner is put off to the
// end of the interval, so the window never shows a stale state for longer than that.
class PaintThrottle : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest || !object->isWidgetType()) return false;
        auto* window = static_cast<QWidget*>(object);
        if (!window->isWindow()) return false;
        if (!frames_.contains(window))
            connect(window, &QObject::destroyed, this, [this, window] { frames_.remove(window); });
        Frame& frame = frames_[window];
        if (!frame.clock.isValid() || frame.clock.elapsed() >= kFrameMs) {
            frame.clock.start();
            return false;
        }
        if (!frame.pending) {
            frame.pending = true;
            QPointer<QWidget> target(window);
            QTimer::singleShot(kFrameMs - int(frame.clock.elapsed()), this, [this, target] {
                if (!target) return;
                frames_[target].pending = false;
                frames_[target].clock.invalidate();
                QCoreApplication::postEvent(target, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
            });
        }
        return true;
    }

private:
    struct Frame {
        QElapsedTimer clock;
        bool pending = false;
    };
    QHash<QObject*, Frame> frames_;
};

// Qt converts large images on threads of its global pool while it paints (a style's cached
// frames, the backing store), started as it needs them: each takes a descriptor for its
// event loop as it starts, and GLib ends the process where there is none, as while a run
// holds every descriptor left. One thread, started here and kept, serves every paint.
void KeepOnePaintingThread()
{
    QThreadPool* painters = QThreadPool::globalInstance();
    painters->setMaxThreadCount(1);
    painters->setExpiryTimeout(-1);
    // Its event loop made; shared, since a thread refused would run it later, if ever.
    const auto started = std::make_shared<QSemaphore>();
    painters->start([started] { started->release(); });
    started->tryAcquire(1, 1000);
}

} // namespace

QWidget* DialogOwner()
{
    if (QWidget* w = QApplication::activeWindow()) return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) return w;
    return nullptr;
}

TApplication::TApplication(int& argc, char** argv) : app_(std::make_unique<GuardedApplication>(argc, argv))
{
    Application = this;
    // Qt's own texts (file dialogs, context menus, buttons) in Russian, like the window.
    for (const char* catalogue : {"qtbase_ru", "qt_ru"}) {
        auto* translator = new QTranslator(app_.get());
        if (translator->load(QLatin1String(catalogue), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
    // The window speaks Russian whatever the desktop's language: so do the texts that Qt
    // takes from the default locale (the file types the file dialogs name, from the MIME
    // database's comments). Formats of ours follow the C library's locale, not this.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // A write past the file-size limit must fail with EFBIG and be reported like a full
    // disk, not end the process (and the command with it) by the signal.
    std::signal(SIGXFSZ, SIG_IGN);
    app_->installEventFilter(new PaintThrottle(app_.get()));
    InstallAccessibleViews();
    KeepOnePaintingThread();
    KeepDescriptorsForDialogs();
}

TApplication::~TApplication() { Application = nullptr; }

void TApplication::ProcessMessages()
{
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    if (quietUntilNs_ != 0 && now() < quietUntilNs_) return;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const bool didWork = dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
    quietUntilNs_ = didWork ? 0 : now() + kQuietPassNs;
}

int TApplication::Run(QWidget& mainForm)
{
    mainForm.show();
    return app_->exec();
}

std::string TApplication::Title() const { return QCoreApplication::applicationName().toStdString(); }

std::string ErrorReportText(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

void TApplication::ShowException(const std::exception& error)
{
    MessageBox(ErrorReportText(error.what()), Title(), TMsgIcon::Error);
}

void Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        ReportEscapedError();
    }
}

void MessageBox(const std::string& text, const std::string& title, TMsgIcon icon)
{
    const QMessageBox::Icon qtIcon = icon == TMsgIcon::Error     ? QMessageBox::Critical
                                     : icon == TMsgIcon::Warning ? QMessageBox::Warning
                                                                 : QMessageBox::Information;
    QMessageBox box(qtIcon, ToQString(title), ToQString(text), QMessageBox::Ok, DialogOwner());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
