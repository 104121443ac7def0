"""Runs the local beatmap mirror (tools/vantor-mirror) for end-to-end tests. Standard library only.

    from mirror_util import start_mirror

    with start_mirror(args.tools, work_dir, ["--sets", "40", "--package-kb", "64"]) as mirror:
        env.update(mirror.env())                 # VANTOR_LIST_URL, VANTOR_PACKAGE_URL, ...
        first = mirror.catalogue()[0]            # the records exactly as the list sends them
        mapper = mirror.mapper_records("Sotarks [Mod]")   # what ?u=...&type=string lists, all pages
        best = mirror.user_best("night owl", mode=0, limit=10)   # what get_user_best answers
        mirror.set_faults({"packages": {first["beatmapset_id"]: 404}})   # read again on the next request
        ... run the program ...
        lines = mirror.read_log(wait_for=lambda lines: len(lines) >= 3)
        assert package_file_bytes == mirror.expected_package(int(first["beatmapset_id"]), "full")

Two at once, say a limited one and one that lacks some sets, each in its own folder under work_dir (the
test CA in work_dir/certs is shared, so one CA file serves both):

    with start_mirror(args.tools, work_dir, ["--packages-per-minute", "5"], name="limited") as a, \
         start_mirror(args.tools, work_dir, ["--missing-percent", "20"], name="partial") as b:
        lacking = b.missing_ids()                 # those sets answer 404 on b
        ...
        a.status_counts(servers=PACKAGE_SERVERS)  # e.g. {200: 5, 429: 1}

The mirror listens on 127.0.0.1 only, on free ports, and is stopped by its PID (SIGTERM, then a wait).
Options, the fault format and the log format: tools/local_mirror/README.md.
"""

import collections
import fcntl
import json
import os
import signal
import subprocess
import tempfile
import time

# The log's "server" values of the package endpoints (the list's is "https"); "https_packages" is the
# HTTPS package port of a mirror started with --https-packages.
PACKAGE_SERVERS = ("http", "alt", "https_packages")


def package_path(set_id, word):
    """The package path of a set as the program builds it, word "full", "novideo" or "mini"."""
    if set_id < 10000:
        return "/beatmaps/0/%d/%s" % (set_id, word)
    return "/beatmaps/%d/%04d/%s" % (set_id // 10000, set_id % 10000, word)


def user_matches(user, user_type, name, user_id):
    """Whether a u= value names (name, user_id) as the mirror compares them: by id for type "id" (or no type
    and all digits), else by name with ASCII letters compared without case."""
    def number(text):
        text = str(text) if text is not None else ""
        return int(text) if text.isascii() and text.isdigit() and len(text) <= 19 else None

    if user_type is None:
        user_type = "id" if number(user) is not None else "string"
    if user_type == "id":
        return number(user) is not None and number(user) == number(user_id) != 0
    fold = lambda text: "".join(c.lower() if "A" <= c <= "Z" else c for c in text)  # noqa: E731
    return name is not None and fold(name) == fold(user)


# The variable that names one CA folder for every mirror of a run (set by scripts/test-windows.sh).
SHARED_CERT_DIR = "E2E_CERT_DIR"


class Mirror:
    """One running mirror. Its files live in work_dir (or work_dir/name when a name is given, so that
    several mirrors can share one work_dir): ports.json, requests.log, catalogue.json, players.json,
    faults.json, missing.txt, output.txt, and certs/ (in work_dir itself, shared by named mirrors, unless cert_dir
    names another folder, e.g. one shared by several mirrors so that a CA installed once stays valid; the
    environment's E2E_CERT_DIR, when set, goes before both)."""

    def __init__(self, tools_dir, work_dir, options=(), faults=None, cert_dir=None, timeout=30, name=None):
        self.exe = os.path.join(tools_dir, "vantor-mirror")
        self.name = name
        shared_dir = os.path.abspath(work_dir)
        self.work_dir = os.path.join(shared_dir, name) if name else shared_dir
        self.options = [str(option) for option in options]
        os.makedirs(self.work_dir, exist_ok=True)
        self.ports_path = os.path.join(self.work_dir, "ports.json")
        self.log_path = os.path.join(self.work_dir, "requests.log")
        self.catalogue_path = os.path.join(self.work_dir, "catalogue.json")
        self.players_path = os.path.join(self.work_dir, "players.json")
        self.faults_path = os.path.join(self.work_dir, "faults.json")
        self.output_path = os.path.join(self.work_dir, "output.txt")
        self.missing_path = os.path.join(self.work_dir, "missing.txt")
        # A run may give all its mirrors one CA (scripts/test-windows.sh, for the host's store).
        self.cert_dir = os.path.abspath(os.environ.get(SHARED_CERT_DIR) or cert_dir or os.path.join(shared_dir, "certs"))
        for stale in (self.ports_path, self.faults_path, self.missing_path):
            if os.path.exists(stale):
                os.remove(stale)
        if faults is not None:
            self.set_faults(faults)

        command = [self.exe, "--https-port", "0", "--http-port", "0", "--alt-port", "0",
                   "--ports-file", self.ports_path, "--cert-dir", self.cert_dir, "--log", self.log_path,
                   "--faults", self.faults_path, "--write-catalogue", self.catalogue_path,
                   "--write-missing", self.missing_path, "--write-players", self.players_path] + self.options
        # The mirror makes the CA when the folder has none; mirrors of other tests may share the folder
        # and start at the same moment, so one start at a time makes it (it listens once it is made).
        os.makedirs(os.path.dirname(self.cert_dir), exist_ok=True)
        with open(self.cert_dir + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            with open(self.output_path, "wb") as output:
                self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                                stderr=subprocess.STDOUT)
            self.pid = self.process.pid
            ports = self._wait_for_ports(timeout)
        self.https_port, self.http_port, self.alt_port = ports["https"], ports["http"], ports["alt_http"]
        self.https_url = "https://127.0.0.1:%d" % self.https_port
        self.http_url = "http://127.0.0.1:%d" % self.http_port
        self.alt_url = "http://127.0.0.1:%d" % self.alt_port
        self.ca_file = ports["ca_file"]
        # The HTTPS package port (--https-packages), else None.
        self.https_package_port = ports.get("https_packages")
        self.https_package_url = ("https://127.0.0.1:%d" % self.https_package_port
                                  if self.https_package_port else None)

    def _wait_for_ports(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("vantor-mirror exited with %s: %s" % (self.process.returncode, self.output()))
            try:
                with open(self.ports_path, encoding="utf-8") as ports_file:
                    return json.load(ports_file)
            except (OSError, ValueError):
                time.sleep(0.02)
        self.stop()
        raise RuntimeError("vantor-mirror did not start within %s s: %s" % (timeout, self.output()))

    def env(self):
        """The program's settings that point it at this mirror."""
        return {"VANTOR_LIST_URL": self.https_url, "VANTOR_PACKAGE_URL": self.http_url,
                "VANTOR_REFERER_URL": self.https_url, "VANTOR_CA_FILE": self.ca_file}

    def output(self):
        """What the mirror printed (its ports line, errors)."""
        try:
            with open(self.output_path, encoding="utf-8", errors="replace") as output:
                return output.read()
        except OSError:
            return ""

    def stop(self, timeout=15):
        """SIGTERM by PID, then wait; SIGKILL if it does not stop. Returns the exit code (0 when clean)."""
        if self.process.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.process.wait()
        return self.process.returncode

    def set_faults(self, faults):
        """Replaces the fault rules (a dict in the README's format); the mirror reads them again on its next
        request, and their "times" counters start afresh."""
        temporary = self.faults_path + ".tmp"
        with open(temporary, "w", encoding="utf-8") as faults_file:
            json.dump(faults, faults_file)
        os.replace(temporary, self.faults_path)

    def read_log(self, wait_for=None, timeout=10):
        """The request log as a list of dicts. A request's line is written just after its response went
        out, so pass wait_for (a function of the list, true when it is complete) to poll until it holds."""
        deadline = time.monotonic() + timeout
        while True:
            lines = []
            try:
                with open(self.log_path, encoding="utf-8") as log:
                    lines = [json.loads(line) for line in log if line.endswith("\n")]
            except OSError:
                pass
            if wait_for is None or wait_for(lines) or time.monotonic() >= deadline:
                return lines
            time.sleep(0.02)

    def status_counts(self, lines=None, servers=None, **read_options):
        """How many answers the log holds per HTTP status, as a Counter ({200: 5, 429: 1}): of `lines`
        (default: read_log(**read_options) now), only those of `servers` when given (PACKAGE_SERVERS for
        the package endpoints, ("https",) for the list)."""
        if lines is None:
            lines = self.read_log(**read_options)
        return collections.Counter(line["status"] for line in lines
                                   if servers is None or line["server"] in servers)

    def missing_ids(self):
        """The set ids this mirror lacks (--missing-percent): listed, but their packages answer 404."""
        with open(self.missing_path, encoding="utf-8") as missing_file:
            return {int(line) for line in missing_file if line.strip()}

    def package_url(self, set_id, word):
        """The URL of a set's package on this mirror's package port."""
        return self.http_url + package_path(set_id, word)

    def expected_package(self, set_id, word):
        """The exact bytes the mirror serves for (set, "full"|"novideo"|"mini"), made without HTTP."""
        handle, path = tempfile.mkstemp(suffix=".osz", dir=self.work_dir)
        os.close(handle)
        try:
            result = subprocess.run([self.exe] + self.options + ["--write-package", str(set_id), word, path],
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True)
            if result.returncode != 0:
                raise RuntimeError("vantor-mirror --write-package: " + result.stderr.strip())
            with open(path, "rb") as package:
                return package.read()
        finally:
            os.remove(path)

    def catalogue(self):
        """Every record, oldest first, as the list endpoint sends them."""
        with open(self.catalogue_path, encoding="utf-8") as catalogue_file:
            return json.load(catalogue_file)

    def mapper_records(self, user, user_type=None, mode=None):
        """Every record of the mapper that get_beatmaps?u=user&type=user_type names ("string", "id", or None
        to guess as the mirror does: all digits is an id), of ruleset `mode` (None: all), oldest first, as
        the list sends them; a walk over that mapper's pages must bring exactly these."""
        return [record for record in self.catalogue()
                if user_matches(user, user_type, record.get("creator"), record.get("creator_id"))
                and (mode is None or record.get("mode") == str(mode))]

    def players(self):
        """The players as written by --write-players: [{"name": ..., "id": N, "best": {"0": [...], ...}}],
        each best list highest pp first, its records as get_user_best sends them."""
        with open(self.players_path, encoding="utf-8") as players_file:
            return json.load(players_file)

    def user_best(self, user, user_type=None, mode=0, limit=10):
        """What get_user_best?u=user&type=user_type&m=mode&limit=limit answers (limit at most 100), parsed;
        [] for a name or id nobody has."""
        for player in self.players():
            if user_matches(user, user_type, player["name"], str(player["id"])):
                return player["best"][str(mode)][:min(limit, 100)]
        return []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def start_mirror(tools_dir, work_dir, options=(), faults=None, cert_dir=None, timeout=30, name=None):
    """Starts a mirror on free ports and returns its Mirror once both servers listen. Give each of several
    mirrors in one work_dir its own name."""
    return Mirror(tools_dir, work_dir, options, faults, cert_dir, timeout, name)
