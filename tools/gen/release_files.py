"""What a build of the program is made of, for tools/build, tools/release
and tools/profile: the settings it is built with (read from
cmake/settings.cmake through CMake itself), the program folder's layout, the
desktop entry and the entitlements of the two kinds of build.

As a command, it checks an entitlements file of the ad hoc build:
  release_files.py check-adhoc FILE
"""

import os
import plistlib
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
SETTINGS_SCRIPT = ROOT / "tools" / "gen" / "print_settings.cmake"
ADHOC_ENTITLEMENTS = ROOT / "entitlements.plist"
DESKTOP_TEMPLATE = ROOT / "packaging" / "tovrel.desktop.in"

# The program folder, as installed and as the update archive holds it. The
# GTK backend loads the page bridge's web extension from "webext/" beside
# the executable.
EXECUTABLE = "tovrel"
WEBEXT = "webext/libtovrel-webext.so"
ICON_NAME = "tovrel"
# The desktop entry's file name of releases before it was named by the
# desktop-file id; installing over one of them removes it.
FORMER_DESKTOP_ENTRY = "tovrel.desktop"
# Icon files of the folder: (path in the folder, file under icons/, pixels).
FOLDER_ICONS = [
    ("icons/32x32.png", "32x32.png", 32),
    ("icons/128x128.png", "128x128.png", 128),
    ("icons/256x256.png", "128x128@2x.png", 256),
]
# Where a build tree keeps what goes into the folder.
BUILD_TREE_FILES = {EXECUTABLE: "src/tovrel", WEBEXT: "webext/libtovrel-webext.so"}

RESTRICTED_ENTITLEMENTS = (
    "com.apple.application-identifier",
    "com.apple.developer.team-identifier",
    "com.apple.developer.associated-domains",
)
DEVICE_ENTITLEMENTS = (
    "com.apple.security.device.camera",
    "com.apple.security.device.audio-input",
)


class ReleaseError(Exception):
    """A reason to stop, meant for the person running the tool."""


def read_settings(overrides=None, build_type="Release"):
    """Every TOVREL_ setting as CMake computes it, with cache entries
    (e.g. TOVREL_VERSION) taken from overrides."""
    overrides = overrides or {}
    with tempfile.TemporaryDirectory(prefix="tovrel-settings-") as tmp:
        out = Path(tmp) / "settings.txt"
        cmd = ["cmake", f"-DCMAKE_BUILD_TYPE={build_type}"]
        for name, value in overrides.items():
            if not re.fullmatch(r"TOVREL_[A-Z0-9_]+", name):
                raise ReleaseError(f"{name} is not a setting's name")
            cmd.append(f"-D{name}={value}")
        cmd += [f"-DOUT={out}", "-P", str(SETTINGS_SCRIPT)]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise ReleaseError("the settings could not be read:\n" + done.stderr.strip())
        settings = {}
        for line in out.read_text(encoding="utf-8").splitlines():
            name, _, value = line.partition("=")
            settings[name] = value
    return settings


def own_hosts(settings):
    """The hosts the program opens, in the program's own order."""
    return [settings["TOVREL_APP_HOST"], settings["TOVREL_SECOND_HOST"]]


def check_team_id(team_id):
    if not re.fullmatch(r"[A-Z0-9]{10}", team_id):
        raise ReleaseError(f'the developer team identifier "{team_id}" is not 10 capital letters or digits')
    return team_id


def release_entitlements(settings, team_id):
    """The release build's entitlements as an XML property list, in order."""
    check_team_id(team_id)
    entitlements = {
        RESTRICTED_ENTITLEMENTS[0]: f"{team_id}.{settings['TOVREL_BUNDLE_ID']}",
        RESTRICTED_ENTITLEMENTS[1]: team_id,
        RESTRICTED_ENTITLEMENTS[2]: ["webcredentials:" + host for host in own_hosts(settings)],
        DEVICE_ENTITLEMENTS[0]: True,
        DEVICE_ENTITLEMENTS[1]: True,
    }
    return plistlib.dumps(entitlements, fmt=plistlib.FMT_XML, sort_keys=False)


def check_adhoc_entitlements(path):
    """Refuses an ad hoc entitlements file that is no property list or holds
    a restricted entitlement: macOS would end such a build at launch."""
    try:
        entitlements = plistlib.loads(Path(path).read_bytes())
    except (OSError, plistlib.InvalidFileException, ValueError) as e:
        raise ReleaseError(f"{path} is not a readable property list: {e}")
    if not isinstance(entitlements, dict):
        raise ReleaseError(f"{path} does not hold a dictionary")
    restricted = [key for key in entitlements if key in RESTRICTED_ENTITLEMENTS]
    if restricted:
        raise ReleaseError(f"{path} holds restricted entitlements ({', '.join(restricted)}), "
                           "which only the release build may carry, with its provisioning profile")
    return entitlements


def _no_controls(text, what):
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in text):
        raise ReleaseError(f"{what} holds a control character")
    return text


def desktop_string(text):
    """A value of type string in a desktop entry."""
    return _no_controls(text, "a desktop entry value").replace("\\", "\\\\")


def desktop_exec_program(path):
    """The program's path as the first argument of an Exec key: quoted when
    it holds a reserved character, with '%' doubled, then escaped as a string."""
    _no_controls(path, "the program's path")
    if not re.fullmatch(r"[A-Za-z0-9_/.+,=:@-]+", path):
        path = '"' + re.sub(r'([`"$\\])', r"\\\1", path) + '"'
    return desktop_string(path.replace("%", "%%"))


def desktop_entry_name(settings):
    """The desktop entry's file name: the desktop-file id, which the program
    also gives its windows (WM_CLASS) and its badge signal."""
    return settings["TOVREL_DESKTOP_ID"] + ".desktop"


def desktop_entry(settings, program=EXECUTABLE, icon=ICON_NAME):
    """The desktop entry that registers the program for its own scheme."""
    values = {
        "NAME": desktop_string(settings["TOVREL_PRODUCT_NAME"]),
        "COMMENT": desktop_string(settings["TOVREL_DESCRIPTION"]),
        "EXEC": desktop_exec_program(program),
        "ICON": desktop_string(icon),
        "SCHEME": desktop_string(settings["TOVREL_DEEP_LINK_SCHEME"]),
        # The program names its windows' WM_CLASS by the desktop-file id.
        "WM_CLASS": desktop_string(settings["TOVREL_DESKTOP_ID"]),
    }
    text = DESKTOP_TEMPLATE.read_text(encoding="utf-8")
    text = re.sub(r"@([A-Z_]+)@", lambda m: values[m.group(1)], text)
    return text


def main(argv):
    if len(argv) == 3 and argv[1] == "check-adhoc":
        try:
            check_adhoc_entitlements(argv[2])
        except ReleaseError as e:
            print(f"{os.path.basename(argv[0])}: {e}", file=sys.stderr)
            return 1
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
