#include "platform/widgets/TaskbarButton.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <windows.h>

namespace qm {

// A window of zero size in the middle of the screen, captioned with the application's
// title: Windows gives it the taskbar button, and the main window it owns gets none. Qt
// knows it as a window, so that the main window keeps it as its owner whenever Qt shows it;
// it is shown by the system alone, so that Qt does not count it among the program's open
// windows (closing the main window still ends the program).
struct TaskbarButton::Owner final : public QAbstractNativeEventFilter
{
    QWindow window;
    QPointer<QWidget> mainWindow;
    HWND handle = nullptr;

    bool nativeEventFilter(const QByteArray &, void *message, qintptr *result) override
    {
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->hwnd != handle)
            return false;
        switch (msg->message) {
        case WM_ACTIVATE:
            // Activated by the taskbar or by Alt+Tab: the window the player last used
            // takes the activation over, once this message is done.
            if (LOWORD(msg->wParam) != WA_INACTIVE)
                QTimer::singleShot(0, &window, [this] { activateLastUsed(); });
            return false;
        case WM_CLOSE:
            // "Close window" on the button closes the main window, which ends the program.
            if (mainWindow)
                QTimer::singleShot(0, mainWindow, [w = mainWindow] { w->close(); });
            *result = 0;
            return true;
        default:
            return false;
        }
    }

    void activateLastUsed() const
    {
        if (::IsIconic(handle) || ::GetActiveWindow() != handle || !mainWindow)
            return;
        // The owned window last active (a message box over the main window), else the
        // main window (Wine keeps no record of the last one).
        HWND target = ::GetLastActivePopup(handle);
        if (!target || target == handle || !::IsWindowVisible(target) || !::IsWindowEnabled(target))
            target = reinterpret_cast<HWND>(mainWindow->winId());
        if (::IsWindowVisible(target))
            ::SetActiveWindow(target);
    }
};

TaskbarButton::TaskbarButton(QWidget *mainWindow, const QString &title)
{
    // Only where the windows are the system's own (not drawn offscreen by a test).
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        return;
    m_owner = std::make_unique<Owner>();
    Owner &owner = *m_owner;
    owner.mainWindow = mainWindow;
    owner.window.setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    owner.window.setTitle(title);
    owner.window.create();
    owner.handle = reinterpret_cast<HWND>(owner.window.winId());
    QCoreApplication::instance()->installNativeEventFilter(&owner);

    // Its system menu offers what the button can do: restore, minimise and close.
    const HMENU menu = ::GetSystemMenu(owner.handle, FALSE);
    for (const UINT command : {SC_MAXIMIZE, SC_SIZE, SC_MOVE})
        ::DeleteMenu(menu, command, MF_BYCOMMAND);
    ::SetWindowPos(owner.handle, nullptr, ::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 0,
                   0, SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(owner.handle, SW_SHOWNOACTIVATE);

    mainWindow->winId(); // the main window's system window, owned from its first showing on
    mainWindow->windowHandle()->setTransientParent(&owner.window);
}

TaskbarButton::~TaskbarButton()
{
    if (!m_owner)
        return;
    QCoreApplication::instance()->removeNativeEventFilter(m_owner.get());
    if (m_owner->mainWindow && m_owner->mainWindow->windowHandle())
        m_owner->mainWindow->windowHandle()->setTransientParent(nullptr);
    ::ShowWindow(m_owner->handle, SW_HIDE);
}

} // namespace qm
