#!/usr/bin/env python3
"""Runs the help centre's Windows installer under Wine, on the display and in the Wine
prefix of the environment (DISPLAY, WINEPREFIX), the way a player's machine meets it:

1. the silent install (/S) puts the program, byte for byte the one built, and its licence
   notes into "C:\\Program Files\\Quenmar HelpCentre"; the Start-menu shortcut
   "Quenmar HelpCentre" points at it; the uninstall entry is registered with the name,
   version and uninstaller a player sees in Add/Remove Programs;
2. the program started from the shortcut opens its window;
3. the silent uninstall named by the entry (QuietUninstallString) removes the program,
   the shortcut and the entry, and, after a restart (which removes the uninstaller's
   temporary copy of itself), leaves drive C: and the registry as they were before, but for
   the empty folder in the user's Temp that the copy ran from (NSIS leaves it on Windows too);
With --pages, it is instead run as a player runs it, through its pages with their
default buttons: it installs, and its finish page starts nothing (a program it started
would have the installer's administrator rights, and another account's registry when the
player elevated with one): no offer to run the program or show a file, and, after
Finish, no program of the installer's still running and no program window. Then the
silent uninstall removes the program again.

Every wait has a bound; what does not happen within it fails the check, naming what it
waited for (and, for Wine's programs, what still runs).

windows_installer_check.py --installer SETUP.EXE --exe BUILT.EXE --probe PROBE.EXE --version VERSION --work DIR [--pages]
"""

import argparse
import filecmp
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from windows_exe_check import (FORM_CAPTION, GAME_KEY, Failure, find_window, prefix_processes,  # noqa: E402
                               quenmar_prefix, reg, run, wait_for_wine)

APP_NAME = "Quenmar HelpCentre"
FOLDER = "C:\\Program Files\\Quenmar HelpCentre"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuenmarHelpCentre"
FILES = ["quenmar-helpcentre.exe", "uninstall.exe", "LICENSE.txt", "NOTICE.txt",
         "licenses/LGPL-3.txt", "licenses/GPL-3.txt", "licenses/qt6-base-copyright.txt",
         "licenses/mingw-w64-copyright.txt"]


def drive_c(prefix):
    """Every file and folder on drive C:, relative to it."""
    root = os.path.join(prefix, "drive_c")
    found = set()
    for folder, dirs, files in os.walk(root):
        for entry in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, entry), root))
    return found


def registry_lines(prefix):
    """The registry's lines that name the help centre, once Wine has written them out."""
    wait_for_wine()
    lines = []
    for hive in ("system.reg", "user.reg", "userdef.reg"):
        path = os.path.join(prefix, hive)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                lines += [re.sub(r"\] \d+$", "]", line.strip()) for line in f
                          if re.search(r"quenmar.?helpcentre", line, re.IGNORECASE)]
    return sorted(lines)


def registry_values(key):
    query = reg("query", key, check=False)
    if query.returncode != 0:
        return None
    values = {}
    for line in query.stdout.splitlines():
        parts = re.split(r"\s{2,}|\t", line.strip(), maxsplit=2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    return values


def find_shortcut(prefix):
    hits = [p for p in drive_c(prefix) if os.path.basename(p) == APP_NAME + ".lnk"]
    return hits


def controls(probe, caption):
    """The shown controls of the installer's window: (class, id, text); none while no such
    window shows (the probe looks for it for up to a minute)."""
    result = run("wine", probe, "controls", caption, check=False, timeout=90)
    found = []
    for line in result.stdout.splitlines():
        fields = line.rstrip("\r").split("\t")
        if fields[0] == "control" and len(fields) >= 4 and fields[3] == "1":
            found.append((fields[1], int(fields[2]), fields[4] if len(fields) > 4 else ""))
    return found


def default_button(found):
    texts = [text for kind, ident, text in found if kind == "Button" and ident == 1]
    return texts[0] if texts else None


# The finish page's check boxes that start something when Finish is pressed: run the
# program, show the read-me.
FINISH_RUN, FINISH_SHOW = 1203, 1204
STARTING_WORDS = re.compile(r"\b(run|start|launch|open|show|view)\b")
# What Wine itself keeps running in a prefix while programs run in it.
WINE_OWN = {"wineserver", "wineserver32", "wineserver64", "services.exe", "winedevice.exe", "plugplay.exe",
            "svchost.exe", "rpcss.exe", "explorer.exe", "conhost.exe"}


def finish_page_offers(found):
    """The finish page's controls that offer to start something: (id, text)."""
    return [(ident, text) for kind, ident, text in found if kind == "Button" and (
        ident in (FINISH_RUN, FINISH_SHOW) or STARTING_WORDS.search(text.replace("&", "").lower()))]


def programs_left(prefix):
    """The programs running in the prefix that are not Wine's own."""
    left = []
    for pid, command in prefix_processes(prefix):
        # A Windows program's command line starts with its path, which may hold blanks.
        path = re.match(r"^(.*?\.exe)\b", command, re.IGNORECASE)
        program = re.split(r"[\\/]", path.group(1) if path else command.split(" ")[0])[-1]
        if program.lower() not in WINE_OWN:
            left.append("%d %s" % (pid, command))
    return left


def shown_windows():
    """The names of the windows shown on the display, for a failure's message."""
    found = run("xdotool", "search", "--onlyvisible", "--name", ".", check=False)
    names = [run("xdotool", "getwindowname", w, check=False).stdout.strip() for w in found.stdout.split()]
    return sorted(set(n for n in names if n))


def check_finish_page(installer, exe, probe, version, work):
    print("== the installer run as a player runs it, through its pages")
    prefix = os.environ["WINEPREFIX"]
    caption = "%s %s Setup" % (APP_NAME, version)
    log = open(os.path.join(work, "installer-pages.log"), "w")
    process = subprocess.Popen(["wine", installer], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    passed = False
    try:
        pressed = []
        last_press = 0.0
        found = []
        deadline = time.time() + 300
        while True:
            if process.poll() is not None:
                raise Failure("the installer ended (%d) before its finish page; pressed %s; see %s"
                              % (process.returncode, pressed, log.name))
            if time.time() > deadline:
                raise Failure("the installer did not reach its finish page within 300 s; pressed %s;"
                              " its window shows %s; the windows shown: %s" % (pressed, found, shown_windows()))
            found = controls(probe, caption)
            button = default_button(found)
            if button == "&Finish":
                break
            # The licence's "I Agree" and the folder page's "Install"; the page that
            # installs goes on by itself. A page still there long after its button was
            # pressed gets the button again.
            if button in ("I &Agree", "&Install") and (
                    not pressed or pressed[-1] != button or time.time() - last_press > 20):
                run("wine", probe, "press", caption, "1", timeout=90)
                pressed.append(button)
                last_press = time.time()
            time.sleep(1)
        offers = finish_page_offers(found)
        if offers:
            raise Failure("the finish page offers to start something with the installer's rights: %s" % offers)
        print("  pages: %s, then the finish page, which offers to start nothing" % ", ".join(
            b.replace("&", "") for b in pressed))
        run("wine", probe, "press", caption, "1", timeout=90)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("the installer did not end within 60 s of Finish")
        left = programs_left(prefix)
        if left:
            raise Failure("after Finish, programs the installer started still run: %s" % left)
        # Nothing of the installer's may keep Wine up either.
        wait_for_wine(60)
        print("  after Finish no program runs")
        installed = os.path.join(quenmar_prefix.host_path(prefix, FOLDER), "quenmar-helpcentre.exe")
        if not os.path.isfile(installed) or not filecmp.cmp(exe, installed, shallow=False):
            raise Failure("the pages did not install the program built into %s" % FOLDER)
        print("  %s holds the program built" % FOLDER)

        uninstaller = os.path.join(quenmar_prefix.host_path(prefix, FOLDER), "uninstall.exe")
        result = run("wine", uninstaller, "/S", check=False)
        wait_for_wine()
        if result.returncode != 0 or os.path.exists(installed):
            raise Failure("the silent uninstall (%d) left %s" % (result.returncode, installed))
        print("  the silent uninstall removed it again")
        passed = True
    finally:
        if process.poll() is None:
            process.kill()
        if not passed:
            # Whatever still runs in the prefix goes, so that nothing waits for it.
            subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--pages", action="store_true")
    parser.add_argument("--work", required=True)
    args = parser.parse_args(argv)
    prefix = os.environ["WINEPREFIX"]
    # Wine's menu builder would copy the shortcut into this machine's own menus.
    os.environ["WINEDLLOVERRIDES"] = ";".join(
        filter(None, [os.environ.get("WINEDLLOVERRIDES", ""), "winemenubuilder.exe=d"]))
    folder = quenmar_prefix.host_path(prefix, FOLDER)

    if args.pages:
        try:
            check_finish_page(args.installer, args.exe, args.probe, args.version, args.work)
        except Failure as failure:
            print("FAILED: %s" % failure, file=sys.stderr)
            return 1
        print("the installer's pages under Wine: every check passed")
        return 0
    try:
        # The game's key out of the way: the program then opens on its folder prompt.
        reg("delete", GAME_KEY, "/f", check=False)
        files_before = drive_c(prefix)
        registry_before = registry_lines(prefix)

        print("== the silent install: %s /S" % os.path.basename(args.installer))
        result = run("wine", args.installer, "/S", check=False)
        wait_for_wine()
        if result.returncode != 0:
            raise Failure("the installer exited with %d: %s" % (result.returncode, result.stderr[-2000:]))
        missing = [f for f in FILES if not os.path.isfile(os.path.join(folder, f))]
        if missing:
            raise Failure("%s lacks %s" % (FOLDER, missing))
        if not filecmp.cmp(args.exe, os.path.join(folder, "quenmar-helpcentre.exe"), shallow=False):
            raise Failure("the installed program differs from the one built")
        notice = open(os.path.join(folder, "NOTICE.txt"), encoding="utf-8").read()
        for wanted in ("Qt 6.4.2", "GNU Lesser", "qt6-base", "scripts/build-windows.sh"):
            if wanted not in notice:
                raise Failure("NOTICE.txt does not mention %r" % wanted)
        print("  %s holds the program and its licence notes" % FOLDER)

        shortcuts = find_shortcut(prefix)
        menu = [s for s in shortcuts if "Start Menu/Programs/" in s.replace("\\", "/")]
        if not menu:
            raise Failure("no Start-menu shortcut %r.lnk; shortcuts found: %s" % (APP_NAME, shortcuts))
        shortcut = os.path.join(prefix, "drive_c", menu[0])
        link = open(shortcut, "rb").read()
        if "quenmar-helpcentre.exe".encode("utf-16-le") not in link and b"quenmar-helpcentre.exe" not in link:
            raise Failure("the shortcut does not point at quenmar-helpcentre.exe")
        print("  the shortcut: C:\\%s" % menu[0].replace("/", "\\"))

        values = registry_values(UNINSTALL_KEY)
        if values is None:
            raise Failure("no uninstall entry %s" % UNINSTALL_KEY)
        expected = {"DisplayName": APP_NAME, "DisplayVersion": args.version,
                    "InstallLocation": FOLDER,
                    "UninstallString": '"%s\\uninstall.exe"' % FOLDER,
                    "QuietUninstallString": '"%s\\uninstall.exe" /S' % FOLDER}
        wrong = {k: values.get(k) for k, v in expected.items() if values.get(k) != v}
        if wrong:
            raise Failure("the uninstall entry's values differ: %s (expected %s)" % (wrong, expected))
        print("  the uninstall entry: %s %s" % (values["DisplayName"], values["DisplayVersion"]))

        print("== the installed program, started from the shortcut")
        log = open(os.path.join(args.work, "installed-program.log"), "w")
        try:
            subprocess.run(["wine", "start", "/unix", shortcut], stdin=subprocess.DEVNULL, stdout=log,
                           stderr=subprocess.STDOUT, check=False, timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("wine start did not return within 60 s")
        window = find_window(FORM_CAPTION)
        print("  the window %r opened" % FORM_CAPTION)
        # Its folder prompt holds the player until a folder is given: ended from outside.
        run("wineserver", "-k", check=False)
        wait_for_wine()
        reg("delete", GAME_KEY, "/f", check=False)

        print("== the silent uninstall: %s" % values["QuietUninstallString"])
        quoted = re.match(r'^"([^"]+)"\s*(.*)$', values["QuietUninstallString"])
        result = run("wine", quoted.group(1), *quoted.group(2).split(), check=False)
        wait_for_wine()
        if result.returncode != 0:
            raise Failure("the uninstaller exited with %d: %s" % (result.returncode, result.stderr[-2000:]))
        # The uninstaller runs from a copy in the temporary folder, which Windows deletes at
        # the next restart, as Wine's does.
        run("wineboot", "-r", check=False)
        wait_for_wine()
        if registry_values(UNINSTALL_KEY) is not None:
            raise Failure("the uninstall entry is still there")
        # The one thing NSIS's uninstaller leaves, as on Windows: the empty folder its copy
        # ran from, in the user's temporary folder.
        added = sorted(p for p in drive_c(prefix) - files_before
                       if not (re.fullmatch(r"users/[^/]+/Temp/~nsu\d*\.tmp", p)
                               and not os.listdir(os.path.join(prefix, "drive_c", p))))
        if added:
            raise Failure("left behind on drive C: %s" % added)
        registry_after = registry_lines(prefix)
        if registry_after != registry_before:
            raise Failure("left behind in the registry: %s"
                          % sorted(set(registry_after) - set(registry_before)))
        print("  the program, its folder, the shortcut and the entry are gone; drive C: and the"
              " registry are as before the install")

    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("the installer under Wine: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
