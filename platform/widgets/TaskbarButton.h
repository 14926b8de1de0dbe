#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace qm {

// The program's one taskbar button, carrying the application's title (which differs from
// the main window's caption). On Windows a window of the application's own carries the
// button, its caption the title, and owns the main window, which then has no button of its
// own: a click on the button activates the main window, a second click minimises the
// program, and closing the button closes the main window. Elsewhere the desktop names the
// program's button from its desktop entry, and nothing is made. Made before the main
// window is first shown, and kept while it lives.
class TaskbarButton final
{
public:
    TaskbarButton(QWidget *mainWindow, const QString &title);
    ~TaskbarButton();
    TaskbarButton(const TaskbarButton &) = delete;
    TaskbarButton &operator=(const TaskbarButton &) = delete;

private:
    struct Owner;
    std::unique_ptr<Owner> m_owner;
};

} // namespace qm
