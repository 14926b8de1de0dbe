#include "platform/widgets/FolderChooser.h"

#include <QGuiApplication>
#include <QWidget>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

namespace qm {

namespace {

// The folder the chooser shows selected when it opens.
int CALLBACK openAtStartFolder(HWND dialog, UINT message, LPARAM, LPARAM startFolder)
{
    if (message == BFFM_INITIALIZED && startFolder)
        ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, startFolder);
    return 0;
}

// The chooser lives in the shell's COM objects, which want the thread in a single-threaded
// apartment; Qt's Windows platform has made it so already, elsewhere this does.
class ComApartment final
{
public:
    ComApartment() : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment()
    {
        if (SUCCEEDED(m_result))
            ::CoUninitialize();
    }
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

private:
    HRESULT m_result;
};

} // namespace

// The shell's "Browse for Folder": the desktop as its root, expanded; the title above the
// tree; no options. The folder comes back as Windows names it ("C:\Games\QuenmarOnline").
std::optional<QString> systemFolderChooser(QWidget *parent, const QString &title, const QString &startFolder)
{
    const ComApartment apartment;
    const std::wstring titleText = title.toStdWString();
    const std::wstring start = startFolder.toStdWString();
    wchar_t displayName[MAX_PATH] = {};
    BROWSEINFOW info{};
    // Owned by the window when it is a window of the system's own (not one drawn offscreen).
    const bool systemWindows = QGuiApplication::platformName() == QLatin1String("windows");
    info.hwndOwner = parent && systemWindows ? reinterpret_cast<HWND>(parent->window()->winId()) : nullptr;
    info.pidlRoot = nullptr; // the desktop
    info.pszDisplayName = displayName;
    info.lpszTitle = titleText.c_str();
    info.ulFlags = 0;
    info.lpfn = openAtStartFolder;
    info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
    if (!chosen)
        return std::nullopt;
    wchar_t path[MAX_PATH] = {};
    const bool onDisk = ::SHGetPathFromIDListW(chosen, path);
    ::CoTaskMemFree(chosen);
    if (!onDisk || !path[0])
        return std::nullopt;
    return QString::fromWCharArray(path);
}

} // namespace qm
