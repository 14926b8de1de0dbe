/*
 * Shows message boxes, error boxes and the folder chooser. Each of the three can be replaced by a
 * hook held in a function-local static and shared by the whole process. While a hook is set it
 * gets the call instead of any window, and clearHooks returns all three to the real dialogs.
 */
#include "platform/widgets/Dialogs.h"

#include "platform/widgets/FolderChooser.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace qm::Dialogs {

namespace {

// A function-local static exists from its first use, whatever order static objects are set up in.
std::function<void(const QString &)> &messageHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

std::function<void(const QString &)> &errorHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

std::function<std::optional<QString>(const QString &, const QString &)> &folderHook()
{
    static std::function<std::optional<QString>(const QString &, const QString &)> hook;
    return hook;
}

// A box with the application's title, the text and an OK button; only the text, to the
// hook, when one is installed.
void showBox(QWidget *parent, QMessageBox::Icon icon, const std::function<void(const QString &)> &hook,
             const QString &text)
{
    if (hook) {
        hook(text);
        return;
    }
    // The title is the application name, which TApplication::setTitle sets.
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    // exec blocks until the box is closed.
    box.exec();
}

} // namespace

void message(QWidget *parent, const QString &text)
{
    showBox(parent, QMessageBox::NoIcon, messageHook(), text);
}

void error(QWidget *parent, const QString &text)
{
    showBox(parent, QMessageBox::Critical, errorHook(), text);
}

std::optional<QString> chooseFolder(QWidget *parent, const QString &title, const QString &startFolder)
{
    // A set hook replaces the system chooser entirely, and its result is returned unchanged.
    if (folderHook())
        return folderHook()(title, startFolder);
    return systemFolderChooser(parent, title, startFolder);
}

void setMessageHook(std::function<void(const QString &)> hook)
{
    messageHook() = std::move(hook);
}
void setErrorHook(std::function<void(const QString &)> hook)
{
    errorHook() = std::move(hook);
}
void setFolderHook(std::function<std::optional<QString>(const QString &, const QString &)> hook)
{
    folderHook() = std::move(hook);
}

// Assigning nullptr empties each function, so later calls show real dialogs again.
void clearHooks()
{
    messageHook() = nullptr;
    errorHook() = nullptr;
    folderHook() = nullptr;
}

} // namespace qm::Dialogs
