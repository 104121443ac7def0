"""Two package mirrors at once, each with its own path shape and its own limit, one of them over HTTPS,
and a list source behind an API key, against the real program under Xvfb with a sandbox game folder.
The ranked-date job is clicked through the wizard; then:

- every set of the job is in Songs once, with the exact bytes of the mirror that served it;
- neither mirror banned the program (no 418) and the sets went to both, each a good share;
- the keyed list was asked with the key (no 401), and the key is in no output of the program and in
  no file under the run's folders (Songs, the state folder, the mirrors' logs);
- one line per mirror at the job's end gives the sets each mirror's log shows.

Mirror A serves packages over plain HTTP at /d/{id}{nv:n}, spells the rate headers X-Ratelimit and sends
no Retry-After; it also serves the list under /api behind the key. Mirror B serves packages over HTTPS at
/beatmaps/download/{word}/{id} (its test CA trusted through caFile). Both allow a few packages per
window of a few seconds, so that the job spans several windows of each and still ends quickly.

Windows build under Wine: the list goes through WinINet, which trusts only the system's store, so the
mirrors' test CA (one for both) is put into the host store while the program runs.
"""
import datetime
import os
import re
import time

import harness
from full_job_test import check_end_screen, expected_paging, running_app
from mirror_util import PACKAGE_SERVERS, start_mirror
from mirrors_test import available_ids, finish_job, game_env, start_job, windows_path
from sandbox import drop_program_settings, packages_in, sandbox_run, use_build_wineprefix

START = datetime.date(2014, 1, 1)  # the generated catalogues' first day
RULESET = 0                        # "戳泡泡"
WORD = "novideo"                   # the variant start_job picks
API_KEY = "e2e-Key+5c1d/9a7b"      # with characters that must be percent-encoded
PER_WINDOW = 12                    # packages per client and window, on each mirror
WINDOW_SECONDS = 4
SHAPES = {"a": ("/d/{id}{nv:n}", re.compile(r"^/d/(\d+)n$")),
          "b": ("/beatmaps/download/{word}/{id}", re.compile(r"^/beatmaps/download/novideo/(\d+)$"))}


def log(message):
    print("[several mirrors] %s" % message, flush=True)


def served_ids(mirror, lines, name):
    """The set ids a mirror answered with 200 at its package port, each request's path in its shape."""
    ids = []
    for line in lines:
        if line["server"] not in PACKAGE_SERVERS or line["status"] != 200:
            continue
        match = SHAPES[name][1].match(line["path"])
        assert match and line["query"] == "", "mirror %s: a request outside its shape: %s" % (name, line)
        ids.append(int(match.group(1)))
    return ids


def files_holding(folders, secret):
    """Every file below `folders` whose bytes hold `secret` as it is or percent-encoded."""
    encoded = "".join(c if c.isalnum() or c in "-._~" else "%%%02X" % ord(c) for c in secret)
    needles = {secret.encode(), encoded.encode(), encoded.lower().encode()}
    found = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if any(needle in data for needle in needles):
                    found.append(path)
    return found


def main():
    args = harness.parse_args()
    drop_program_settings()
    use_build_wineprefix(args)
    with sandbox_run(args, "vantor-several-") as sandbox:
        work = sandbox.work
        certs = os.path.join(work, "certs")
        common = ["--seed", "11", "--sets", "110", "--package-kb", "8", "--packages-per-minute", str(PER_WINDOW),
                  "--rate-window-seconds", str(WINDOW_SECONDS)]
        a_options = common + ["--package-path", SHAPES["a"][0], "--rate-headers", "X-Ratelimit",
                              "--no-retry-after", "--list-path", "/api", "--api-key", API_KEY]
        b_options = common + ["--package-path", SHAPES["b"][0], "--https-packages"]
        with start_mirror(args.tools, work, a_options, cert_dir=certs, name="a") as a, \
                start_mirror(args.tools, work, b_options, cert_dir=certs, name="b") as b:
            assert a.ca_file == b.ca_file and b.https_package_url, "mirror B has no HTTPS package port"
            sinces, walked = expected_paging(a.catalogue(), START.isoformat(), RULESET)
            ids = available_ids(walked)
            assert len(ids) >= 4 * PER_WINDOW, "too few sets to span several windows: %d" % len(ids)
            log("%d sets; A %s over HTTP, B %s over HTTPS, each %d per %d s; list behind a key"
                % (len(ids), SHAPES["a"][0], SHAPES["b"][0], PER_WINDOW, WINDOW_SECONDS))

            env, songs = game_env(sandbox, work, "osuSeveral")
            env.update({"VANTOR_LIST_URL": a.https_url + "/api/{call}&k={key}",
                        "VANTOR_API_KEY": API_KEY,
                        "VANTOR_PACKAGE_URL": "%s%s %s%s" % (a.http_url, SHAPES["a"][0], b.https_package_url,
                                                             SHAPES["b"][0]),
                        "VANTOR_REFERER_URL": a.https_url,
                        "VANTOR_CA_FILE": windows_path(args, a.ca_file)})
            with running_app(args, env, a.ca_file) as (display, app):
                started = start_job(display)
                done = finish_job(display, 240, "several mirrors")
                elapsed = time.time() - started
                check_end_screen(done)
            code, out = app.result
            assert code == 0, "exit code %s" % code
            assert "failed:" not in out, "sets failed:\n%s" % out

            lines = {}
            for name, mirror in (("a", a), ("b", b)):
                lines[name] = mirror.read_log(wait_for=lambda ls: sum(
                    1 for l in ls if l["server"] in PACKAGE_SERVERS and l["status"] == 200) > 0)
            got = {}
            deadline = time.time() + 10
            while True:
                got = {name: served_ids(mirror, lines[name], name) for name, mirror in (("a", a), ("b", b))}
                if len(got["a"]) + len(got["b"]) >= len(ids) or time.time() > deadline:
                    break
                time.sleep(0.2)
                lines = {"a": a.read_log(), "b": b.read_log()}

            for name, mirror in (("a", a), ("b", b)):
                counts = mirror.status_counts(lines[name], servers=PACKAGE_SERVERS)
                assert 418 not in counts, "mirror %s banned the program: %s" % (name, dict(counts))
                assert set(counts) <= {200, 429}, "mirror %s: unexpected answers %s" % (name, dict(counts))
            assert sorted(got["a"] + got["b"]) == sorted(ids), "sets delivered more than once or not at all"
            for name in ("a", "b"):
                assert len(got[name]) >= len(ids) // 4, "mirror %s served only %d of %d sets" % (
                    name, len(got[name]), len(ids))

            packages, temporary = packages_in(songs)
            assert not temporary, "temporary files left: %s" % temporary
            assert sorted(packages) == sorted(ids), "Songs holds %d packages for %d sets" % (len(packages), len(ids))
            total = 0
            for name, mirror in (("a", a), ("b", b)):
                for set_id in got[name]:
                    assert len(packages[set_id]) == 1, packages[set_id]
                    with open(os.path.join(songs, packages[set_id][0]), "rb") as f:
                        data = f.read()
                    assert data == mirror.expected_package(set_id, WORD), "set %d from %s: the bytes differ" % (
                        set_id, name)
                    total += len(data)

            listed = sorted((l for l in lines["a"] if l["server"] == "https"), key=lambda l: l["start_ms"])
            assert listed and all(l["status"] == 200 and l["path"] == "/api/get_beatmaps" for l in listed), \
                "list answers: %s" % [(l["path"], l["status"], l["fault"]) for l in listed]
            assert all("k=***" in l["query"] for l in listed), "the key was not sent: %s" % listed
            assert not any(l["server"] == "https" for l in lines["b"]), "B's list was asked"

            # The per-mirror lines at the end agree with the mirrors' logs.
            for name, mirror, base in (("a", a, a.http_url), ("b", b, b.https_package_url)):
                host = base.split("://", 1)[1]
                said = [line for line in out.splitlines() if line.startswith("mirror %s: " % host)]
                assert len(said) == 1, "no single end line for %s:\n%s" % (host, out)
                assert said[0].startswith("mirror %s: %d sets, " % (host, len(got[name]))), said[0]

            leaks = [line for line in out.splitlines() if API_KEY in line or "5c1d" in line]
            with open(app.stderr_path, "rb") as f:
                err = f.read()
            assert not leaks, "the key on standard output: %s" % leaks
            assert API_KEY.encode() not in err and b"5c1d" not in err, "the key on standard error"
            holding = files_holding([work, app.workdir], API_KEY)
            assert not holding, "files holding the key: %s" % holding

            a_429 = a.status_counts(lines["a"], servers=PACKAGE_SERVERS).get(429, 0)
            b_429 = b.status_counts(lines["b"], servers=PACKAGE_SERVERS).get(429, 0)
            log("%d sets, %d bytes in %.1f s: A %d sets (%d x 429), B %d sets (%d x 429), %d list pages"
                % (len(ids), total, elapsed, len(got["a"]), a_429, len(got["b"]), b_429, len(listed)))
            for line in out.splitlines():
                if line.startswith("mirror "):
                    log(line)
        print("several mirrors test passed")


if __name__ == "__main__":
    harness.run(main)
