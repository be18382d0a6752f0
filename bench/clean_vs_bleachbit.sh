#!/usr/bin/env bash
# Clean on a Linux desktop and developer home against BleachBit's preview with its cleaners of the same
# kinds (user caches, thumbnails, browser and chat caches, X session logs, recent documents, Trash), on
# one generated home, run alternately. Prints BleachBit's bytes, the share of them that lies in what
# `vantrel clean` offers, what vantrel finds beyond them, and the ratio of the median times.
#
# Both programs run with HOME and every XDG folder inside the generated home, never the real one. When
# the superuser runs this, both also run in a process table of their own, so that builds of other
# people on a shared machine do not switch off the developer caches (Clean leaves them alone while a
# build tool runs) and the comparison is of the scanners, not of the machine's load.
# Usage: clean_vs_bleachbit.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-7}
vantrel="$build/bin/vantrel"
if [ ! -x "$vantrel" ]; then
  echo "clean_vs_bleachbit: $vantrel is missing; build first" >&2
  exit 1
fi
if ! command -v bleachbit >/dev/null 2>&1; then
  echo "clean_vs_bleachbit: bleachbit is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$vantrel" "$rounds" <<'PY'
import json, os, random, statistics, subprocess, sys, time

work, vantrel, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
home = os.path.join(work, "home")
tmp = os.path.join(work, "tmp")
os.makedirs(tmp)
rng = random.Random(31)
block = bytes(rng.getrandbits(8) for _ in range(65536))
old = time.time() - 10 * 86400

def put(relative, size, when=None):
    path = os.path.join(home, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
    if when is not None:
        os.utime(path, (when, when))

def many(pattern, count, size):
    for i in range(count):
        put(pattern.format(i=i, h="%02x" % (i % 256)), size + rng.randrange(size // 2 + 1))

# The user's cache folder.
many(".cache/thumbnails/normal/{i:08x}.png", 300, 20_000)
many(".cache/thumbnails/large/{i:08x}.png", 100, 60_000)
many(".cache/mesa_shader_cache/{h}/{i:06x}", 120, 30_000)
many(".cache/fontconfig/{i:04x}-le64.cache-8", 20, 10_000)
many(".cache/gnome-software/screenshots/{i}.png", 40, 50_000)
many(".cache/tracker3/files/{i}.db", 5, 200_000)
put(".cache/dconf/user", 2_000)
# Browsers: native, flatpak, snap; profiles beside the caches.
for profile in ("Default", "Profile 1"):
    many(".cache/google-chrome/" + profile + "/Cache/Cache_Data/f_{i:06x}", 150, 30_000)
    many(".cache/google-chrome/" + profile + "/Code Cache/js/{i:016x}_0", 60, 10_000)
    many(".config/google-chrome/" + profile + "/GPUCache/data_{i}", 4, 50_000)
    for kept in ("History", "Cookies", "Login Data", "Bookmarks", "Preferences", "Web Data"):
        put(".config/google-chrome/" + profile + "/" + kept, 100_000)
many(".cache/chromium/Default/Cache/Cache_Data/f_{i:06x}", 100, 30_000)
put(".config/chromium/Default/History", 100_000)
many("snap/chromium/common/.cache/chromium/Default/Cache/Cache_Data/f_{i:06x}", 80, 30_000)
many(".cache/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data/f_{i:06x}", 80, 30_000)
many(".var/app/com.brave.Browser/cache/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data/f_{i:06x}", 60, 30_000)
many(".cache/opera/Cache/Cache_Data/f_{i:06x}", 40, 30_000)
for profile in ("k3x9.default-release",):
    many(".cache/mozilla/firefox/" + profile + "/cache2/entries/{i:040X}", 300, 25_000)
    many(".cache/mozilla/firefox/" + profile + "/startupCache/s{i}.bin", 3, 400_000)
    many(".cache/mozilla/firefox/" + profile + "/thumbnails/{i}.png", 20, 15_000)
    for kept in ("places.sqlite", "cookies.sqlite", "logins.json", "key4.db", "prefs.js", "sessionstore.jsonlz4"):
        put(".mozilla/firefox/" + profile + "/" + kept, 200_000)
with open(os.path.join(home, ".mozilla/firefox/profiles.ini"), "w") as f:
    f.write("[Profile0]\nName=default-release\nIsRelative=1\nPath=k3x9.default-release\nDefault=1\n")
many(".var/app/org.mozilla.firefox/cache/mozilla/firefox/p2q7.default/cache2/entries/{i:040X}", 120, 25_000)
# Chat and music programs.
many(".config/Slack/Cache/Cache_Data/f_{i:06x}", 120, 20_000)
many(".config/Slack/Code Cache/js/{i:016x}_0", 40, 10_000)
many(".config/Slack/Service Worker/CacheStorage/{i}", 10, 50_000)
put(".config/Slack/Cookies", 20_000)
many(".config/discord/Cache/Cache_Data/f_{i:06x}", 100, 20_000)
many(".var/app/com.discordapp.Discord/config/discord/Cache/Cache_Data/f_{i:06x}", 60, 20_000)
many(".config/Signal/Cache/Cache_Data/f_{i:06x}", 40, 20_000)
put(".config/Signal/sql/db.sqlite", 500_000)
many(".cache/spotify/Data/{h}/{i:032x}.file", 60, 150_000)
# Package downloads and build caches.
many(".cache/pip/http-v2/{h}/{i:060x}", 200, 40_000)
many(".npm/_cacache/content-v2/sha512/{h}/{i:0126x}", 200, 20_000)
many(".cache/yarn/v6/npm-pkg-{i}/package.tgz", 60, 30_000)
many(".cache/go-build/{h}/{i:064x}-d", 300, 15_000)
many("go/pkg/mod/cache/download/example.org/m{i}/@v/v1.0.0.zip", 40, 100_000)
many(".cargo/registry/cache/index.crates.io-6f17d22bba15001f/crate-{i}.crate", 60, 80_000)
many(".gradle/caches/modules-2/files-2.1/g{i}/a.jar", 40, 150_000)
many(".cache/ccache/{h}/{i:032x}R", 150, 20_000)
many(".cache/JetBrains/IntelliJIdea2023.3/caches/c{i}.dat", 20, 200_000)
# Old logs, the Trash, the recent-files list.
put(".xsession-errors.old", 400_000, old)
put(".xsession-errors", 50_000)
put(".local/share/xorg/Xorg.0.log.old", 120_000, old)
put(".local/state/nvim/log", 80_000, old)
for i in range(25):
    put(".local/share/Trash/files/thrown-%d.bin" % i, 60_000)
    info = os.path.join(home, ".local/share/Trash/info/thrown-%d.bin.trashinfo" % i)
    os.makedirs(os.path.dirname(info), exist_ok=True)
    with open(info, "w") as f:
        f.write("[Trash Info]\nPath=%s/Documents/thrown-%d.bin\nDeletionDate=2024-01-02T03:04:05\n" % (home, i))
put(".local/share/recently-used.xbel", 30_000)
# What no cleaner may take.
for kept in (".ssh/id_ed25519", ".gnupg/pubring.kbx", ".local/share/keyrings/login.keyring", "Documents/thesis.odt"):
    put(kept, 5_000)

env = dict(os.environ, HOME=home, TMPDIR=tmp, XDG_CACHE_HOME=home + "/.cache", XDG_CONFIG_HOME=home + "/.config",
           XDG_DATA_HOME=home + "/.local/share", XDG_STATE_HOME=home + "/.local/state", NO_COLOR="1")
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)
private = os.geteuid() == 0 and subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"]).returncode == 0
wrap = ["unshare", "--pid", "--fork", "--mount-proc"] if private else []
cleaners = ["system.cache", "thumbnails.cache", "system.recent_documents", "system.trash", "x11.debug_logs",
            "google_chrome.cache", "chromium.cache", "brave.cache", "opera.cache", "firefox.cache",
            "discord.cache", "slack.cache", "zoom.cache"]
ours = wrap + [vantrel, "clean", "--json"]
theirs = wrap + ["bleachbit", "--preview"] + cleaners

def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("clean_vs_bleachbit: %s failed (%d): %s" % (command[len(wrap)], done.returncode, done.stderr[-2000:]))
    return elapsed, done.stdout

# One untimed run of each warms the caches of the file system and of both programs' files.
_, our_json = timed(ours)
_, their_text = timed(theirs)
our_times, their_times = [], []
for _ in range(rounds):  # alternately, so both meet the same state of the machine
    our_times.append(timed(ours)[0])
    their_times.append(timed(theirs)[0])

document = json.loads(our_json)
offered = sorted(item["url"] for section in document["sections"] for item in section["items"])
def covered(path):
    import bisect
    i = bisect.bisect_right(offered, path)
    return i > 0 and (path == offered[i - 1] or path.startswith(offered[i - 1] + "/"))

def allocated(path):
    try:
        return os.lstat(path).st_blocks * 512
    except OSError:
        return 0

# Its preview lists one "Delete SIZE PATH" line per file and cleaner (folders come after their
# contents); a file that two cleaners cover (thumbnails and the user's cache folder, say) is listed
# by both, so each file counts once.
their_files, listed = [], 0
for line in their_text.splitlines():
    where = line.find(" /")
    if line.startswith("Delete ") and where > 0:
        path = line[where + 1:]
        if not os.path.isdir(path) or os.path.islink(path):
            their_files.append(path)
            listed += 1
their_files = list(dict.fromkeys(their_files))
their_bytes = sum(allocated(p) for p in their_files)
in_ours = sum(allocated(p) for p in their_files if covered(p))
missed = [p for p in their_files if not covered(p)]
our_bytes = document["totalBytes"]
theirs_set = set(their_files)
beyond = 0
for section in document["sections"]:
    for item in section["items"]:
        url = item["url"]
        if any(f == url or f.startswith(url + "/") for f in theirs_set):
            # Count the files of the item BleachBit does not list.
            for root, dirs, files in os.walk(url) if os.path.isdir(url) and not os.path.islink(url) else [(os.path.dirname(url), [], [os.path.basename(url)])]:
                for name in files:
                    p = os.path.join(root, name)
                    if p not in theirs_set:
                        beyond += allocated(p)
        else:
            beyond += item["sizeBytes"]
summary = [line for line in their_text.splitlines() if "recovered" in line.lower() or "files to be deleted" in line.lower()]
print("process table: %s" % ("private (both programs)" if private else "the machine's"))
print("BleachBit: %d files (%d lines), %d bytes allocated%s" % (len(their_files), listed, their_bytes,
      (" (it reports: " + "; ".join(s.strip() for s in summary) + ")") if summary else ""))
print("vantrel clean: %d items, %d bytes" % (document["totalItems"], our_bytes))
print("share of BleachBit's bytes inside vantrel's offered items: %.1f%% (%d of %d bytes)" %
      (100.0 * in_ours / their_bytes if their_bytes else 100.0, in_ours, their_bytes))
if missed:
    print("BleachBit files vantrel does not offer: %d, e.g." % len(missed))
    for p in missed[:8]:
        print("  " + p[len(home):] if p.startswith(home) else "  " + p)
print("vantrel finds beyond BleachBit: %d bytes" % beyond)
for section in document["sections"]:
    print("  %-17s %10d bytes  %4d items" % (section["id"], section["bytes"], section["itemCount"]))
mo, mt = statistics.median(our_times), statistics.median(their_times)
print("median time: vantrel clean --json %.3f s, bleachbit --preview %.3f s (%d alternating rounds)" % (mo, mt, rounds))
print("ratio (vantrel / bleachbit): %.3f" % (mo / mt))
PY
