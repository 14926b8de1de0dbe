// Looks at the help centre's program and windows from beside it, as Windows and its
// taskbar see them, for windows_exe_check.py. Prints what it finds, one item a line,
// in UTF-8.
//
//   window_probe resources EXE      the application manifest and the names of the icons
//   window_probe windows CAPTION    every top-level window of the program that shows a
//                                   window so captioned, and which one is in the foreground
//   window_probe taskbar CAPTION    clicks the taskbar button of that program as the
//                                   taskbar does, from another active window: activates,
//                                   minimises, restores; what shows after each click
//   window_probe controls CAPTION   the controls of the window so captioned: class, id, text
//   window_probe press CAPTION ID   presses the button with that id in the window
//   window_probe hold PATH          holds the file open for reading, letting others read and
//                                   write it, as the game holds its settings; prints "held"
//                                   and keeps it until its standard input ends
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &result[0], size, nullptr, nullptr);
    return result;
}

std::wstring title(HWND window)
{
    wchar_t text[512] = {};
    ::GetWindowTextW(window, text, 512);
    return text;
}

BOOL CALLBACK printIconName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR)
{
    if (IS_INTRESOURCE(name))
        std::printf("group-icon\t#%u\n", unsigned(reinterpret_cast<ULONG_PTR>(name)));
    else
        std::printf("group-icon\t%s\n", utf8(name).c_str());
    return TRUE;
}

int resources(const wchar_t *exe)
{
    const HMODULE module = ::LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        std::printf("error\tcannot load %s: %lu\n", utf8(exe).c_str(), ::GetLastError());
        return 1;
    }
    if (const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const char *data = static_cast<const char *>(::LockResource(::LoadResource(module, found)));
        std::printf("manifest-begin\n%.*s\nmanifest-end\n", int(::SizeofResource(module, found)), data);
    }
    ::EnumResourceNamesW(module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, printIconName, 0);
    ::FreeLibrary(module);
    return 0;
}

std::wstring trimmed(std::wstring text)
{
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    return text;
}

struct CaptionSearch
{
    std::wstring caption;
    HWND found;
};

BOOL CALLBACK findCaption(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<CaptionSearch *>(data);
    if (::IsWindowVisible(window) && trimmed(title(window)) == search->caption) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The shown top-level window with this caption (blanks at its end aside), waited for.
HWND waitForWindow(const wchar_t *caption)
{
    CaptionSearch search{trimmed(caption), nullptr};
    for (int i = 0; i < 600 && !search.found; ++i) {
        ::EnumWindows(findCaption, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            ::Sleep(100);
    }
    return search.found;
}

struct Listing
{
    DWORD process;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM data)
{
    auto *listing = reinterpret_cast<Listing *>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == listing->process)
        listing->windows.push_back(window);
    return TRUE;
}

void printWindows(HWND anyOfThem)
{
    Listing listing{0, {}};
    ::GetWindowThreadProcessId(anyOfThem, &listing.process);
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&listing));
    for (const HWND window : listing.windows) {
        std::printf("window\t%p\t%d\t%p\t%08lx\t%08lx\t%d\t%s\n", static_cast<void *>(window),
                    ::IsWindowVisible(window) ? 1 : 0, static_cast<void *>(::GetWindow(window, GW_OWNER)),
                    static_cast<unsigned long>(::GetWindowLongW(window, GWL_STYLE)),
                    static_cast<unsigned long>(::GetWindowLongW(window, GWL_EXSTYLE)), ::IsIconic(window) ? 1 : 0,
                    utf8(title(window)).c_str());
    }
    std::printf("foreground\t%p\t%s\n", static_cast<void *>(::GetForegroundWindow()),
                utf8(title(::GetForegroundWindow())).c_str());
}

int windows(const wchar_t *caption)
{
    const HWND window = waitForWindow(caption);
    if (!window) {
        std::printf("error\tno window %s\n", utf8(caption).c_str());
        return 1;
    }
    printWindows(window);
    return 0;
}

// The window that carries the program's taskbar button: the visible top-level window
// that is owned by nobody and is no tool window, or one marked as an application window.
HWND buttonWindow(HWND anyOfThem)
{
    Listing listing{0, {}};
    ::GetWindowThreadProcessId(anyOfThem, &listing.process);
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&listing));
    for (const HWND window : listing.windows) {
        const LONG exStyle = ::GetWindowLongW(window, GWL_EXSTYLE);
        if (::IsWindowVisible(window)
            && ((exStyle & WS_EX_APPWINDOW) || (!::GetWindow(window, GW_OWNER) && !(exStyle & WS_EX_TOOLWINDOW))))
            return window;
    }
    return nullptr;
}

// A taskbar button is the active one when the foreground window is its window or one that
// its window owns.
bool buttonActive(HWND button)
{
    for (HWND window = ::GetForegroundWindow(); window; window = ::GetWindow(window, GW_OWNER)) {
        if (window == button)
            return true;
    }
    return false;
}

// What the taskbar does on a click of the button: a minimised program is restored, the
// active one minimised, any other brought to the front.
void clickButton(HWND button)
{
    if (::IsIconic(button)) {
        ::SendMessageW(button, WM_SYSCOMMAND, SC_RESTORE, 0);
        ::SetForegroundWindow(button);
    } else if (buttonActive(button)) {
        ::SendMessageW(button, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else {
        ::SetForegroundWindow(button);
    }
}

// Lets the windows of both programs handle what the click set off.
void settle()
{
    for (int i = 0; i < 10; ++i) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(100);
    }
}

void report(const char *step, HWND button, HWND form)
{
    std::printf("%s\t%s\t%d\t%d\n", step, utf8(title(::GetForegroundWindow())).c_str(), ::IsIconic(button) ? 1 : 0,
                ::IsWindowVisible(form) ? 1 : 0);
    std::fflush(stdout);
}

int taskbar(const wchar_t *caption)
{
    const HWND form = waitForWindow(caption);
    const HWND button = form ? buttonWindow(form) : nullptr;
    if (!button) {
        std::printf("error\tno taskbar button for %s\n", utf8(caption).c_str());
        return 1;
    }
    // Another program's window in front first, as when the player comes from the game.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QuenmarProbe";
    ::RegisterClassW(&windowClass);
    const HWND other = ::CreateWindowW(L"QuenmarProbe", L"Another program", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                       nullptr, nullptr, windowClass.hInstance, nullptr);
    ::ShowWindow(other, SW_SHOWNORMAL);
    ::SetForegroundWindow(other);
    settle();
    report("start", button, form);
    clickButton(button);
    settle();
    report("first click", button, form);
    clickButton(button);
    settle();
    report("second click", button, form);
    clickButton(button);
    settle();
    report("third click", button, form);
    ::DestroyWindow(other);
    return 0;
}

BOOL CALLBACK printControl(HWND control, LPARAM)
{
    wchar_t name[128] = {};
    ::GetClassNameW(control, name, 128);
    std::printf("control\t%s\t%d\t%d\t%s\n", utf8(name).c_str(), ::GetDlgCtrlID(control),
                ::IsWindowVisible(control) ? 1 : 0, utf8(title(control)).c_str());
    return TRUE;
}

int controls(const wchar_t *caption)
{
    const HWND window = waitForWindow(caption);
    if (!window) {
        std::printf("error\tno window %s\n", utf8(caption).c_str());
        return 1;
    }
    ::EnumChildWindows(window, printControl, 0);
    return 0;
}

struct Search
{
    int id;
    HWND found;
};

BOOL CALLBACK findControl(HWND control, LPARAM data)
{
    auto *search = reinterpret_cast<Search *>(data);
    if (::GetDlgCtrlID(control) == search->id && ::IsWindowVisible(control)) {
        search->found = control;
        return FALSE;
    }
    return TRUE;
}

int press(const wchar_t *caption, int id)
{
    const HWND window = waitForWindow(caption);
    Search search{id, nullptr};
    if (window)
        ::EnumChildWindows(window, findControl, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        std::printf("error\tno button %d in %s\n", id, utf8(caption).c_str());
        return 1;
    }
    ::PostMessageW(::GetParent(search.found), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(search.found));
    return 0;
}

int hold(const wchar_t *path)
{
    const HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error\tcannot open %s: %lu\n", utf8(path).c_str(), ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char buffer[64];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {}
    ::CloseHandle(file);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    int status = 2;
    if (argc == 3 && std::wstring(argv[1]) == L"resources")
        status = resources(argv[2]);
    else if (argc == 3 && std::wstring(argv[1]) == L"windows")
        status = windows(argv[2]);
    else if (argc == 3 && std::wstring(argv[1]) == L"taskbar")
        status = taskbar(argv[2]);
    else if (argc == 3 && std::wstring(argv[1]) == L"controls")
        status = controls(argv[2]);
    else if (argc == 4 && std::wstring(argv[1]) == L"press")
        status = press(argv[2], _wtoi(argv[3]));
    else if (argc == 3 && std::wstring(argv[1]) == L"hold")
        status = hold(argv[2]);
    else
        std::fprintf(stderr, "usage: window_probe resources EXE | windows CAPTION | taskbar CAPTION | controls CAPTION"
                             " | press CAPTION ID | hold PATH\n");
    std::fflush(stdout);
    return status;
}
