#!/usr/bin/env python3
"""Runs the real quenmar-helpcentre.exe under Wine, on the display and in the Wine prefix
of the environment (DISPLAY, WINEPREFIX), and checks what a player sees:

0. the program's resources, read by the system from the .exe: an application manifest
   with common controls 6, DPI awareness and the supported systems, and no execution
   level (so that Windows virtualises what the game and the program see below Program
   Files, as for the game itself); the icon named as Qt looks for it, IDI_ICON1;
1. the game's key written with Wine's own `reg add` (folder, version, two accounts), the
   installation on drive C: and a game server stand-in on 127.0.0.1: page 0 shows the
   folder, version, host and port; the window has a fixed single frame with a caption and
   a system menu only; the program has exactly one taskbar button, captioned with the
   application title and owning the window, which a click activates, a second click
   minimises and a third restores; the connection test reaches the stand-in; the cleaner
   empties the cache folders;
2. the same while another program holds setup.ini open: the settings are not read (no
   host, the default port 8078);
3. no key at all: the window opens on the folder prompt, and afterwards the key exists,
   empty, in the prefix's registry;
4. a number as "Directory": the error box "Invalid data type for 'Directory'" appears,
   captioned with the application title.

What a window shows is read from its picture (tesseract, on the picture enlarged three
times), since the program has no other outlet; what Windows knows of the windows and the
.exe is read by a small Windows program beside it (tests/windows/window_probe.cpp). With
--screenshots DIR, each page's picture is saved there as windows-<n>.png.

windows_exe_check.py --exe PATH --probe PROBE.exe --work DIR [--screenshots DIR]
"""

import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import quenmar_prefix  # noqa: E402

GAME_KEY = "HKCU\\Software\\QuenmarOnline"
FOLDER = "C:\\Program Files\\QuenmarOnline"
FORM_CAPTION = "Quenmar Helpcentre"
APPLICATION_TITLE = "Quenmar HelpCentre"
TAB_Y = 78  # the middle of the tab strip, in the window
DEFAULT_PORT = "8078"

WS_THICKFRAME = 0x00040000
WS_MINIMIZEBOX = 0x00020000
WS_MAXIMIZEBOX = 0x00010000
WS_SYSMENU = 0x00080000
WS_CAPTION = 0x00C00000
WS_EX_TOOLWINDOW = 0x00000080
WS_EX_APPWINDOW = 0x00040000


class Failure(Exception):
    pass


def run(*command, check=True, timeout=120):
    """Runs a command to its end, for at most `timeout` seconds, and returns its output.

    The output goes through files, not pipes: the first Wine program of a prefix starts the
    Wine server and Wine's background programs (services, the desktop's explorer), which
    inherit its standard error and keep it open for as long as the prefix runs; reading a
    pipe to its end would wait for all of them."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, text=True)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise Failure("%s did not end within %d s" % (" ".join(command), timeout))
        out.seek(0)
        err.seek(0)
        result = subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())
    if check and result.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(command), result.returncode, result.stderr[-2000:]))
    return result


def prefix_processes(prefix=None):
    """The processes of Wine running in the prefix (by default the environment's): pid and
    command line (for a Windows program, its path and arguments)."""
    wanted = os.path.realpath(prefix or os.environ["WINEPREFIX"])
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                given = [entry[len(b"WINEPREFIX="):] for entry in f.read().split(b"\0")
                         if entry.startswith(b"WINEPREFIX=")]
            if not given or os.path.realpath(given[0].decode("utf-8", "replace")) != wanted:
                continue
            # Wine's loader and server, not the programs around them that name the prefix.
            if not os.path.basename(os.readlink("/proc/%s/exe" % pid)).startswith("wine"):
                continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        found.append((int(pid), line))
    return sorted(found)


def wait_for_wine(timeout=120):
    """Waits until every program in the prefix has ended and the Wine server with them. When
    that takes longer than `timeout` seconds, names what still runs, ends the prefix's
    programs and fails."""
    try:
        run("wineserver", "-w", check=False, timeout=timeout)
    except Failure:
        left = prefix_processes()
        subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        raise Failure("Wine's programs did not end within %d s; still running: %s"
                      % (timeout, "; ".join("%d %s" % p for p in left) or "nothing but the Wine server"))


def reg(*args, check=True):
    return run("wine", "reg", *args, check=check)


def window_size(window):
    found = run("xdotool", "getwindowgeometry", window, check=False)
    size = re.search(r"Geometry: (\d+)x(\d+)", found.stdout)
    return (int(size.group(1)), int(size.group(2))) if size else (0, 0)


def find_window(name, timeout=60):
    """The shown window so named; not the program's taskbar button's window, which has the
    application's title too but no size to speak of."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(name), check=False)
        ids = [w for w in found.stdout.split() if min(window_size(w)) > 8]
        if ids:
            return ids[-1]
        time.sleep(0.25)
    raise Failure("no window named %r appeared within %d s" % (name, timeout))


def picture(window, path):
    run("import", "-window", window, path)
    return path


def read_text(path):
    """The words in a picture, as tesseract reads them from it enlarged three times."""
    big = path + ".big.png"
    run("convert", path, "-colorspace", "Gray", "-resize", "300%", big)
    text = run("tesseract", big, "-", "--psm", "6").stdout
    os.remove(big)
    return " ".join(text.split())


def expect_text(path, wanted):
    # Blanks are compared away: the reading puts one between "127" and ".0" at times.
    text = read_text(path)
    squeezed = "".join(text.split())
    missing = [w for w in wanted if "".join(w.split()) not in squeezed]
    if missing:
        raise Failure("%s does not show %s; it reads: %s" % (os.path.basename(path), missing, text))
    print("  %s shows %s" % (os.path.basename(path), ", ".join(repr(w) for w in wanted)))


def click(window, x, y):
    run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")


def start(exe, work, name):
    log = open(os.path.join(work, name + ".log"), "w")
    return subprocess.Popen(["wine", exe], stdout=log, stderr=subprocess.STDOUT)


def stop(process, window, wait=True):
    # Alt+F4 to the focused window, as a player closes it; it goes through the window's own
    # close, where destroying its X window would not.
    run("xdotool", "windowfocus", window, check=False)
    run("xdotool", "key", "alt+F4", check=False)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
    if wait:
        wait_for_wine()


def probe(tool, *args):
    result = run("wine", tool, *args, check=False)
    lines = [line.rstrip("\r") for line in result.stdout.splitlines()]
    errors = [line for line in lines if line.startswith("error\t")]
    if result.returncode != 0 or errors:
        raise Failure("window_probe %s failed (%d): %s %s" % (args[0], result.returncode, errors, result.stderr[-500:]))
    return lines


def check_resources(tool, exe):
    print("== the program's resources, as the system reads them from the .exe")
    lines = probe(tool, "resources", exe)
    if "manifest-begin" not in lines or "manifest-end" not in lines:
        raise Failure("the .exe holds no application manifest")
    text = "\n".join(lines[lines.index("manifest-begin") + 1:lines.index("manifest-end")])
    manifest = ElementTree.fromstring(text.strip().encode("utf-8"))

    def elements(name):
        return [e for e in manifest.iter() if e.tag.split("}")[-1] == name]

    # No execution level: Windows then virtualises the program's view of Program Files as
    # it does the game's (an execution level of any kind turns that off).
    if elements("requestedExecutionLevel") or elements("trustInfo"):
        raise Failure("the manifest requests an execution level: %s" % text)
    controls = [e for e in elements("assemblyIdentity") if e.get("name") == "Microsoft.Windows.Common-Controls"]
    if not controls or controls[0].get("version") != "6.0.0.0":
        raise Failure("the manifest does not ask for common controls 6: %s" % text)
    if not elements("dpiAware") or not elements("dpiAwareness") or not elements("supportedOS"):
        raise Failure("the manifest lacks DPI awareness or the supported systems: %s" % text)
    print("  the manifest: common controls 6, DPI aware, supported systems, no execution level")
    icons = [line.split("\t", 1)[1] for line in lines if line.startswith("group-icon\t")]
    if "IDI_ICON1" not in icons:
        raise Failure("no icon named IDI_ICON1, where Qt looks for the windows' icon; icons: %s" % icons)
    print("  the icon: IDI_ICON1")


def top_level_windows(tool, caption):
    """The program's top-level windows as Windows lists them, and the foreground window."""
    windows = []
    foreground = None
    for line in probe(tool, "windows", caption):
        fields = line.split("\t")
        if fields[0] == "window":
            windows.append({"handle": fields[1], "visible": fields[2] == "1", "owner": fields[3],
                            "style": int(fields[4], 16), "exstyle": int(fields[5], 16),
                            "iconic": fields[6] == "1", "title": fields[7] if len(fields) > 7 else ""})
        elif fields[0] == "foreground":
            foreground = fields[2] if len(fields) > 2 else ""
    return windows, foreground


def check_frame_and_taskbar(tool):
    print("== the window's frame and the program's taskbar button")
    windows, _ = top_level_windows(tool, FORM_CAPTION)
    forms = [w for w in windows if w["title"] == FORM_CAPTION and w["visible"]]
    if len(forms) != 1:
        raise Failure("not one window %r: %s" % (FORM_CAPTION, windows))
    form = forms[0]
    style = form["style"]
    wrong = [name for name, present in (("a sizing frame", style & WS_THICKFRAME),
                                        ("a minimise box", style & WS_MINIMIZEBOX),
                                        ("a maximise box", style & WS_MAXIMIZEBOX),
                                        ("no caption", (style & WS_CAPTION) != WS_CAPTION),
                                        ("no system menu", not style & WS_SYSMENU)) if present]
    if wrong:
        raise Failure("the window's frame has %s (style %08x)" % (", ".join(sorted(set(wrong))), style))
    print("  a fixed single frame with a caption and a system menu only (style %08x)" % style)

    # The taskbar shows a button for each visible top-level window that is owned by
    # nobody and is no tool window, and for each marked as an application window.
    buttons = [w for w in windows if w["visible"] and (w["exstyle"] & WS_EX_APPWINDOW or (
        int(w["owner"], 16) == 0 and not w["exstyle"] & WS_EX_TOOLWINDOW))]
    if [b["title"] for b in buttons] != [APPLICATION_TITLE]:
        raise Failure("the taskbar's buttons are %s, not one %r" % ([b["title"] for b in buttons], APPLICATION_TITLE))
    if int(form["owner"], 16) != int(buttons[0]["handle"], 16):
        raise Failure("the window is not owned by the button's window: %s" % windows)
    print("  one taskbar button, %r, owning the window" % APPLICATION_TITLE)

    steps = {}
    for line in probe(tool, "taskbar", FORM_CAPTION):
        fields = line.split("\t")
        if len(fields) == 4:
            steps[fields[0]] = {"foreground": fields[1], "minimised": fields[2] == "1", "shown": fields[3] == "1"}
    expected = {"first click": {"foreground": FORM_CAPTION, "minimised": False, "shown": True},
                "second click": {"minimised": True, "shown": False},
                "third click": {"foreground": FORM_CAPTION, "minimised": False, "shown": True}}
    for step, wanted in expected.items():
        seen = steps.get(step)
        if seen is None or any(seen[k] != v for k, v in wanted.items()):
            raise Failure("after the button's %s: %s, expected %s (all steps: %s)" % (step, seen, wanted, steps))
    print("  a click on the button activates the window, a second minimises, a third restores it")


def scenario_installed(exe, work, shots, port, tool):
    print("== the game's key written by reg add, a game server on 127.0.0.1:%d" % port)
    reg("delete", GAME_KEY, "/f", check=False)
    reg("add", GAME_KEY, "/v", "Directory", "/t", "REG_SZ", "/d", FOLDER, "/f")
    reg("add", GAME_KEY, "/v", "Version", "/t", "REG_SZ", "/d", "7.4", "/f")
    for account in ("alice", "Bob the Brave"):
        reg("add", GAME_KEY + "\\" + account, "/f")
    folder = quenmar_prefix.host_path(os.environ["WINEPREFIX"], FOLDER)
    quenmar_prefix.make_installation(folder, "7.4", "127.0.0.1", port,
                                     quenmar_prefix.DEMO_MAPS, quenmar_prefix.DEMO_PUB)

    process = start(exe, work, "installed")
    window = find_window(FORM_CAPTION)
    time.sleep(1)
    expect_text(picture(window, os.path.join(shots, "windows-0.png")),
                [FOLDER, "7.4", "127.0.0.1", str(port)])
    check_frame_and_taskbar(tool)

    # The pages by their tabs: the strip's left part belongs to the first tab, and the
    # arrow keys move on from there.
    click(window, 30, TAB_Y)
    run("xdotool", "key", "--window", window, "Right")
    time.sleep(6)  # the whole schedule, 3.3 s, with room
    expect_text(picture(window, os.path.join(shots, "windows-1.png")),
                ["Local tcp loopback test passed", "Testing TCP port %d passed" % port])

    run("xdotool", "key", "--window", window, "Right")
    time.sleep(1)
    click(window, 74, 92 + 96 + 8)  # the cleaner's button
    time.sleep(2)
    expect_text(picture(window, os.path.join(shots, "windows-2.png")), ["all done"])
    left = sorted(os.listdir(os.path.join(folder, "maps"))) + sorted(os.listdir(os.path.join(folder, "pub")))
    if left != ["readme.txt"]:
        raise Failure("the cache folders still hold %s" % left)
    print("  the cache folders are empty but for readme.txt")

    run("xdotool", "key", "--window", window, "Right")
    time.sleep(1)
    expect_text(picture(window, os.path.join(shots, "windows-3.png")), ["password"])
    stop(process, window)


def scenario_settings_held(exe, work, port, tool):
    print("== the same installation while another program holds setup.ini open")
    settings = FOLDER + "\\config\\setup.ini"
    holder = subprocess.Popen(["wine", tool, "hold", settings], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        ready, _, _ = select.select([holder.stdout], [], [], 60)
        if not ready or holder.stdout.readline().strip() != "held":
            raise Failure("the second program could not hold %s open" % settings)
        process = start(exe, work, "held")
        window = find_window(FORM_CAPTION)
        time.sleep(1)
        path = picture(window, os.path.join(work, "held-0.png"))
        # Opened for the reader alone, the file cannot be read: no host, the default port.
        expect_text(path, [FOLDER, "7.4", "Current server port " + DEFAULT_PORT])
        if "127.0.0.1" in "".join(read_text(path).split()):
            raise Failure("the settings were read while another program held them open")
        print("  no host, port %s: the settings were not read" % DEFAULT_PORT)
        # Wine's programs all end only once the holder lets go.
        stop(process, window, wait=False)
    finally:
        holder.stdin.close()
        try:
            holder.wait(timeout=20)
        except subprocess.TimeoutExpired:
            holder.kill()
        wait_for_wine()


def scenario_no_key(exe, work, shots):
    print("== no game key, and no installation in the usual folders")
    shutil.rmtree(quenmar_prefix.host_path(os.environ["WINEPREFIX"], FOLDER), ignore_errors=True)
    reg("delete", GAME_KEY, "/f", check=False)
    if reg("query", GAME_KEY, check=False).returncode == 0:
        raise Failure("the key could not be removed beforehand")
    process = start(exe, work, "nokey")
    window = find_window(FORM_CAPTION)
    time.sleep(1)
    expect_text(picture(window, os.path.join(shots, "windows-4.png")),
                ["Could not detect your Quenmar Online folder"])
    stop(process, window)
    query = reg("query", GAME_KEY, check=False)
    if query.returncode != 0:
        raise Failure("the key was not created: %s" % query.stderr.strip())
    values = [line for line in query.stdout.splitlines() if "REG_" in line]
    if values:
        raise Failure("the created key is not empty: %s" % values)
    print("  the key exists afterwards, empty")


def scenario_number(exe, work, shots):
    print("== a number as Directory")
    reg("delete", GAME_KEY, "/f", check=False)
    reg("add", GAME_KEY, "/v", "Directory", "/t", "REG_DWORD", "/d", "42", "/f")
    process = start(exe, work, "number")
    box = find_window(APPLICATION_TITLE)
    time.sleep(1)
    expect_text(picture(box, os.path.join(work, "number-box.png")), ["Invalid data type for 'Directory'"])
    run("xdotool", "key", "--window", box, "Return")
    window = find_window(FORM_CAPTION)
    stop(process, window)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args(argv)
    shots = args.screenshots or os.path.join(args.work, "pictures")
    os.makedirs(shots, exist_ok=True)

    port_file = os.path.join(args.work, "server.port")
    server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "game_server_standin.py"),
                               "--port-file", port_file], stdout=subprocess.DEVNULL)
    try:
        deadline = time.time() + 10
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            if time.time() > deadline:
                raise Failure("the game server stand-in did not start")
            time.sleep(0.1)
        port = int(open(port_file).read())
        check_resources(args.probe, args.exe)
        scenario_installed(args.exe, args.work, shots, port, args.probe)
        scenario_settings_held(args.exe, args.work, port, args.probe)
        scenario_no_key(args.exe, args.work, shots)
        scenario_number(args.exe, args.work, shots)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        server.terminate()
    print("the real program under Wine: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
