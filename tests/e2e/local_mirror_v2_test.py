"""The local mirror's other shapes, with an ordinary client: package paths given as templates (served, and
redirected to the storage address), packages over HTTPS, the list under another path behind a key, the
rate headers' other spelling without Retry-After, and the site's API v2 stand-in (client-credentials tokens
that expire, search pages walked by cursor, users, best scores), whose sets are those of the v1 answers
from the same catalogue. Neither the key nor the client secret reaches the log or the output."""

import argparse
import json
import os
import ssl
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mirror_util import start_mirror  # noqa: E402

API_KEY = "key-7f3a9c"
CLIENT_ID = "4242"
CLIENT_SECRET = "secret-b81d55e0"


def fetch(url, context=None, headers=None, data=None):
    """(status, headers, body) of one request; redirects are followed."""
    request = urllib.request.Request(url, data=data, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=30, context=context) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def secrets_absent(mirror):
    """Whether the log and the output are free of the key and the client secret."""
    texts = [mirror.output()]
    with open(mirror.log_path, encoding="utf-8") as log:
        texts.append(log.read())
    return not any(secret in text for text in texts for secret in (API_KEY, CLIENT_SECRET))


def check_packages(args, work, check):
    templates = ["/d/{id}{nv:n}", "/download/{id}{nv:?nv=1}", "/beatmaps/download/{word}/{id}",
                 "/b/{id}/{nv:?novideo=1}"]
    options = ["--sets", "30", "--package-kb", "8", "--https-packages", "--packages-per-minute", "100",
               "--rate-headers", "x-ratelimit", "--no-retry-after"]
    for template in templates:
        options += ["--package-path", template]
    with start_mirror(args.tools, work, options, name="shapes") as mirror:
        set_id = next(int(r["beatmapset_id"]) for r in mirror.catalogue() if r["download_unavailable"] == "0")
        full, novideo, mini = (mirror.expected_package(set_id, word) for word in ("full", "novideo", "mini"))
        # Without {word}, the no-video form serves novideo.
        cases = [("/d/%d", full), ("/d/%dn", novideo), ("/download/%d", full), ("/download/%d?nv=1", novideo),
                 ("/beatmaps/download/full/%d", full), ("/beatmaps/download/mini/%d", mini),
                 ("/b/%d/", full), ("/b/%d/?novideo=1", novideo), ("/beatmaps/0/%d/mini", mini)]
        for path, expected in cases:
            status, _, body = fetch(mirror.http_url + path % set_id)
            check(status == 200 and body == expected, "package at " + path)
        check(fetch(mirror.http_url + "/beatmaps/download/huge/%d" % set_id)[0] == 404, "unknown word is 404")

        with open(mirror.ports_path, encoding="utf-8") as ports_file:
            tls_port = json.load(ports_file)["https_packages"]
        context = ssl.create_default_context(cafile=mirror.ca_file)
        status, headers, body = fetch("https://127.0.0.1:%d/d/%dn" % (tls_port, set_id), context)
        check(status == 200 and body == novideo, "package over HTTPS")
        check(headers.get("x-ratelimit-remaining") is not None, "rate headers in the other spelling")
        raw = str(headers)
        check("x-ratelimit-remaining:" in raw and "X-RateLimit" not in raw, "lower-case header names")

    with start_mirror(args.tools, work, ["--sets", "30", "--package-kb", "8", "--package-path",
                                         "/s/{id}{nv:?video=false}", "--package-redirect",
                                         "--packages-per-minute", "1", "--no-retry-after"],
                      name="storage") as mirror:
        set_id = next(int(r["beatmapset_id"]) for r in mirror.catalogue() if r["download_unavailable"] == "0")
        status, _, body = fetch(mirror.http_url + "/s/%d?video=false" % set_id)
        check(status == 200 and body == mirror.expected_package(set_id, "novideo"), "redirected to storage")
        status, headers, _ = fetch(mirror.http_url + "/s/%d" % set_id)
        check(status == 429 and "Retry-After" not in headers and headers.get("X-RateLimit-Reset"),
              "429 without Retry-After, with the reset")
        lines = mirror.read_log(wait_for=lambda lines: len(lines) >= 3)
        check([(line["server"], line["status"]) for line in sorted(lines, key=lambda line: line["start_ms"])] ==
              [("http", 302), ("alt", 200), ("http", 429)], "storage answers in the log")


def check_keyed_list(args, work, check):
    with start_mirror(args.tools, work, ["--sets", "30", "--list-path", "/api", "--api-key", API_KEY],
                      name="keyed") as mirror:
        context = ssl.create_default_context(cafile=mirror.ca_file)
        page = mirror.https_url + "/api/get_beatmaps?since=2014-01-01&m=0"
        check(fetch(page, context)[0] == 401, "list without a key")
        check(fetch(page + "&k=wrong", context)[0] == 401, "list with a wrong key")
        status, _, body = fetch(page + "&k=" + API_KEY, context)
        check(status == 200 and json.loads(body) == [r for r in mirror.catalogue() if r["mode"] == "0"],
              "list with the key")
        best = mirror.https_url + "/api/get_user_best?u=night%20owl&limit=3&k=" + API_KEY
        status, _, body = fetch(best, context)
        check(status == 200 and json.loads(body) == mirror.user_best("night owl", limit=3), "best with the key")
        check(fetch(mirror.https_url + "/ppy/get_beatmaps?k=" + API_KEY, context)[0] == 404, "old path gone")
        lines = mirror.read_log(wait_for=lambda lines: len(lines) >= 5)
        check([line["fault"] for line in sorted(lines, key=lambda line: line["start_ms"])][:2] ==
              ["no_key", "wrong_key"], "refusals named in the log")
        check(secrets_absent(mirror), "the key in no log line")


def token(mirror, context, secret=CLIENT_SECRET):
    form = urllib.parse.urlencode({"client_id": CLIENT_ID, "client_secret": secret,
                                   "grant_type": "client_credentials", "scope": "public"}).encode()
    status, _, body = fetch(mirror.https_url + "/oauth/token", context, data=form)
    return status, json.loads(body)


def walk_search(mirror, context, access, query):
    """Every set of a search, page by page; None when a page fails."""
    sets, cursor, pages = [], None, 0
    while True:
        params = dict(query, **({"cursor_string": cursor} if cursor else {}))
        status, _, body = fetch(mirror.https_url + "/api/v2/beatmapsets/search?" + urllib.parse.urlencode(params),
                                context, headers={"Authorization": "Bearer " + access})
        if status != 200:
            return None
        page = json.loads(body)
        pages += 1
        if len(page["beatmapsets"]) > 50 or pages > 100:
            return None
        sets += page["beatmapsets"]
        cursor = page["cursor_string"]
        if cursor is None:
            return sets


def set_ids(records):
    """The distinct set ids of v1 records, in their order."""
    return list(dict.fromkeys(int(record["beatmapset_id"]) for record in records))


def check_api_v2(args, work, check):
    options = ["--sets", "160", "--oauth-client-id", CLIENT_ID, "--oauth-client-secret", CLIENT_SECRET,
               "--token-seconds", "1"]
    with start_mirror(args.tools, work, options, name="v2") as mirror:
        context = ssl.create_default_context(cafile=mirror.ca_file)
        records = mirror.catalogue()
        status, answer = token(mirror, context, secret="wrong")
        check(status == 401 and answer.get("error") == "invalid_client", "a wrong secret is refused")
        status, answer = token(mirror, context)
        check(status == 200 and answer["token_type"] == "Bearer" and answer["expires_in"] == 1, "token issued")
        access = answer["access_token"]
        search = mirror.https_url + "/api/v2/beatmapsets/search"
        check(fetch(search, context)[0] == 401, "no token")
        check(fetch(search, context, headers={"Authorization": "Bearer nope"})[0] == 401, "unknown token")

        since = records[len(records) // 4]["approved_date"][:10]
        sets = walk_search(mirror, context, access, {"q": "ranked>=" + since, "s": "any", "m": "0",
                                                     "sort": "ranked_asc"})
        expected = set_ids(r for r in records if r["mode"] == "0" and r["approved_date"] >= since)
        check(sets is not None and len(expected) > 50, "search walked over several pages")
        if sets is not None:
            check(sorted(s["id"] for s in sets) == sorted(expected), "search gives the v1 sets")
            dates = [(s["ranked_date"], s["id"]) for s in sets]
            check(dates == sorted(dates), "ranked_asc order")
            unavailable = {int(r["beatmapset_id"]) for r in records if r["download_unavailable"] == "1"}
            check({s["id"] for s in sets if s["availability"]["download_disabled"]} == unavailable & set(expected),
                  "download_disabled as download_unavailable")

        creator = records[0]["creator"]
        sets = walk_search(mirror, context, access, {"q": 'creator="%s"' % creator.upper(), "s": "any",
                                                     "sort": "ranked_asc"})
        check(sets is not None and sorted(s["id"] for s in sets) == sorted(set_ids(mirror.mapper_records(creator))),
              "creator search gives the mapper's v1 sets")

        auth = {"Authorization": "Bearer " + access}
        status, _, body = fetch(mirror.https_url + "/api/v2/users/" + urllib.parse.quote("night owl") + "/osu",
                                context, headers=auth)
        user = json.loads(body)
        check(status == 200 and user["username"] == "night owl", "user by name")
        status, _, body = fetch(mirror.https_url + "/api/v2/users/%d/scores/best?mode=taiko&limit=100" % user["id"],
                                context, headers=auth)
        beatmap_sets = {}
        for record in records:
            beatmap_sets[record["beatmap_id"]] = int(record["beatmapset_id"])
        v1 = [beatmap_sets[score["beatmap_id"]] for score in mirror.user_best("night owl", mode=1, limit=100)
              if score["beatmap_id"] in beatmap_sets]
        scores = json.loads(body) if status == 200 else []
        check(status == 200 and [s["beatmapset"]["id"] for s in scores] == v1 and len(v1) > 10,
              "best scores give the v1 sets")
        check(fetch(mirror.https_url + "/api/v2/users/nobody-at-all", context, headers=auth)[0] == 404,
              "unknown user")

        time.sleep(1.2)
        check(fetch(search, context, headers=auth)[0] == 401, "expired token")
        lines = mirror.read_log(wait_for=lambda lines: any(line["fault"] == "expired_token" for line in lines))
        faults = {line["fault"] for line in lines}
        check({"bad_client", "no_token", "unknown_token", "expired_token"} <= faults, "refusals named in the log")
        check(secrets_absent(mirror), "the client secret in no log line")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    args, _ = parser.parse_known_args()
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)
            print("FAIL: " + message)

    with tempfile.TemporaryDirectory(prefix="vantor_local_mirror_v2_") as work:
        check_packages(args, work, check)
        check_keyed_list(args, work, check)
        check_api_v2(args, work, check)

    print("local_mirror_v2: %s" % ("ok" if not failures else "%d failure(s)" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
