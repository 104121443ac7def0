"""The mirror helper that the other end-to-end tests use: it starts the local mirror, the URLs and CA it
hands out work with an ordinary client, expected_package matches what is served, faults switch at run
time, the log is read back, and stop() ends the mirror cleanly by its PID. Two named mirrors run at once
in one folder, one rate-limited and one lacking some sets, told apart by their logs and missing ids."""

import argparse
import json
import os
import ssl
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mirror_util import PACKAGE_SERVERS, start_mirror  # noqa: E402


def fetch(url, context=None):
    request = urllib.request.Request(url, headers={"referer": "https://127.0.0.1/VantorMapsDownloader.exe"})
    try:
        with urllib.request.urlopen(request, timeout=30, context=context) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    args, _ = parser.parse_known_args()
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)
            print("FAIL: " + message)

    with tempfile.TemporaryDirectory(prefix="vantor_mirror_util_") as work:
        with start_mirror(args.tools, work, ["--sets", "30", "--package-kb", "8", "--page-size", "50"]) as mirror:
            records = mirror.catalogue()
            check(len(records) > 30, "one record per difficulty")
            context = ssl.create_default_context(cafile=mirror.ca_file)
            status, body = fetch(mirror.https_url + "/ppy/get_beatmaps?since=2014-01-01&m=0", context)
            page = json.loads(body)
            check(status == 200 and page == [r for r in records if r["mode"] == "0"][:50], "first list page")

            # The helpers' expectations for the mapper and player calls agree with what the mirror answers.
            creator, creator_id = records[0]["creator"], records[0]["creator_id"]
            mapped = mirror.mapper_records(creator.upper())
            check(mapped and mapped == mirror.mapper_records(creator_id) ==
                  [r for r in records if r["creator_id"] == creator_id], "mapper records by name and id")
            mapper_query = urllib.parse.urlencode({"u": creator.upper(), "type": "string"})
            status, body = fetch(mirror.https_url + "/ppy/get_beatmaps?" + mapper_query, context)
            check(status == 200 and json.loads(body) == mapped[:50], "mapper page")
            player = mirror.players()[1]
            best = mirror.user_best(player["name"], mode=1, limit=5)
            check(len(best) == 5 and best == player["best"]["1"][:5], "user_best from the players file")
            best_query = urllib.parse.urlencode({"u": player["name"], "m": 1, "limit": 5})
            status, body = fetch(mirror.https_url + "/ppy/get_user_best?" + best_query, context)
            check(status == 200 and json.loads(body) == best, "get_user_best answer")

            record = next(r for r in records if r["download_unavailable"] == "0" and int(r["beatmapset_id"]) >= 10000)
            set_id = int(record["beatmapset_id"])
            path = "/beatmaps/%d/%04d/mini" % (set_id // 10000, set_id % 10000)
            status, body = fetch(mirror.http_url + path)
            check(status == 200 and body == mirror.expected_package(set_id, "mini"), "package bytes")
            check(len(mirror.expected_package(set_id, "full")) == 8 * 1024, "full package size")

            mirror.set_faults({"packages": {str(set_id): {"fault": "status", "status": 429, "retry_after": 3,
                                                          "times": 1}}})
            check(fetch(mirror.http_url + path)[0] == 429, "fault after set_faults")
            check(fetch(mirror.http_url + path)[0] == 200, "fault limited to one request")

            lines = mirror.read_log(wait_for=lambda lines: len(lines) >= 6)
            # Lines come in the order responses finished: sort by arrival.
            package_lines = sorted((line for line in lines if line["path"] == path), key=lambda line: line["start_ms"])
            check([line["status"] for line in package_lines] == [200, 429, 200], "log statuses")
            check(all(line["referer"] == "https://127.0.0.1/VantorMapsDownloader.exe" for line in package_lines),
                  "log referer")
            list_lines = sorted((line for line in lines if line["server"] == "https"),
                                key=lambda line: line["start_ms"])
            check([line["query"] for line in list_lines] == ["since=2014-01-01&m=0", mapper_query, best_query],
                  "log list lines")
        check(mirror.stop() == 0, "clean stop")
        check(not os.path.exists(mirror.ports_path), "ports file removed on stop")

    with tempfile.TemporaryDirectory(prefix="vantor_mirror_util_") as work:
        common = ["--sets", "30", "--package-kb", "8"]
        with start_mirror(args.tools, work, common + ["--packages-per-minute", "2"], name="limited") as limited, \
                start_mirror(args.tools, work, common + ["--missing-percent", "20", "--missing-seed", "5"],
                             faults={"list": [{"fault": "status", "status": 503}]}, name="partial") as partial:
            check(limited.http_port != partial.http_port and limited.log_path != partial.log_path,
                  "two mirrors, two sets of ports and files")
            check(limited.ca_file == partial.ca_file, "named mirrors share the test CA")
            available = sorted({int(record["beatmapset_id"]) for record in partial.catalogue()
                                if record["download_unavailable"] == "0"})
            lacking = partial.missing_ids()
            check(limited.missing_ids() == set(), "no missing sets without --missing-percent")
            check(0 < len(lacking) < len(available) and lacking <= set(available),
                  "missing ids: %s" % sorted(lacking))
            present = next(set_id for set_id in available if set_id not in lacking)
            absent = min(lacking)
            check(fetch(partial.package_url(absent, "mini"))[0] == 404, "a missing set answers 404")
            check(fetch(partial.package_url(present, "mini"))[0] == 200, "the others download")
            check([fetch(limited.package_url(absent, "mini"))[0] for _ in range(3)] == [200, 200, 429],
                  "the limited mirror refuses the third request")
            counts = limited.status_counts(servers=PACKAGE_SERVERS, wait_for=lambda lines: len(lines) >= 3)
            check(counts == {200: 2, 429: 1}, "limited mirror's log: %s" % dict(counts))
            context = ssl.create_default_context(cafile=limited.ca_file)
            since = "/ppy/get_beatmaps?since=2014-01-01"
            check(fetch(partial.https_url + since, context)[0] == 503, "the partial mirror's list fails")
            check(fetch(limited.https_url + since, context)[0] == 200, "the limited mirror's list works")
            counts = partial.status_counts(servers=PACKAGE_SERVERS, wait_for=lambda lines: len(lines) >= 3)
            check(counts == {200: 1, 404: 1}, "partial mirror's package answers: %s" % dict(counts))
            check(partial.status_counts(servers=("https",)) == {503: 1}, "partial mirror's list answers")
        check(limited.stop() == 0 and partial.stop() == 0, "both stop cleanly")

    print("mirror_util: %s" % ("ok" if not failures else "%d failure(s)" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
