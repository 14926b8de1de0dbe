// The system's folder chooser as the folder prompt opens it, answered from a second thread
// that reads the dialog's window as a player sees it and presses its buttons.
#include "platform/widgets/Dialogs.h"

#include <QDir>
#include <QtTest>

// windows.h first: the common controls' header builds on it.
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <thread>

using namespace qm;

namespace {

QString windowText(HWND window)
{
    wchar_t text[512] = {};
    ::GetWindowTextW(window, text, 512);
    return QString::fromWCharArray(text);
}

QString className(HWND window)
{
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 128);
    return QString::fromWCharArray(name);
}

QString treeItemText(HWND tree, HTREEITEM item)
{
    wchar_t text[MAX_PATH] = {};
    TVITEMW data{};
    data.mask = TVIF_TEXT;
    data.hItem = item;
    data.pszText = text;
    data.cchTextMax = MAX_PATH;
    if (!item || !::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)))
        return QString();
    return QString::fromWCharArray(text);
}

// What the dialog showed: the texts of its static controls, the tree's root and the item
// selected in it.
struct Seen
{
    QStringList statics;
    QString root;
    QString selected;
};

BOOL CALLBACK findChooser(HWND window, LPARAM found)
{
    if (::IsWindowVisible(window) && className(window) == QLatin1String("#32770")) {
        *reinterpret_cast<HWND *>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// Waits for the chooser on `thread`, reads it, then presses `button` (IDOK or IDCANCEL).
void answer(DWORD thread, int button, Seen &seen, std::atomic<bool> &done)
{
    HWND dialog = nullptr;
    for (int i = 0; i < 400 && !dialog; ++i) {
        ::EnumThreadWindows(thread, findChooser, reinterpret_cast<LPARAM>(&dialog));
        if (!dialog)
            ::Sleep(50);
    }
    if (dialog) {
        // The tree is filled and the start folder selected a moment after the dialog shows;
        // how long that takes depends on the machine's load (once, after the other suites
        // in the same prefix, more than 10 s).
        const HWND tree = ::FindWindowExW(dialog, nullptr, L"SysTreeView32", nullptr);
        for (int i = 0; i < 600 && tree && treeItemText(tree, TreeView_GetSelection(tree)).isEmpty(); ++i)
            ::Sleep(50);
        HWND child = nullptr;
        while ((child = ::FindWindowExW(dialog, child, nullptr, nullptr))) {
            if (className(child) == QLatin1String("Static") && !windowText(child).isEmpty())
                seen.statics.append(windowText(child));
            if (className(child) == QLatin1String("SysTreeView32")) {
                seen.root = treeItemText(child, TreeView_GetRoot(child));
                seen.selected = treeItemText(child, TreeView_GetSelection(child));
            }
        }
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    }
    done = true;
}

} // namespace

class FolderChooserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void chooser_data();
    void chooser();

private:
    QString m_folder;
};

void FolderChooserTest::initTestCase()
{
    m_folder = QStringLiteral("C:\\QuenmarChooserTest\\Quenmar Online");
    QVERIFY(QDir().mkpath(QDir::fromNativeSeparators(m_folder)));
}

void FolderChooserTest::cleanupTestCase()
{
    QDir(QStringLiteral("C:/QuenmarChooserTest")).removeRecursively();
}

void FolderChooserTest::chooser_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("confirmed") << int(IDOK) << true;
    QTest::newRow("cancelled") << int(IDCANCEL) << false;
}

// The shell's chooser opens titled with the program's question, rooted at the desktop and
// at the folder the text names; confirmed, it gives that folder as Windows names it, with
// backslashes (Qt's dialog gave "C:/Games/QuenmarOnline", which then stood on the first
// page and in every line of the cleaner); cancelled, nothing.
void FolderChooserTest::chooser()
{
    QFETCH(int, button);
    QFETCH(bool, chosen);
    Seen seen;
    std::atomic<bool> done{false};
    std::thread answering(answer, ::GetCurrentThreadId(), button, std::ref(seen), std::ref(done));
    const std::optional<QString> folder
        = Dialogs::chooseFolder(nullptr, QStringLiteral("Where is Quenmar installed?"), m_folder);
    answering.join();
    QVERIFY(done);

    QVERIFY2(seen.statics.contains(QStringLiteral("Where is Quenmar installed?")),
             qPrintable(seen.statics.join(QLatin1Char('|'))));
    QCOMPARE(seen.root, QStringLiteral("Desktop"));
    QCOMPARE(seen.selected, QStringLiteral("Quenmar Online"));
    if (chosen) {
        QVERIFY(folder);
        QCOMPARE(*folder, m_folder);
    } else {
        QVERIFY(!folder);
    }
}

QTEST_GUILESS_MAIN(FolderChooserTest)
#include "tst_folderchooser.moc"
