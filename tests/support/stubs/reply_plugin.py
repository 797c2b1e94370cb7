#!/usr/bin/env python3
"""A plugin for the tests that answers every request with a given text.

Usage: reply_plugin.py SETTINGS, a JSON object:
  log       file to which each request is appended as one JSON line
  reply     the exact text to print (default: a bare successful reply)
  reply_file  a file whose text to print instead (for replies too long for argv)
  delay     seconds to sleep before answering
  status    the exit status (default 0)
  hang      when set, starts a background `sleep`, writes "{plugin pid} {its pid}"
            to this file and then sleeps instead of answering
"""

import json
import os
import subprocess
import sys
import time


def main():
    settings = json.loads(sys.argv[1])
    request = json.load(sys.stdin)
    if "log" in settings:
        with open(settings["log"], "a") as log:
            log.write(json.dumps(request) + "\n")
    if "hang" in settings:
        child = subprocess.Popen(["sleep", "120"])
        with open(settings["hang"], "w") as out:
            out.write(f"{os.getpid()} {child.pid}")
        time.sleep(120)
    time.sleep(settings.get("delay", 0))
    if "reply_file" in settings:
        with open(settings["reply_file"]) as reply:
            sys.stdout.write(reply.read())
    else:
        sys.stdout.write(settings.get("reply", '{"protocol":"corvane.plugin.v1","success":true}'))
    sys.exit(settings.get("status", 0))


if __name__ == "__main__":
    main()
