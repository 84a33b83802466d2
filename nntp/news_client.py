#!/usr/bin/env python3
"""A newsreader for the server's whole-program tests, through Python's nntplib.

    news_client.py HOST PORT PLAN

PLAN is a JSON object: {"tls": false, "steps": [[COMMAND, ARGUMENTS...], ...]}. Each
step's result, or {"error": "CODE text"} when the server refused it, is printed as one
JSON list, in order, so that the test reads what a real client saw.
"""
import json
import ssl
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib


def text(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value


def article_result(response):
    _, info = response
    return {
        "number": info.number,
        "message_id": info.message_id,
        "lines": [text(line) for line in info.lines],
    }


def run_step(server, step):
    command, args = step[0], step[1:]
    if command == "welcome":
        return server.getwelcome()
    if command == "capabilities":
        return {key: value for key, value in server.getcapabilities().items()}
    if command == "group":
        _, count, first, last, name = server.group(args[0])
        return [count, first, last, name]
    if command == "list":
        _, groups = server.list(*args)
        return [[g.group, g.last, g.first, g.flag] for g in groups]
    if command == "descriptions":
        return server.descriptions(args[0])[1]
    if command == "over":
        _, overviews = server.over((args[0], args[1]))
        return [
            [number, {key: text(value) for key, value in fields.items()}]
            for number, fields in overviews
        ]
    if command == "decoded_subjects":
        _, overviews = server.over((args[0], args[1]))
        return [nntplib.decode_header(fields["subject"]) for _, fields in overviews]
    if command == "xhdr":
        _, rows = server.xhdr(args[0], args[1])
        return [[number, text(value)] for number, value in rows]
    if command in ("article", "head", "body"):
        return article_result(getattr(server, command)(args[0] if args else None))
    if command == "stat":
        _, number, message_id = server.stat(args[0] if args else None)
        return [number, message_id]
    if command in ("next", "last"):
        _, number, message_id = getattr(server, command)()
        return [number, message_id]
    if command == "date":
        return server.date()[1].isoformat()
    if command == "help":
        return len(server.help()[1])
    if command == "newnews":
        import datetime
        since = datetime.datetime.fromisoformat(args[1])
        return server.newnews(args[0], since)[1]
    if command == "newgroups":
        import datetime
        since = datetime.datetime.fromisoformat(args[0])
        return [g.group for g in server.newgroups(since)[1]]
    if command == "post":
        with open(args[0], "rb") as article:
            return server.post(article.read())
    if command == "login":
        server.login(args[0], args[1], usenetrc=False)
        return "ok"
    if command == "starttls":
        server.starttls(unverified())
        return "ok"
    if command == "quit":
        return server.quit()
    raise ValueError("unknown step " + command)


def unverified():
    # The tests' certificates are made by the tests themselves.
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def main():
    host, port, plan = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
    if plan.get("tls"):
        server = nntplib.NNTP_SSL(host, port, ssl_context=unverified(), timeout=30)
    else:
        server = nntplib.NNTP(host, port, timeout=30)
    results = []
    for step in plan["steps"]:
        try:
            results.append(run_step(server, step))
        except nntplib.NNTPError as error:
            results.append({"error": str(error)})
    json.dump(results, sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
