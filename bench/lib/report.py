#!/usr/bin/python3
"""Writes the benchmark report (Markdown) from the raw results of one run.

    report.py RESULTS_DIR OUT_FILE MODE

MODE is "full" or "quick". The machine is described from /proc and uname;
RESULTS_DIR/run-info.txt (written by bench/run-all) adds the commit, the
start time and the load average. bench/lib/findings.md, the analysis of
the targets that are missed, is appended as it stands."""
import glob
import json
import os
import platform
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def read(path):
    with open(path) as f:
        return f.read()


def median(values):
    return statistics.median(values) if values else float("nan")


def selfstat(path):
    """Lines of bench/src/selfstat.cpp as dicts of ints."""
    if not os.path.exists(path):
        return []
    return [{k: int(v) for k, v in (w.split("=") for w in line.split())}
            for line in read(path).splitlines() if line.strip()]


def paired(client, limit):
    """Median of the ratios of the runs made side by side (run i of each):
    a slow spell of the machine falls on both runs of a pair."""
    ratios = [c / l for c, l in zip(client, limit) if l]
    return median(ratios)


def fmt(value, digits=1):
    return "n/a" if value != value else ("%.*f" % (digits, value))


def verdict(ratio, target):
    if ratio != ratio:
        return "not measured"
    return "met" if ratio <= target else "missed"


class Report:
    def __init__(self, results, mode):
        self.dir = results
        self.mode = mode
        self.summary = []   # rows of the summary table
        self.sections = []  # (title, markdown)

    def row(self, number, what, client, limit, ratio, target, target_text, primary=True):
        self.summary.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            number, what, client, limit, fmt(ratio, 2), target_text if primary else "",
            verdict(ratio, target) if primary else "supporting"))

    # 1 -------------------------------------------------------------------
    def window_start(self):
        path = os.path.join(self.dir, "window-start.txt")
        if not os.path.exists(path):
            return
        runs = {}
        for line in read(path).splitlines():
            name, _, ms, hwm, probe, cpu = line.split()
            runs.setdefault(name, []).append((float(ms), int(hwm), float(probe), float(cpu)))
        if "client" not in runs or "wish" not in runs:
            return
        c_ms = median([r[0] for r in runs["client"]])
        w_ms = median([r[0] for r in runs["wish"]])
        c_kb = median([r[1] for r in runs["client"]])
        w_kb = median([r[1] for r in runs["wish"]])
        self.row(1, "Window start, exec to mapped and idle", "%s ms" % fmt(c_ms), "wish %s ms" % fmt(w_ms),
                 paired([r[0] for r in runs["client"]], [r[0] for r in runs["wish"]]), 1.10, "≤ 1.10")
        c_min = min(r[0] for r in runs["client"])
        w_min = min(r[0] for r in runs["wish"])
        self.row(1, "Window start, fastest start of each", "%s ms" % fmt(c_min),
                 "wish %s ms" % fmt(w_min), c_min / w_min, 1.10, "", primary=False)
        c_cpu = median([r[3] for r in runs["client"]])
        w_cpu = median([r[3] for r in runs["wish"]])
        self.row(1, "Window start, CPU time used up to mapped and idle",
                 "%s ms" % fmt(c_cpu), "wish %s ms" % fmt(w_cpu),
                 paired([r[3] for r in runs["client"]], [r[3] for r in runs["wish"]]), 1.10, "", primary=False)
        self.row(1, "Window start, peak resident memory", "%s MiB" % fmt(c_kb / 1024),
                 "wish %s MiB" % fmt(w_kb / 1024), c_kb / w_kb, 1.25, "≤ 1.25")
        text = ["%d starts each, alternating, after one unrecorded warm-up start each; medians." % len(runs["client"]),
                "",
                "| Program | Median ms | Min ms | Max ms | Median CPU ms | Median VmHWM MiB | Median probe round trip ms |",
                "|---|---|---|---|---|---|---|"]
        for name in ("client", "wish"):
            r = runs[name]
            text.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                name, fmt(median([x[0] for x in r])), fmt(min(x[0] for x in r)), fmt(max(x[0] for x in r)),
                fmt(median([x[3] for x in r])), fmt(median([x[1] for x in r]) / 1024),
                fmt(median([x[2] for x in r]), 2)))
        self.sections.append(("1. Window start", "\n".join(text)))

    # 2 -------------------------------------------------------------------
    def log_area(self):
        rounds = {}
        for who in ("client", "wish"):
            for path in sorted(glob.glob(os.path.join(self.dir, "log-area-%s-*.txt" % who))):
                slices, total, cpu = [], None, float("nan")
                for line in read(path).splitlines():
                    key, ms = line.split()
                    if key == "total":
                        total = float(ms)
                    elif key == "cpu":
                        cpu = float(ms)
                    else:
                        slices.append((int(key), float(ms)))
                rounds.setdefault(who, []).append((slices, total, cpu))
        if "client" not in rounds or "wish" not in rounds:
            return
        lines = rounds["client"][0][0][-1][0]
        c_total = median([r[1] for r in rounds["client"]])
        w_total = median([r[1] for r in rounds["wish"]])
        c_cpu = median([r[2] for r in rounds["client"]])
        w_cpu = median([r[2] for r in rounds["wish"]])
        self.row(2, "Log area, %d coloured lines from a worker" % lines, "%s ms" % fmt(c_total, 0),
                 "wish %s ms" % fmt(w_total, 0),
                 paired([r[1] for r in rounds["client"]], [r[1] for r in rounds["wish"]]), 1.10, "≤ 1.10")
        self.row(2, "Log area, CPU time of the process over the lines", "%s ms" % fmt(c_cpu, 0),
                 "wish %s ms" % fmt(w_cpu, 0),
                 paired([r[2] for r in rounds["client"]], [r[2] for r in rounds["wish"]]), 1.10, "",
                 primary=False)

        def slice_medians(who):
            count = len(rounds[who][0][0])
            return [(rounds[who][0][0][i][0], median([r[0][i][1] for r in rounds[who]])) for i in range(count)]

        cs, ws = slice_medians("client"), slice_medians("wish")
        c_flat = max(ms for _, ms in cs[1:] or cs) / cs[0][1] if cs[0][1] else float("nan")
        w_flat = max(ms for _, ms in ws[1:] or ws) / ws[0][1] if ws[0][1] else float("nan")
        text = ["%d rounds, alternating; per-slice medians. \"Flat\" compares the slowest later slice "
                "with the first one: client %s, wish %s." % (len(rounds["client"]), fmt(c_flat, 2), fmt(w_flat, 2)),
                "",
                "| Lines up to | Client ms | wish ms | Ratio |",
                "|---|---|---|---|"]
        for (end, c), (_, w) in zip(cs, ws):
            text.append("| %d | %s | %s | %s |" % (end, fmt(c), fmt(w), fmt(c / w if w else float("nan"), 2)))
        text.append("| total | %s | %s | %s |" % (fmt(c_total), fmt(w_total), fmt(c_total / w_total, 2)))
        text.append("| CPU time, total | %s | %s | %s |" % (fmt(c_cpu), fmt(w_cpu), fmt(c_cpu / w_cpu, 2)))
        self.sections.append(("2. Log area", "\n".join(text)))

    # 3 -------------------------------------------------------------------
    def login(self):
        files = sorted(glob.glob(os.path.join(self.dir, "login-[0-9]*.json")),
                       key=lambda p: int(re.findall(r"(\d+)\.json$", p)[0]))
        if not files:
            return
        times = {}
        for path in files:
            for result in json.load(open(path))["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
        c, k = median(times["client"]) * 1000, median(times["curl"]) * 1000
        self.row(3, "Login exchange against the lab's profile service", "%s ms" % fmt(c),
                 "curl --digest %s ms" % fmt(k), paired(times["client"], times["curl"]), 1.10, "≤ 1.10")
        cpu_c = selfstat(os.path.join(self.dir, "login-cpu-client.txt"))
        cpu_k = selfstat(os.path.join(self.dir, "login-cpu-curl.txt"))
        c_cpu = median([s["cpu_ns"] for s in cpu_c]) / 1e6
        k_cpu = median([s["cpu_ns"] for s in cpu_k]) / 1e6
        c_min, k_min = min(times["client"]) * 1000, min(times["curl"]) * 1000
        self.row(3, "Login exchange, fastest run of each", "%s ms" % fmt(c_min),
                 "curl --digest %s ms" % fmt(k_min), c_min / k_min, 1.10, "", primary=False)
        self.row(3, "Login exchange, own CPU time", "%s ms" % fmt(c_cpu), "curl --digest %s ms" % fmt(k_cpu),
                 paired([s["cpu_ns"] for s in cpu_c], [s["cpu_ns"] for s in cpu_k]), 1.10, "", primary=False)
        text = ["hyperfine, %d rounds of one run of each (client, then curl), after one unrecorded round; "
                "medians of the wall time. The own CPU time and peak memory come from the selfstat "
                "library, in as many alternating runs. Both sides wait for the same profile service (a "
                "Python CGI behind lighttpd), which takes most of the wall time." % len(files),
                "",
                "| Program | Wall ms (median) | Wall ms (fastest) | Own CPU ms (median) | Peak resident MiB (median) |",
                "|---|---|---|---|---|",
                "| client (tamblix-bench-login) | %s | %s | %s | %s |" % (
                    fmt(c), fmt(c_min), fmt(c_cpu), fmt(median([s["hwm_kb"] for s in cpu_c]) / 1024)),
                "| curl --digest | %s | %s | %s | %s |" % (
                    fmt(k), fmt(k_min), fmt(k_cpu), fmt(median([s["hwm_kb"] for s in cpu_k]) / 1024))]
        self.sections.append(("3. Login exchange", "\n".join(text)))

    # 4 -------------------------------------------------------------------
    def cpu(self):
        cases = [("help", "-h"), ("teardown", "-d"), ("cli-fail", "failed --cli attempt")]
        data = {c: selfstat(os.path.join(self.dir, "cpu-%s.txt" % c)) for c, _ in cases + [("floor", "")]}
        if not data["help"]:
            return
        floor = median([s["cpu_ns"] for s in data["floor"]]) / 1e6
        text = ["Own CPU time (user + system of the process, children excluded), %d runs per case, "
                "alternating; medians. The floor is an empty main() linked with the client's shared "
                "libraries: %s ms." % (len(data["help"]), fmt(floor, 2)),
                "",
                "| Case | Own CPU ms | Above the floor ms | Peak resident MiB |",
                "|---|---|---|---|"]
        for case, label in cases:
            ms = median([s["cpu_ns"] for s in data[case]]) / 1e6
            self.row(4, "Own CPU time, %s" % label, "%s ms" % fmt(ms, 2), "10 ms", ms / 10.0, 1.0, "< 10 ms")
            text.append("| %s | %s | %s | %s |" % (label, fmt(ms, 2), fmt(ms - floor, 2),
                                                    fmt(median([s["hwm_kb"] for s in data[case]]) / 1024)))
        text.append("| floor | %s | 0 | %s |" % (fmt(floor, 2), fmt(median([s["hwm_kb"] for s in data["floor"]]) / 1024)))
        self.sections.append(("4. Own CPU time", "\n".join(text)))

    # 5 -------------------------------------------------------------------
    def tunnels(self):
        kinds = sorted({os.path.basename(p).split("-")[1]
                        for p in glob.glob(os.path.join(self.dir, "tunnel-*-waits.txt"))},
                       key=lambda k: ["WireGuard", "OpenVPN", "IPsec"].index(k))
        if not kinds:
            return
        marks = {"WireGuard": "==> WireGuard VPN connected !!", "OpenVPN": "==> OpenVPN connected !!",
                 "IPsec": "==> IPsec (IKEv2 EAP) VPN connected !!"}
        text = ["Seconds from exec to the connected line (client) or to the script's last line (by hand), "
                "minus the fixed waits of the connection procedure that both contain (sleep 3 after the "
                "OpenVPN set-up, sleep 2 after an IPsec one); medians. The OpenVPN set-up's own wait for its "
                "device (a probe, then one second's pause, until the device is there) is in both as well and "
                "is not subtracted.",
                "",
                "| Kind | Waits s | Client s | By hand s | Client fastest s | By hand fastest s | Pairs |",
                "|---|---|---|---|---|---|---|"]
        phases = ["", "Where the time went, medians in seconds (client / by hand): the start-up checks "
                  "(exec to the last package line, or to the script's mark after its `sudo dpkg -l` lines), "
                  "the login (to \"Server Certificate Verification Successful.\", or to the mark after curl), "
                  "and the tunnel commands with the waits (to the connected line, or to the end).", "",
                  "| Kind | Checks | Login | Tunnel commands and waits |", "|---|---|---|---|"]
        for kind in kinds:
            waits = float(read(os.path.join(self.dir, "tunnel-%s-waits.txt" % kind)).strip())
            client, replay = [], []
            c_marks, r_marks = [], []
            n = 1
            while os.path.exists(os.path.join(self.dir, "tunnel-%s-%d-client.json" % (kind, n))):
                c_run = json.load(open(os.path.join(self.dir, "tunnel-%s-%d-client.json" % (kind, n))))
                r_run = json.load(open(os.path.join(self.dir, "tunnel-%s-%d-replay.json" % (kind, n))))
                c_hits = [t for t, line in c_run["lines"] if line == marks[kind]]
                r_hits = [t for t, line in r_run["lines"] if line == "replay: done"]
                if c_hits and r_hits:
                    client.append(c_hits[0] - waits)
                    replay.append(r_hits[0] - waits)
                    c_at = {line: t for t, line in reversed(c_run["lines"])}
                    r_at = {line: t for t, line in reversed(r_run["lines"])}
                    c_marks.append((c_at.get("strongswan is already installed. (O)", float("nan")),
                                    c_at.get("Server Certificate Verification Successful.", float("nan")),
                                    c_hits[0]))
                    r_marks.append((r_at.get("replay: checks done", float("nan")),
                                    r_at.get("replay: profile fetched", float("nan")), r_hits[0]))
                n += 1
            c, r = median(client), median(replay)
            self.row(5, "Time to tunnel, %s, less the waits" % kind, "%s s" % fmt(c, 3),
                     "by hand %s s" % fmt(r, 3), paired(client, replay), 1.10, "≤ 1.1")
            def phase(marks, i):
                return median([m[i] - (m[i - 1] if i else 0) for m in marks])

            phases.append("| %s | %s | %s | %s |" % (kind, *[
                "%s / %s" % (fmt(phase(c_marks, i), 3), fmt(phase(r_marks, i), 3)) for i in range(3)]))
            text.append("| %s | %s | %s | %s | %s | %s | %d |" % (
                kind, fmt(waits, 0), fmt(c, 3), fmt(r, 3), fmt(min(client) if client else float("nan"), 3),
                fmt(min(replay) if replay else float("nan"), 3), len(client)))
        self.sections.append(("5. Time to tunnel", "\n".join(text + phases)))

    # 6 -------------------------------------------------------------------
    def memory(self):
        users = [u for u in ("alice", "bob", "carol") if os.path.exists(os.path.join(self.dir, "memory-%s.txt" % u))]
        if not users:
            return
        first = {"alice": "WireGuard", "bob": "IPsec (EAP)", "carol": "OpenVPN (TCP)"}
        text = ["Peak resident memory (VmHWM) of the client process at its exit; /usr/bin/time's maximum "
                "(the client or its largest reaped child, whichever is larger) for comparison; medians.",
                "",
                "| Auto run | Tunnel | VmHWM MiB | /usr/bin/time max MiB | Runs |",
                "|---|---|---|---|---|"]
        for u in users:
            hwm = median([s["hwm_kb"] for s in selfstat(os.path.join(self.dir, "memory-%s.txt" % u))]) / 1024
            t_path = os.path.join(self.dir, "memory-%s-time.txt" % u)
            tmax = median([int(x) for x in read(t_path).split()]) / 1024 if os.path.exists(t_path) else float("nan")
            self.row(6, "Peak memory, --cli Auto (%s)" % first[u], "%s MiB" % fmt(hwm), "15 MiB", hwm / 15.0, 1.0,
                     "< 15 MiB")
            text.append("| %s | %s | %s | %s | %d |" % (u, first[u], fmt(hwm), fmt(tmax),
                                                     len(selfstat(os.path.join(self.dir, "memory-%s.txt" % u)))))
        smaps = os.path.join(self.dir, "memory-smaps.txt")
        if os.path.exists(smaps):
            rss = {}
            name = None
            for line in read(smaps).splitlines():
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    parts = line.split()
                    name = os.path.basename(parts[5]) if len(parts) > 5 else "[anonymous]"
                elif line.startswith("Rss:"):
                    rss[name] = rss.get(name, 0) + int(line.split()[1])
            top = sorted(rss.items(), key=lambda kv: -kv[1])
            text += ["", "Where the resident memory of alice's run lay at its exit (from /proc/self/smaps), "
                     "%s MiB in all:" % fmt(sum(rss.values()) / 1024), "",
                     "| Mapping | MiB |", "|---|---|"]
            for mapping, kb in top[:12]:
                text.append("| %s | %s |" % (mapping, fmt(kb / 1024, 2)))
            rest = sum(kb for _, kb in top[12:])
            text.append("| %d others | %s |" % (len(top) - 12, fmt(rest / 1024, 2)))
        self.sections.append(("6. Memory of a --cli run", "\n".join(text)))


def machine():
    info = {}
    info["nproc"] = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    mem = re.search(r"MemTotal:\s+(\d+) kB", read("/proc/meminfo"))
    info["memory"] = "%.1f GiB" % (int(mem.group(1)) / 1024 / 1024) if mem else "?"
    info["kernel"] = platform.release()
    cpu = re.search(r"model name\s*:\s*(.*)", read("/proc/cpuinfo"))
    info["cpu"] = cpu.group(1).strip() if cpu else platform.processor() or "?"
    return info


def main():
    results, out, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    report = Report(results, mode)
    report.window_start()
    report.log_area()
    report.login()
    report.cpu()
    report.tunnels()
    report.memory()

    run_info = {}
    info_path = os.path.join(results, "run-info.txt")
    if os.path.exists(info_path):
        for line in read(info_path).splitlines():
            key, _, value = line.partition("=")
            run_info[key] = value
    m = machine()
    doc = ["# Benchmark results", ""]
    if mode == "quick":
        doc += ["**Quick mode**: tiny repetition counts, only to see that the scripts run. "
                "These figures mean nothing.", ""]
    doc += ["Made by `bench/run-all%s` on %s." % (" --quick" if mode == "quick" else "",
                                                run_info.get("date", "?")),
            "",
            "| Machine | |", "|---|---|",
            "| CPU | %s |" % m["cpu"],
            "| nproc | %s |" % m["nproc"],
            "| Memory | %s |" % m["memory"],
            "| Kernel | %s |" % m["kernel"],
            "| Load average at the start | %s |" % run_info.get("load", "?"),
            "| Commit | %s |" % run_info.get("commit", "?"),
            "| Build | %s |" % run_info.get("build", "?"),
            "| Tools | %s |" % run_info.get("tools", "?"),
            "",
            "The machine is shared and noisy: every comparison runs its two sides in turn within one run, "
            "and the ratios (client / limit) are what to read, not the absolute times. Client and limit "
            "columns are medians; the ratio of a side-by-side comparison is the median of the ratios of "
            "its pairs of runs (run i of each), so a slow spell of the machine falls on both sides of a "
            "pair. The first row of each measurement carries the verdict; rows marked \"supporting\" show "
            "the same comparison in other terms.",
            "",
            "## Summary", "",
            "| # | Measurement | Client | Limit | Ratio | Target | Verdict |",
            "|---|---|---|---|---|---|---|"]
    doc += report.summary
    if os.path.exists(os.path.join(results, "lab-skipped.txt")):
        doc += ["", "Benchmarks 3, 5 and 6 were skipped: the lab needs root."]
    for title, body in report.sections:
        doc += ["", "## " + title, "", body]
    findings = os.path.join(HERE, "findings.md")
    if os.path.exists(findings):
        doc += ["", read(findings).rstrip()]
    with open(out, "w") as f:
        f.write("\n".join(doc) + "\n")
    print("\n".join(["| # | Measurement | Client | Limit | Ratio | Target | Verdict |",
                     "|---|---|---|---|---|---|---|"] + report.summary))


if __name__ == "__main__":
    main()
