// Finding the installation when the window is shown, and the folder prompt.

#include "WindowFixture.h"

#include "platform/Ansi.h"
#include "tests/TestLocales.h"

#include <QLineEdit>

using fixture::Prefix;
using fixture::Window;

// Qt Test suite for finding the installation when the window is shown and for the folder prompt.
// Each `name_data` slot supplies the rows that its namesake runs once per row. The `Prefix`
// fixture builds the registry and folders that a `Window` reads when its form is shown.
class TestDetection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void foundThroughRegistry();
    void usualFolders_data();
    void usualFolders();
    void headerVersion_data();
    void headerVersion();
    void registryValueNotText();
    void notFound();
    void folderPromptTypedLetterByLetter();
    void folderPromptJoinsTextUnchanged_data();
    void folderPromptJoinsTextUnchanged();
    void folderPromptBrowse_data();
    void folderPromptBrowse();
    void folderPromptShowsFolderWhenRejecting();
    void folderPromptSwallowsFailures_data();
    void folderPromptSwallowsFailures();
    void hostLowerCase_data();
    void hostLowerCase();
    void settingsInPlayersCodePage_data();
    void settingsInPlayersCodePage();

private:
#ifndef _WIN32
    // Holds the locales that the suite makes on non-Windows hosts. `settingsInPlayersCodePage`
    // passes it to `TESTLOCALES_START_IN` for each row.
    testlocales::SuiteLocales m_locales;
#endif
};

// Makes the Polish and Japanese UTF-8 locales that the 1250 and 932 rows of
// `settingsInPlayersCodePage` need. It then runs `cleanup` once, so the 1252 check also holds
// before the first test and not only after each one.
void TestDetection::initTestCase()
{
#ifndef _WIN32
    m_locales.make({QStringLiteral("pl_PL.UTF-8"), QStringLiteral("ja_JP.UTF-8")});
#endif
    cleanup();
}

// Qt Test calls this after every test function. On non-Windows hosts it requires
// `testlocales::startInC()` to give code page 1252, so a failure here is reported against the test
// that has just run.
void TestDetection::cleanup()
{
#ifndef _WIN32
    QCOMPARE(testlocales::startInC(), 1252u);
#endif
}

namespace {

// The fixture's files, raising where a path ends in `raiseAt` for the operation named.
class RaisingFiles final : public qm::FileSystem
{
public:
    // Wraps another `FileSystem` by reference, so the wrapped object must outlive this one. With
    // both suffix fields empty, every call simply passes through.
    explicit RaisingFiles(const qm::FileSystem &files) : m_files(files) {}

    // A path suffix compared with `endsWith`; an empty value disables raising. For example,
    // `"\\quenmar.exe"` matches `"c:\\Games\\Quenmar\\quenmar.exe"`.
    QString raiseOnExists;
    QString raiseOnRead;

    // The throw happens before delegating, so the wrapped file system is never asked about a
    // matching path.
    bool exists(const QString &path) const override
    {
        if (!raiseOnExists.isEmpty() && path.endsWith(raiseOnExists))
            throw std::runtime_error("the disk went away");
        return m_files.exists(path);
    }
    bool readWholeFile(const QString &path, std::string &contents) const override
    {
        if (!raiseOnRead.isEmpty() && path.endsWith(raiseOnRead))
            throw std::runtime_error("the disk went away");
        return m_files.readWholeFile(path, contents);
    }
    // Listing and deleting always delegate; only `exists` and `readWholeFile` can raise.
    bool listFolder(const QString &folder, const std::function<void(const QByteArray &)> &entry) const override
    {
        return m_files.listFolder(folder, entry);
    }
    bool deleteFile(const QString &folder, const QByteArray &name) const override
    {
        return m_files.deleteFile(folder, name);
    }

private:
    const qm::FileSystem &m_files;
};

} // namespace

// The registry from `user.reg` names the folder and the version `7.4 beta`. The folder's settings
// header holds `9.9`, yet the registry's version is the one shown. The folder text keeps the
// registry's spelling `C:\Program Files`.
void TestDetection::foundThroughRegistry()
{
    Prefix prefix;
    prefix.copyUserReg(QStringLiteral(QM_TEST_DATA "/user.reg"));
    // A header version that must not win over the registry's.
    prefix.makeInstallation(QStringLiteral("drive_c/Program Files/QuenmarOnline"),
                            "# Quenmar Online 9.9 header\r\nHOST = Game.Quenmar.Test\r\nPORT=7171\r\n");
    // `show()` returns the form once it is shown, after detection has run.
    Window window(prefix);
    TForm1 &form = window.show();

    // Page 0 is the one shown when the installation is found; the not-found tests expect page 4.
    QCOMPARE(form.ElPageControl1->ActivePageIndex(), 0);
    QCOMPARE(form.Label3->text(), QStringLiteral("C:\\Program Files\\QuenmarOnline"));
    QCOMPARE(form.Label4->text(), QStringLiteral("7.4 beta"));
    // The settings' `HOST` appears lowered; `hostLowerCase` checks which letters are lowered.
    QCOMPARE(form.Label15->text(), QStringLiteral("game.quenmar.test"));
    QCOMPARE(form.Label17->text(), QStringLiteral("7171"));
    QCOMPARE(form.InstallFolder, QStringLiteral("C:\\Program Files\\QuenmarOnline"));
    QVERIFY(window.exceptions.isEmpty());
}

void TestDetection::usualFolders_data()
{
    // Each row gives the host folders created below the prefix, the line written to `user.reg`
    // (null: only a default value) and the folder expected.
    QTest::addColumn<QStringList>("existing"); // host folders below the prefix
    QTest::addColumn<QByteArray>("directoryValue");
    QTest::addColumn<QString>("expected"); // "" for not found

    // `d` differs only in letter case from the usual spelling, yet it is found. The expected text
    // uses the program's own spelling, `Program files`, for every candidate, not the case on disk.
    const QString c1 = QStringLiteral("drive_c/Program Files/QuenmarOnline");
    const QString d = QStringLiteral("drive_d/program files/QUENMARONLINE");
    const QString e = QStringLiteral("drive_e/Program Files/QuenmarOnline");
    const QString c4 = QStringLiteral("drive_c/QuenmarOnline");
    const QByteArray none;
    QTest::newRow("first only") << QStringList{c1} << none << QStringLiteral("c:\\Program files\\QuenmarOnline");
    QTest::newRow("second only, stored in its mixed case")
        << QStringList{d} << none << QStringLiteral("d:\\Program files\\QuenmarOnline");
    QTest::newRow("third only") << QStringList{e} << none << QStringLiteral("e:\\Program files\\QuenmarOnline");
    // Candidates are probed in order and a later hit overwrites an earlier one, so `c4` beats
    // `c1`, and `e` beats `c1` and `d`.
    QTest::newRow("first and fourth: the last wins")
        << QStringList{c1, c4} << none << QStringLiteral("c:\\QuenmarOnline");
    QTest::newRow("first three: the third wins")
        << QStringList{c1, d, e} << none << QStringLiteral("e:\\Program files\\QuenmarOnline");
    QTest::newRow("none") << QStringList{} << none << QString();
    // A one-character `Directory` such as `"x"` is treated as absent, so the usual folders are
    // still probed.
    QTest::newRow("registry folder of one character counts as none")
        << QStringList{c4} << QByteArray("\"Directory\"=\"x\"") << QStringLiteral("c:\\QuenmarOnline");
    QTest::newRow("registry folder of one character and no usual folder")
        << QStringList{} << QByteArray("\"Directory\"=\"x\"") << QString();
    // A two-character `Directory` is taken as it is, without checking that it exists: `"q:"` is
    // shown although no drive `q` exists and `c1` does.
    QTest::newRow("registry folder of two characters is not tested")
        << QStringList{c1} << QByteArray("\"Directory\"=\"q:\"") << QStringLiteral("q:");
}

void TestDetection::usualFolders()
{
    QFETCH(QStringList, existing);
    QFETCH(QByteArray, directoryValue);
    QFETCH(QString, expected);
    Prefix prefix;
    // Drives `d` and `e` are added so that the `d` and `e` candidates can exist below the prefix.
    prefix.addDrive('d');
    prefix.addDrive('e');
    // A null value writes only an empty default value, so `user.reg` holds neither `Directory` nor
    // `Version`.
    prefix.writeUserReg(directoryValue.isNull() ? QByteArray("@=\"\"") : directoryValue);
    for (const QString &folder : existing)
        prefix.makeFolder(folder);
    Window window(prefix);
    TForm1 &form = window.show();

    // An empty expectation means not found: page 4 and the text "not found".
    if (expected.isEmpty()) {
        QCOMPARE(form.ElPageControl1->ActivePageIndex(), 4);
        QCOMPARE(form.Label3->text(), QStringLiteral("not found"));
    } else {
        QCOMPARE(form.ElPageControl1->ActivePageIndex(), 0);
        QCOMPARE(form.InstallFolder, expected);
        QCOMPARE(form.Label3->text(), expected);
        // A folder without settings: the reader's answers for a missing file.
        QCOMPARE(form.Label15->text(), QString());
        QCOMPARE(form.Label17->text(), QStringLiteral("8078"));
    }
}

void TestDetection::headerVersion_data()
{
    // The rows pin down how the version is cut from a settings file starting `# Quenmar Online `.
    // It is the text after that header up to and including the first blank, searched across line
    // ends. For example, `"# Quenmar Online 7.4\nHOST=a b"` gives `"7.4\nHOST=a "`.
    QTest::addColumn<QByteArray>("registryVersion"); // null: no "Version" value
    QTest::addColumn<QByteArray>("settings"); // null: no settings file
    QTest::addColumn<QString>("expected");

    const QByteArray none;
    QTest::newRow("version and blank") << none << QByteArray("# Quenmar Online 7.4 beta\nHOST=a\n")
                                       << QStringLiteral("7.4 ");
    // With no blank after the header, the version is empty rather than the rest of the text. The
    // header's own trailing blank does not count, as the next row shows.
    QTest::newRow("no blank after the header at all") << none << QByteArray("# Quenmar Online 7.4") << QString();
    QTest::newRow("nothing after the header") << none << QByteArray("# Quenmar Online ") << QString();
    QTest::newRow("blank searched beyond the first line")
        << none << QByteArray("# Quenmar Online 7.4\nHOST=a b") << QStringLiteral("7.4\nHOST=a ");
    // The header is matched with exact case. A lowercase header leaves the registry's `6.0` in
    // place, as does a file shorter than the header.
    QTest::newRow("header in other case is not recognised")
        << QByteArray("\"Version\"=\"6.0\"") << QByteArray("# quenmar online 7.4 x") << QStringLiteral("6.0");
    QTest::newRow("shorter than the header")
        << QByteArray("\"Version\"=\"6.0\"") << QByteArray("# Quenmar") << QStringLiteral("6.0");
    // A recognised header replaces the registry's version, including the trailing blank: `7.5 `.
    QTest::newRow("header replaces the registry's version")
        << QByteArray("\"Version\"=\"6.0\"") << QByteArray("# Quenmar Online 7.5 x") << QStringLiteral("7.5 ");
    QTest::newRow("no settings file keeps the registry's version")
        << QByteArray("\"Version\"=\"6.0\"") << none << QStringLiteral("6.0");
}

void TestDetection::headerVersion()
{
    QFETCH(QByteArray, registryVersion);
    QFETCH(QByteArray, settings);
    QFETCH(QString, expected);
    Prefix prefix;
    // A null value writes only a default value, so no `Version` is in the registry.
    prefix.writeUserReg(registryVersion.isNull() ? QByteArray("@=\"\"") : registryVersion);
    prefix.makeInstallation(QStringLiteral("drive_c/QuenmarOnline"), settings);
    Window window(prefix);
    TForm1 &form = window.show();

    QCOMPARE(form.InstallFolder, QStringLiteral("c:\\QuenmarOnline"));
    // The stored version and the caption of `Label4` must agree.
    QCOMPARE(form.ClientVersion, expected);
    QCOMPARE(form.Label4->text(), expected);
}

// `Directory` is stored as a dword, not text. The failure is reported in `window.exceptions` with
// this message. The page stays at 0 and all four labels keep their initial `-`, so none of them is
// written.
void TestDetection::registryValueNotText()
{
    Prefix prefix;
    prefix.writeUserReg("\"Directory\"=dword:00000001\n\"Version\"=\"1.0\"");
    prefix.makeInstallation(QStringLiteral("drive_c/QuenmarOnline"), "HOST=x\n");
    Window window(prefix);
    TForm1 &form = window.show();

    QCOMPARE(window.exceptions, QStringList{QStringLiteral("Invalid data type for 'Directory'")});
    QCOMPARE(form.ElPageControl1->ActivePageIndex(), 0);
    for (QLabel *label : {form.Label3, form.Label4, form.Label15, form.Label17})
        QCOMPARE(label->text(), QStringLiteral("-"));
}

void TestDetection::notFound()
{
    // The registry has a version but no folder, and no usual folder exists.
    Prefix prefix;
    prefix.writeUserReg("\"Version\"=\"5.1\"");
    Window window(prefix);
    TForm1 &form = window.show();

    QCOMPARE(form.ElPageControl1->ActivePageIndex(), 4);
    QCOMPARE(form.Label3->text(), QStringLiteral("not found"));
    // The registry's version is still shown when no folder is found, while host and port stay `-`.
    QCOMPARE(form.Label4->text(), QStringLiteral("5.1"));
    QCOMPARE(form.Label15->text(), QStringLiteral("-"));
    QCOMPARE(form.Label17->text(), QStringLiteral("-"));
    // The design's initial text ran no prompt: it would have emptied Label3.
    QCOMPARE(form.ElFolderNameEdit1->text(), QStringLiteral("c:\\"));
    QVERIFY(!form.FolderAccepted);
}

void TestDetection::folderPromptTypedLetterByLetter()
{
    // Two candidates: `Games/Quen` has settings, while `Games/Quenmar` is made with none. Typing
    // passes through `Quen` before it can reach `Quenmar`.
    Prefix prefix;
    prefix.makeInstallation(QStringLiteral("drive_c/Games/Quen"), "# Quenmar Online 8.0 x\nHOST=Srv\nPORT=99\n");
    prefix.makeInstallation(QStringLiteral("drive_c/Games/Quenmar"));
    Window window(prefix);
    TForm1 &form = window.show();
    QCOMPARE(form.ElPageControl1->ActivePageIndex(), 4);

    // Keys go to the inner `QLineEdit`, which is cleared first so the text holds exactly what is
    // typed.
    QLineEdit *edit = form.ElFolderNameEdit1->lineEdit();
    edit->clear();
    const QString typed = QStringLiteral("C:\\games\\Quenmar");
    // The player types on until the page changes under their fingers.
    QString acceptedAt;
    // Each keystroke changes the text and runs the prompt. The loop stops at the first acceptance;
    // if none happens, `acceptedAt` stays null and the comparison below fails.
    for (const QChar c : typed) {
        // `toLatin1` is enough here because every typed character is ASCII.
        QTest::keyClick(edit, c.toLatin1());
        if (form.FolderAccepted) {
            acceptedAt = edit->text();
            break;
        }
    }
    // `games` in lowercase still matches the folder `Games`. The accepted text keeps the typed
    // case and becomes `InstallFolder` unchanged.
    QCOMPARE(acceptedAt, QStringLiteral("C:\\games\\Quen"));
    QCOMPARE(form.ElPageControl1->ActivePageIndex(), 0);
    QCOMPARE(form.InstallFolder, QStringLiteral("C:\\games\\Quen"));
    QCOMPARE(form.Label3->text(), QStringLiteral("C:\\games\\Quen"));
    // The version from the header `8.0 x` keeps its trailing blank.
    QCOMPARE(form.Label4->text(), QStringLiteral("8.0 "));
    QCOMPARE(form.Label15->text(), QStringLiteral("srv"));
    QCOMPARE(form.Label17->text(), QStringLiteral("99"));
    QVERIFY(window.exceptions.isEmpty());
}

void TestDetection::folderPromptJoinsTextUnchanged_data()
{
    // The typed text is joined with file names as it stands. A trailing backslash gives a doubled
    // separator, forward slashes are kept, and an `exists` check passes for a folder named
    // `quenmar.exe`.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("executableIsFolder");
    QTest::newRow("trailing backslash doubles the seam") << QStringLiteral("c:\\Games\\Q\\") << false;
    QTest::newRow("forward slashes") << QStringLiteral("c:/Games/Q") << false;
    QTest::newRow("a folder named quenmar.exe counts") << QStringLiteral("c:\\Games\\Q") << true;
}

void TestDetection::folderPromptJoinsTextUnchanged()
{
    QFETCH(QString, typed);
    QFETCH(bool, executableIsFolder);
    Prefix prefix;
    // `makeFolder` returns the host path of the folder it created, which is used to place the
    // files.
    const QString folder = prefix.makeFolder(QStringLiteral("drive_c/Games/Q"));
    if (executableIsFolder)
        prefix.makeFolder(QStringLiteral("drive_c/Games/Q/quenmar.exe"));
    else
        Prefix::writeFile(folder + QStringLiteral("/quenmar.exe"), "MZ");
    // The settings file lives under `config/setup.ini`, and its `HOST=h` shows in `Label15` once
    // the folder is accepted.
    Prefix::writeFile(folder + QStringLiteral("/config/setup.ini"), "HOST=h\n");
    Window window(prefix);
    TForm1 &form = window.show();

    // The checks follow `setText` directly, with no event loop, so acceptance must happen during
    // the text change itself.
    form.ElFolderNameEdit1->setText(typed);
    QVERIFY(form.FolderAccepted);
    QCOMPARE(form.InstallFolder, typed);
    QCOMPARE(form.Label15->text(), QStringLiteral("h"));
}

void TestDetection::folderPromptBrowse_data()
{
    // Host paths are written below "<prefix>" (the Wine prefix) or "<outside>" (a folder of
    // the host outside it), each holding an installation at "Somewhere/Quenmar".
    QTest::addColumn<QString>("typed"); // the folder text before browsing; null: "c:\"
    // Pairs of entries: a drive letter, then the target its `dosdevices` link points to.
    QTest::addColumn<QStringList>("drives"); // more drive links: "x:" and their targets
    QTest::addColumn<QString>("opensAt"); // the chooser's folder, links resolved
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("text"); // the folder text once chosen
    // Skipping in the data function skips every row of `folderPromptBrowse`.
    if (!fixture::prefixIsWine())
        QSKIP("the chooser's paths through a Wine prefix's drive links");

    const QString inC = QStringLiteral("<prefix>/drive_c/Somewhere/Quenmar");
    const QString driveC = QStringLiteral("<prefix>/drive_c");
    const QString gameC = QStringLiteral("C:\\Somewhere\\Quenmar");
    // A null `typed` keeps the initial `c:\`, so the chooser opens at `drive_c`.
    QTest::newRow("first text: drive C:") << QString() << QStringList() << driveC << inC << gameC;
    // A typed folder in other case opens the chooser at the folder as it is stored on disk.
    QTest::newRow("typed folder, other letter case") << QStringLiteral("C:\\SOMEWHERE") << QStringList()
                                                     << QStringLiteral("<prefix>/drive_c/Somewhere") << inC << gameC;
    // A folder that does not exist, a file, or a drive with no link all fall back to `drive_c`.
    QTest::newRow("typed folder that does not exist: drive C:")
        << QStringLiteral("c:\\Nowhere") << QStringList() << driveC << inC << gameC;
    QTest::newRow("typed file, not a folder: drive C:")
        << QStringLiteral("c:\\Somewhere\\Quenmar\\quenmar.exe") << QStringList() << driveC << inC << gameC;
    QTest::newRow("typed drive that does not exist: drive C:")
        << QStringLiteral("q:\\") << QStringList() << driveC << inC << gameC;
    QTest::newRow("typed drive D: opens at its target")
        << QStringLiteral("d:") << QStringList{QStringLiteral("d:"), QStringLiteral("<outside>")}
        << QStringLiteral("<outside>") << QStringLiteral("<outside>/Somewhere/Quenmar")
        << QStringLiteral("D:\\Somewhere\\Quenmar");
    // A choice made through the `c:` link itself still maps back to `C:`.
    QTest::newRow("chosen through the drive's link")
        << QString() << QStringList() << driveC << QStringLiteral("<prefix>/dosdevices/c:/Somewhere/Quenmar") << gameC;
    // When `D:` points inside `drive_c`, the deeper target wins, so the choice is written below
    // `D:`.
    QTest::newRow("drive D: inside drive C:: the nearer drive")
        << QString() << QStringList{QStringLiteral("d:"), QStringLiteral("<prefix>/drive_c/Somewhere")} << driveC << inC
        << QStringLiteral("D:\\Quenmar");
    // `K:` wins over `M:` although the `M:` link is made first.
    QTest::newRow("two drives on one folder: the first letter")
        << QString()
        << QStringList{QStringLiteral("m:"), QStringLiteral("<outside>"), QStringLiteral("k:"),
                       QStringLiteral("<outside>")}
        << driveC << QStringLiteral("<outside>/Somewhere/Quenmar") << QStringLiteral("K:\\Somewhere\\Quenmar");
    // A drive on the host's root gives `Z:` followed by the host path. `place` with `windows` then
    // turns its slashes into backslashes.
    QTest::newRow("drive Z: for the host's root")
        << QString() << QStringList{QStringLiteral("z:"), QStringLiteral("/")} << driveC
        << QStringLiteral("<outside>/Somewhere/Quenmar") << QStringLiteral("Z:<outside>/Somewhere/Quenmar");
    // With no drive reaching the choice, the host path is written unchanged.
    QTest::newRow("no drive reaches it: the host path")
        << QString() << QStringList() << driveC << QStringLiteral("<outside>/Somewhere/Quenmar")
        << QStringLiteral("<outside>/Somewhere/Quenmar");
}

void TestDetection::folderPromptBrowse()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, drives);
    QFETCH(QString, opensAt);
    QFETCH(QString, chosen);
    QFETCH(QString, text);

    Prefix prefix;
    prefix.makeInstallation(QStringLiteral("drive_c/Somewhere/Quenmar"), "PORT=1234\n");
    QTemporaryDir outside;
    // The outside copy mirrors the prefix installation, including `PORT=1234`, so `Label17` is the
    // same whichever folder is chosen.
    Prefix::writeFile(outside.path() + QStringLiteral("/Somewhere/Quenmar/quenmar.exe"), "MZ");
    Prefix::writeFile(outside.path() + QStringLiteral("/Somewhere/Quenmar/config/setup.ini"), "PORT=1234\n");
    // Substitutes the canonical paths, with links resolved, so they compare equal with the
    // chooser's resolved folders. With `windows` set, only a `Z:` result has its slashes changed,
    // e.g. `Z:/o/Somewhere` to `Z:\o\Somewhere`.
    const auto place = [&](QString path, bool windows = false) {
        path.replace(QStringLiteral("<prefix>"), QFileInfo(prefix.path()).canonicalFilePath());
        path.replace(QStringLiteral("<outside>"), QFileInfo(outside.path()).canonicalFilePath());
        if (windows && path.startsWith(QStringLiteral("Z:")))
            path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return path;
    };
    // Creates one link `dosdevices/<letter>` per pair. The `i + 1` bound ignores an unpaired last
    // entry.
    for (qsizetype i = 0; i + 1 < drives.size(); i += 2)
        QVERIFY(QFile::link(place(drives.at(i + 1)), prefix.path() + QStringLiteral("/dosdevices/") + drives.at(i)));

    Window window(prefix);
    TForm1 &form = window.show();
    QCOMPARE(form.ElPageControl1->ActivePageIndex(), 4);
    // A null `typed` leaves the design's initial text.
    if (!typed.isNull())
        form.ElFolderNameEdit1->setText(typed);
    const QString before = form.ElFolderNameEdit1->text();

    // Cancelled: nothing changes.
    QStringList titles;
    QStringList starts;
    // The hook replaces the real chooser; returning no value acts as cancelling.
    qm::Dialogs::setFolderHook([&](const QString &title, const QString &start) -> std::optional<QString> {
        titles.append(title);
        starts.append(start);
        return std::nullopt;
    });
    // Browsing straight through `browse()` records one title and start. The button click below
    // records the second, hence the two entries compared.
    form.ElFolderNameEdit1->browse();
    QCOMPARE(form.ElPageControl1->ActivePageIndex(), 4);
    QCOMPARE(form.ElFolderNameEdit1->text(), before);

    qm::Dialogs::setFolderHook([&](const QString &title, const QString &start) -> std::optional<QString> {
        titles.append(title);
        starts.append(start);
        return place(chosen);
    });
    // The start folder is unchanged by the cancel, so both calls record the same start.
    QTest::mouseClick(form.ElFolderNameEdit1->browseButton(), Qt::LeftButton);
    QCOMPARE(titles, QStringList(2, QStringLiteral("Where is Quenmar installed?")));
    QCOMPARE(starts, QStringList(2, place(opensAt)));
    // The chosen host path is mapped to a drive path and then accepted like typed text, so the
    // page moves to 0 and the port is read.
    QCOMPARE(form.ElFolderNameEdit1->text(), place(text, true));
    QVERIFY(form.FolderAccepted);
    QCOMPARE(form.ElPageControl1->ActivePageIndex(), 0);
    QCOMPARE(form.Label3->text(), place(text, true));
    QCOMPARE(form.Label17->text(), QStringLiteral("1234"));
}

// Every change of the text shows the folder and version as they stand, accepted or not.
void TestDetection::folderPromptShowsFolderWhenRejecting()
{
    Prefix prefix;
    prefix.writeUserReg("\"Version\"=\"5.1\"");
    Window window(prefix);
    TForm1 &form = window.show();
    QCOMPARE(form.Label3->text(), QStringLiteral("not found"));
    // `?` is set so that a later `5.1` proves `Label4` is written again on a rejected change.
    form.Label4->setText(QStringLiteral("?"));

    form.ElFolderNameEdit1->setText(QStringLiteral("c:\\Nowhere"));
    QVERIFY(!form.FolderAccepted);
    QCOMPARE(form.ElPageControl1->ActivePageIndex(), 4);
    // On rejection `Label3` becomes empty, not "not found".
    QCOMPARE(form.Label3->text(), QString());
    QCOMPARE(form.Label4->text(), QStringLiteral("5.1"));
    QCOMPARE(form.Label15->text(), QStringLiteral("-"));
    QVERIFY(window.exceptions.isEmpty());
}

void TestDetection::folderPromptSwallowsFailures_data()
{
    QTest::addColumn<QString>("raiseOnExists");
    QTest::addColumn<QString>("raiseOnRead");
    QTest::addColumn<bool>("accepted");

    // The suffixes start with a backslash, so they match paths joined from the typed Windows text.
    // When the executable test raises, the folder is not accepted.
    QTest::newRow("testing for the executable raises") << QStringLiteral("\\quenmar.exe") << QString() << false;
    // Accepted and switched before the header is read: that much stays done.
    QTest::newRow("reading the header raises") << QString() << QStringLiteral("\\setup.ini") << true;
}

// Whatever fails while the player types ends the prompt silently.
void TestDetection::folderPromptSwallowsFailures()
{
    QFETCH(QString, raiseOnExists);
    QFETCH(QString, raiseOnRead);
    QFETCH(bool, accepted);
    Prefix prefix;
    prefix.makeInstallation(QStringLiteral("drive_c/Games/Quenmar"), "# Quenmar Online 8.0 x\nHOST=Srv\n");
    Window window(prefix);
    RaisingFiles files(window.files);
    // A second form is built over the window's services with `RaisingFiles` in place of
    // `window.files`, and `window.form` takes ownership. `files` must therefore outlive the form.
    window.form = std::make_unique<TForm1>(qm::Platform{window.registry, files, window.echo, window.shell,
                                                        window.system, window.publicHosts, nullptr, nullptr});
    TForm1 &form = *window.form;
    form.Timer1->stop();
    form.show();
    QCOMPARE(form.ElPageControl1->ActivePageIndex(), 4);

    // Raising is armed only after showing, so detection at show runs on the plain files. The
    // folder is not a usual one, so page 4 is shown anyway.
    files.raiseOnExists = raiseOnExists;
    files.raiseOnRead = raiseOnRead;
    form.ElFolderNameEdit1->setText(QStringLiteral("c:\\Games\\Quenmar"));
    // Neither the exception list nor the message list receives anything, so the failure leaves no
    // trace besides the state below.
    QCOMPARE(window.exceptions, QStringList());
    QCOMPARE(window.messages, QStringList());
    QCOMPARE(form.FolderAccepted, accepted);
    QCOMPARE(form.ElPageControl1->ActivePageIndex(), accepted ? 0 : 4);
    QCOMPARE(form.InstallFolder, accepted ? QStringLiteral("c:\\Games\\Quenmar") : QString());
    // The labels are written after the header: they are not reached.
    QCOMPARE(form.Label3->text(), QStringLiteral("not found"));
    QCOMPARE(form.Label15->text(), QStringLiteral("-"));
}

void TestDetection::hostLowerCase_data()
{
    // Bytes are taken in the ANSI code page, which `cleanup` requires to be 1252.
    QTest::addColumn<QByteArray>("host"); // as the settings file holds it, in the ANSI code page
    QTest::addColumn<QString>("shown");

    QTest::newRow("A to Z") << QByteArray("GAME.Quenmar.TEST") << QStringLiteral("game.quenmar.test");
    // Bytes above 0x7F are not lowered; their letters appear in their written case.
    QTest::newRow("letters beyond Z keep their case") << QByteArray("\xC9QUIPE.\xDC"
                                                                    "BER.\xC0")
                                                      << QStringLiteral("\u00C9quipe.\u00DCber.\u00C0");
    // `@`, `[`, `` ` `` and `{` border the ASCII letter ranges and stay as they are; only `Z` is
    // lowered.
    QTest::newRow("digits and signs unchanged") << QByteArray("[@Z09_^`{]") << QStringLiteral("[@z09_^`{]");
}

// Only the letters A to Z are lowered: a host with other letters is shown as it is written.
void TestDetection::hostLowerCase()
{
    QFETCH(QByteArray, host);
    QFETCH(QString, shown);
    Prefix prefix;
    // In `.reg` syntax the doubled backslash is one, so the registry holds `c:\Quenmar`, matching
    // the installation made next.
    prefix.writeUserReg("\"Directory\"=\"c:\\\\Quenmar\"");
    prefix.makeInstallation(QStringLiteral("drive_c/Quenmar"), "HOST=" + host + "\nPORT=1\n");
    Window window(prefix);
    TForm1 &form = window.show();
    QCOMPARE(form.Label15->text(), shown);
}

void TestDetection::settingsInPlayersCodePage_data()
{
    QTest::addColumn<QByteArray>("locale"); // LANG of the player's session
    QTest::addColumn<unsigned>("page");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("host");

    // The settings file's bytes "# Quenmar Online 7.4\xA3 x" and "HOST=Gra.\xA3\xF3" "d\x9F.\x8E\x52"
    // are other letters in another code page; lowering A to Z byte by byte makes 52 of the
    // last pair 72 ("r"). The captions as MultiByteToWideChar read the bytes under Wine 8.0:
    // in 932, F3 64 is a pair of the user-defined range, 9F 2E an undefined pair.
    QTest::newRow("1250") << QByteArray("pl_PL.UTF-8") << 1250u << QStringLiteral(u"7.4\u0141 ")
                          << QStringLiteral(u"gra.\u0141\u00F3d\u017A.\u017Dr");
    QTest::newRow("1252") << QByteArray("C.UTF-8") << 1252u << QStringLiteral(u"7.4\u00A3 ")
                          << QStringLiteral(u"gra.\u00A3\u00F3d\u0178.\u017Dr");
    QTest::newRow("932") << QByteArray("ja_JP.UTF-8") << 932u << QStringLiteral(u"7.4\uFF63 ")
                         << QStringLiteral(u"gra.\uFF63\uE258\u30FB\u5C4D");
}

void TestDetection::settingsInPlayersCodePage()
{
    QFETCH(QByteArray, locale);
    QFETCH(unsigned, page);
    QFETCH(QString, version);
    QFETCH(QString, host);
    // Runs the rest of this row with the row's locale and the code page it is expected to give.
    TESTLOCALES_START_IN(m_locales, locale, page);
    Prefix prefix;
    // Only a default value, so the folder comes from the usual folder `drive_c/QuenmarOnline` and
    // the version comes from the header.
    prefix.writeUserReg("@=\"\"");
    prefix.makeInstallation(QStringLiteral("drive_c/QuenmarOnline"), "# Quenmar Online 7.4\xA3 x\nHOST=Gra.\xA3\xF3"
                                                                     "d\x9F.\x8E\x52\nPORT=1\n");
    Window window(prefix);
    TForm1 &form = window.show();

    // The settings bytes are the same in every row; only the code page changes the captions.
    QCOMPARE(form.Label4->text(), version);
    QCOMPARE(form.Label15->text(), host);
}

QM_WINDOW_TEST_MAIN(TestDetection)
#include "tst_detection.moc"
